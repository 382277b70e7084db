/*
 * Applies and takes back unconfirmed message changes, dispatching on the Outbox action's type
 * string: delete, edit, reaction add and reaction remove. Taking a change back uses the message as
 * it was before the change, stored in the action. Reactions are found by emoji, using the first
 * match.
 */
#include "state/MessageChanges.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace MessageChanges {

namespace {

qsizetype reactionIndex(const QList<Reaction> &reactions, const QString &emoji)
{
    const auto it = std::find_if(reactions.begin(), reactions.end(),
                                 [&](const Reaction &r) { return r.emoji == emoji; });
    // Returns -1 when no reaction has that emoji.
    return it == reactions.end() ? -1 : it - reactions.begin();
}

} // namespace

std::optional<Message> applied(const Outbox::Action &change, Message message)
{
    if (change.type == "message.delete"_L1)
        return std::nullopt;
    // Any other type leaves the message unchanged. An edit replaces only the content; editedAt is
    // not touched here.
    if (change.type == "message.edit"_L1)
        message.content = change.content;
    else if (change.type == "reaction.add"_L1)
        message = withReaction(std::move(message), change.emoji, true);
    else if (change.type == "reaction.remove"_L1)
        message = withReaction(std::move(message), change.emoji, false);
    return message;
}

Message undone(const Outbox::Action &change, Message message)
{
    // An edit gets back both its content and its editedAt. A delete returns the whole earlier
    // message.
    if (change.type == "message.edit"_L1) {
        message.content = change.before.content;
        message.editedAt = change.before.editedAt;
        return message;
    }
    if (change.type == "message.delete"_L1)
        return change.before;
    // Any other type is taken as a reaction change. The current entry for the emoji is removed and
    // the earlier entry is put back at its old index, clamped to the current size. For example,
    // with before [a, x] and now [x], x goes out and comes back at min(1, 0) = 0.
    const qsizetype now = reactionIndex(message.reactions, change.emoji);
    const qsizetype then = reactionIndex(change.before.reactions, change.emoji);
    if (now >= 0)
        message.reactions.removeAt(now);
    if (then >= 0)
        message.reactions.insert(std::min(then, message.reactions.size()),
                                 change.before.reactions.at(then));
    return message;
}

Message withReaction(Message message, const QString &emoji, bool mine)
{
    const qsizetype i = reactionIndex(message.reactions, emoji);
    // Asking for the state the reaction is already in returns the message unchanged, so repeats do
    // nothing.
    if (i >= 0 && message.reactions.at(i).hasMine == mine)
        return message;
    if (mine) {
        if (i >= 0) {
            ++message.reactions[i].count;
            message.reactions[i].hasMine = true;
        } else {
            message.reactions.append(Reaction{emoji, 1, true});
        }
        return message;
    }
    if (i < 0)
        return message;
    Reaction &reaction = message.reactions[i];
    reaction.hasMine = false;
    // When the count falls to zero or below, the entry is removed. For example, a count of 1 that
    // was the user's own disappears.
    if (--reaction.count <= 0)
        message.reactions.removeAt(i);
    return message;
}

} // namespace MessageChanges
