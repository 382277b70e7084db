#pragma once

#include <QHash>
#include <QWidget>

class AppState;
class ComposerBar;
class MessageListModel;
class MessageListView;
class QToolButton;

// The open thread beside the chat: "THREAD" with a close button, the
// replies, and a composer for a new reply. A reply being written stays with
// its thread: opening another one puts that one's draft in the composer.
class ThreadPane : public QWidget {
    Q_OBJECT

public:
    explicit ThreadPane(AppState &state, QWidget *parent = nullptr);

    MessageListView *list() const { return m_list; }
    MessageListModel *model() const { return m_model; }
    ComposerBar *composer() const { return m_composer; }
    QToolButton *closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void parentChanged();

    AppState &m_state;
    MessageListModel *m_model;
    MessageListView *m_list;
    ComposerBar *m_composer;
    QToolButton *m_close;
    QString m_parentId;               // the thread the composer's text is for
    QHash<QString, QString> m_drafts; // by parent id, as the editor's HTML
};
