#pragma once

#include "core/Wire.h"
#include "state/Outbox.h"

#include <optional>

// What a change the server has not confirmed does to the row that shows its
// message, and how it is taken back: the same rules for the change made
// just now, for one shown again over a newer copy of the message, and for
// one the server refused.
namespace MessageChanges {

// The message with the change; nothing when the change deletes it.
std::optional<Message> applied(const Outbox::Action &change, Message message);
// The row without the change: its own part (the text, or the one reaction)
// as it was before it was made; everything else stays as it is now.
Message undone(const Outbox::Action &change, Message message);
// The user's reaction with `emoji` given (or taken back), once: a second
// add or remove changes nothing.
Message withReaction(Message message, const QString &emoji, bool mine);

} // namespace MessageChanges
