#pragma once

#include "ui/chat/MessageRow.h"

#include <QAbstractListModel>
#include <QStringList>

class AppState;

// One of the state's message lists as rows, identified by message id. The
// channel list follows the state's row-level signals: an appended, replaced
// or removed message changes exactly one row; only a new history resets.
// The thread and direct lists (short) insert appended rows and reset
// otherwise.
class MessageListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class Source { Channel, Thread, Direct };
    enum Role { IdRole = Qt::UserRole + 1, PendingRole, UnsentRole };

    MessageListModel(AppState &state, Source source, QObject *parent = nullptr);

    Source source() const { return m_source; }
    RowStyle style() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    RowContent content(int row) const;
    QString idAt(int row) const;
    int rowOf(const QString &id) const;
    // The channel message or thread reply of a row (absent for direct rows).
    std::optional<Message> messageAt(int row) const;

    // The row above which the "new messages" divider shows; -1 for none.
    int dividerRow() const { return m_dividerRow; }
    void setDividerRow(int row);

signals:
    void dividerRowChanged();

private:
    void followList(const QStringList &ids);
    QStringList currentIds() const;

    AppState &m_state;
    Source m_source;
    QStringList m_ids; // thread and direct lists: the ids the views know
    int m_dividerRow = -1;
};
