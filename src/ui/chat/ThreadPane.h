#pragma once

#include <QHash>
#include <QWidget>

class AppState;
class ComposerBar;
class MessageListModel;
class MessageListView;
class QLabel;
class QToolButton;

// The open thread beside the chat: "THREAD" with a close button, the
// message the thread belongs to, the replies (or that they are loading), and
// a composer for a new reply. A reply being written stays with its thread:
// opening another one puts that one's draft in the composer.
class ThreadPane : public QWidget {
    Q_OBJECT

public:
    explicit ThreadPane(AppState &state, QWidget *parent = nullptr);

    MessageListView *list() const { return m_list; }
    MessageListModel *model() const { return m_model; }
    ComposerBar *composer() const { return m_composer; }
    QToolButton *closeButton() const { return m_close; }
    // The thread's message: its author, and its text on a few lines.
    QLabel *parentAuthor() const { return m_parentAuthor; }
    QLabel *parentText() const { return m_parentText; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void parentChanged();
    void showParent();
    void refreshBand();

    AppState &m_state;
    MessageListModel *m_model;
    MessageListView *m_list;
    ComposerBar *m_composer;
    QToolButton *m_close;
    QWidget *m_parentBox;
    QLabel *m_parentAuthor;
    QLabel *m_parentText;
    QString m_parentId;               // the thread the composer's text is for
    QHash<QString, QString> m_drafts; // by parent id, as the editor's HTML
};
