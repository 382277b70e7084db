#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QString>

class MessageListView;

// The painted message list as assistive technology sees it: a list whose
// children are the band above the first row ("Loading older messages…", the
// start of the channel), one list item per loaded row (its whole reading as
// the name), an announcer that reads out new messages from other people (a
// notification that shows), and the jump button. Row items are made when
// first asked for and keep their identity by message id, so that a row keeps
// its object while rows come and go around it.
class MessageListAccessible : public QAccessibleWidget {
public:
    explicit MessageListAccessible(MessageListView *view);
    ~MessageListAccessible() override;

    // Makes the list answer with this interface (once per process).
    static void install();
    // The list's interface while assistive technology listens; nullptr
    // otherwise (nothing is made or sent then).
    static MessageListAccessible *active(MessageListView *view);

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    // The item of a row (made on first use).
    QAccessibleInterface *item(int row) const;
    QAccessibleInterface *band() const;
    QAccessibleInterface *announcer() const;

    // What the list tells assistive technology as its rows change. A row
    // that goes is announced while it is still there.
    void rowsInserted(int first, int last);
    void rowsAboutToBeRemoved(int first, int last);
    void rowAboutToBeReplaced(int row, const QString &newId);
    void rowReplaced(int row, const QString &oldId);
    void aboutToReset();
    void reset();
    void bandChanged(bool had, bool has);
    void currentRowChanged();
    // Reads a new row out without moving the focus (a polite live region).
    void announce(int row);

private:
    MessageListView *view() const;
    int bandCount() const;
    void send(QAccessibleInterface *iface, QAccessible::Event type) const;
    void forget(const QString &messageId);

    mutable QHash<QString, QAccessible::Id> m_items; // by message id
    QAccessible::Id m_band = 0;
    QAccessible::Id m_announcer = 0;
};
