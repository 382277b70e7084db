/*
 * Presents one of AppState's three message lists (channel, thread or direct) as a flat Qt list
 * model, one row per message, keyed by message id. For the channel source the state announces each
 * insert, removal, replacement, reset and prepend, and the model relays each one as the matching
 * Qt row signal while shifting the divider row so it stays on the same message. For the thread and
 * direct sources the model keeps its own copy of the ids the views have been told about and, on
 * each change signal, followList diffs the fresh ids against that copy. Row content is built on
 * demand from the state by position, and the unsent flag is looked up by id for every source.
 */
#include "ui/chat/MessageListModel.h"

#include "state/AppState.h"
#include "ui/chat/DMMessageRow.h"

#include <utility>

namespace {

// Copies the message's fields into a row in the order RowContent declares them; the unsent flag
// comes from the caller because the state tracks it by id, apart from the message.
RowContent fromMessage(const Message &m, bool unsent)
{
    return RowContent{m.id,         m.author,    m.content,    m.createdAt, m.editedAt,
                      m.attachment, m.reactions, m.replyCount, unsent};
}

} // namespace

MessageListModel::MessageListModel(AppState &state, Source source, QObject *parent)
    : QAbstractListModel(parent), m_state(state), m_source(source)
{
    // Only the channel list gets row-level signals from the state; the thread and direct lists
    // only hear that something changed, so they start from a snapshot of the current ids.
    switch (source) {
    case Source::Channel:
        connect(&state, &AppState::messageAboutToBeInserted, this,
                [this](int i) { beginInsertRows({}, i, i); });
        connect(&state, &AppState::messageInserted, this, [this] { endInsertRows(); });
        connect(&state, &AppState::messageAboutToBeRemoved, this, [this](int i) {
            // The divider follows a message, not a position: with the divider at 5, removing row 2
            // moves it to 4. Removing the divider's own row leaves the index unchanged.
            if (m_dividerRow > i)
                --m_dividerRow;
            beginRemoveRows({}, i, i);
        });
        connect(&state, &AppState::messageRemoved, this, [this] { endRemoveRows(); });
        connect(&state, &AppState::messageReplaced, this, [this](int i) {
            const QModelIndex at = index(i);
            emit dataChanged(at, at);
        });
        // A new history makes the old divider meaningless, so it is cleared together with the
        // rows.
        connect(&state, &AppState::messagesAboutToBeReset, this, [this] {
            beginResetModel();
            m_dividerRow = -1;
        });
        connect(&state, &AppState::messagesReset, this, [this] { endResetModel(); });
        // Prepending pushes every existing row down by count: a divider at 3 with 10 older
        // messages put in front moves to 13.
        connect(&state, &AppState::messagesAboutToBePrepended, this, [this](int count) {
            if (m_dividerRow >= 0)
                m_dividerRow += count;
            beginInsertRows({}, 0, count - 1);
        });
        connect(&state, &AppState::messagesPrepended, this, [this] { endInsertRows(); });
        break;
    case Source::Thread:
        m_ids = currentIds();
        connect(&state, &AppState::threadMessagesChanged, this,
                [this] { followList(currentIds()); });
        break;
    case Source::Direct:
        m_ids = currentIds();
        connect(&state, &AppState::dmMessagesChanged, this, [this] { followList(currentIds()); });
        break;
    }
    // Unsent state is kept by id, outside the lists, so for any source only the row that shows
    // that id is refreshed, and nothing happens if no row does.
    connect(&state, &AppState::unsentChanged, this, [this](const QString &id) {
        const int row = rowOf(id);
        if (row >= 0)
            emit dataChanged(index(row), index(row));
    });
}

// Each source maps to the row style of the same name; Direct leaves the switch and reaches the
// final return.
RowStyle MessageListModel::style() const
{
    switch (m_source) {
    case Source::Channel:
        return RowStyle::Channel;
    case Source::Thread:
        return RowStyle::Thread;
    case Source::Direct:
        break;
    }
    return RowStyle::Direct;
}

// The channel source gets an empty list here, since its rows are read from the state directly and
// it keeps no ids.
QStringList MessageListModel::currentIds() const
{
    QStringList ids;
    if (m_source == Source::Thread) {
        for (const Message &m : m_state.threadMessages())
            ids.append(m.id);
    } else if (m_source == Source::Direct) {
        for (const DMMessage &m : m_state.dmMessages())
            ids.append(m.id);
    }
    return ids;
}

// Emits the narrowest change Qt can express between the ids the views know and the fresh ones:
// rows appended, rows put in front, rows replaced in place, or, failing all of these, a reset.
void MessageListModel::followList(const QStringList &ids)
{
    // The same ids can still carry changed content such as reactions, so every row is reported
    // changed.
    if (ids == m_ids) {
        if (!ids.isEmpty())
            emit dataChanged(index(0), index(int(ids.size()) - 1));
        return;
    }
    // Echoes replaced in place keep their row; new rows at the end are inserted.
    const qsizetype common = std::min(ids.size(), m_ids.size());
    // Appending needs the new list strictly longer with the old ids at its start: [a,b] to [a,b,c]
    // inserts row 2 only. An empty old list matches any longer list, so a first load inserts rows
    // 0 to n-1.
    bool prefix = ids.size() > m_ids.size();
    for (qsizetype i = 0; prefix && i < common; ++i)
        prefix = ids.at(i) == m_ids.at(i);
    if (prefix) {
        beginInsertRows({}, int(m_ids.size()), int(ids.size()) - 1);
        m_ids = ids;
        endInsertRows();
        return;
    }
    // Older messages put in front: the rows already shown keep theirs.
    bool suffix = ids.size() > m_ids.size() && !m_ids.isEmpty();
    // The old ids must sit at the end, shifted by added: [a,b] to [x,y,a,b] gives added 2 and
    // inserts rows 0 and 1. The loop only runs when the new list is longer, so added is positive
    // there.
    const qsizetype added = ids.size() - m_ids.size();
    for (qsizetype i = 0; suffix && i < m_ids.size(); ++i)
        suffix = ids.at(added + i) == m_ids.at(i);
    if (suffix) {
        beginInsertRows({}, 0, int(added) - 1);
        m_ids = ids;
        endInsertRows();
        return;
    }
    if (ids.size() == m_ids.size()) {
        // An echo replaced by the server's copy keeps its row.
        const QStringList before = std::exchange(m_ids, ids);
        // m_ids is swapped before any signal, so views calling idAt from dataChanged already see
        // the new ids; only positions whose id differs, e.g. [a,b] to [a,c] reports row 1, are
        // reported.
        for (qsizetype i = 0; i < ids.size(); ++i)
            if (ids.at(i) != before.at(i))
                emit dataChanged(index(int(i)), index(int(i)));
        return;
    }
    // Removals, or inserts at both ends or in the middle, rebuild the whole list.
    beginResetModel();
    m_ids = ids;
    endResetModel();
}

// A flat list: any valid parent has no children. Channel rows are counted in the state itself;
// thread and direct rows are the ids the views have been told about.
int MessageListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    if (m_source == Source::Channel)
        return int(m_state.messages().size());
    return int(m_ids.size());
}

// Rows are found by position in the state's list, so for the thread and direct sources the state
// list and m_ids are expected to line up when this is called. Direct messages go through
// DMMessageRow's conversion and get their unsent flag afterwards.
RowContent MessageListModel::content(int row) const
{
    switch (m_source) {
    case Source::Channel: {
        const Message &m = m_state.messages().at(row);
        return fromMessage(m, m_state.isUnsent(m.id));
    }
    case Source::Thread: {
        const Message &m = m_state.threadMessages().at(row);
        return fromMessage(m, m_state.isUnsent(m.id));
    }
    case Source::Direct:
        break;
    }
    RowContent direct = DMMessageRow::contentOf(m_state.dmMessages().at(row));
    direct.unsent = m_state.isUnsent(direct.id);
    return direct;
}

QString MessageListModel::idAt(int row) const
{
    // Rows outside 0..rowCount-1 give a null QString rather than failing.
    if (row < 0 || row >= rowCount())
        return QString();
    if (m_source == Source::Channel)
        return m_state.messages().at(row).id;
    return m_ids.at(row);
}

int MessageListModel::rowOf(const QString &id) const
{
    const int count = rowCount();
    // Recent messages are the ones looked up: search from the end.
    for (int row = count - 1; row >= 0; --row)
        if (idAt(row) == id)
            return row;
    // -1 when no row shows the id.
    return -1;
}

// Direct rows hold DMMessage values, not Message, so they give no value; callers must handle
// nullopt for them.
std::optional<Message> MessageListModel::messageAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return std::nullopt;
    if (m_source == Source::Channel)
        return m_state.messages().at(row);
    if (m_source == Source::Thread)
        return m_state.threadMessages().at(row);
    return std::nullopt;
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes that are invalid, belong to another model or have a parent, since a flat
    // list has none.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Display and accessible text both come from building a MessageRow with this model's
        // style, so sighted and screen reader users get the same words.
        return MessageRow(style(), content(row)).accessibleText();
    case IdRole:
        return idAt(row);
    case PendingRole:
        // Pending is decided by the id's prefix alone.
        return idAt(row).startsWith(QLatin1String("pending-"));
    case UnsentRole:
        return m_state.isUnsent(idAt(row));
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    // Keeps the base role names and adds the custom roles under short names.
    auto names = QAbstractListModel::roleNames();
    names.insert(IdRole, "id");
    names.insert(PendingRole, "pending");
    names.insert(UnsentRole, "unsent");
    return names;
}

void MessageListModel::setDividerRow(int row)
{
    // No signal for an unchanged row: the view recomputes every row's height on each change.
    if (row == m_dividerRow)
        return;
    m_dividerRow = row;
    emit dividerRowChanged();
}
