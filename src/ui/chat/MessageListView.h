#pragma once

#include "ui/chat/ListSelection.h"
#include "ui/chat/MessageRow.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPointer>

#include <memory>
#include <vector>

class AppState;
class AttachmentDownloads;
class ImageFetcher;
class MessageListModel;
class QMenu;
class QMimeData;
class QPropertyAnimation;
class QTimer;
class QToolButton;

// A fast message list: rows are painted, not widgets. Each row keeps its
// layout for the current width and is laid out again only when its message
// or the width changes; rows never shown are measured by a cheap estimate
// that becomes exact when they come into view, keeping the row under the
// reader in place. Follows the model row by row.
class MessageListView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Where the reader was: a message and the distance from its top to the
    // top of the view, or the bottom of the list.
    struct Anchor {
        QString messageId;
        int offset = 0;
        bool atBottom = true;
    };

    MessageListView(AppState &state, MessageListModel *model, QWidget *parent = nullptr);
    ~MessageListView() override;

    MessageListModel *model() const { return m_model; }
    // Whether a new last message scrolls into view (the channel list does).
    void setFollowsNewest(bool follows) { m_followsNewest = follows; }
    // Whether a reset (a new history) shows the bottom of the list.
    void setStartsAtBottom(bool bottom) { m_startsAtBottom = bottom; }
    // Whether rows offer the message menu (channel rows only).
    void setOffersMenu(bool offers) { m_offersMenu = offers; }
    void setVerticalPadding(int padding);
    // A line above the first row (loading older messages, the channel's
    // start); empty for none.
    void setTopBand(const QString &text);
    QString topBand() const { return m_band; }
    // The thread list sits on the panel colour, the others on the background.
    void setPanelBackground(bool panel) { m_panelBackground = panel; }

    Anchor anchor() const;
    void restore(const Anchor &anchor);
    bool isAtBottom() const;
    // An animated scroll to the newest message is under way.
    bool headingForBottom() const;
    void scrollToBottom(bool animated);
    void scrollToRow(int row, int topMargin = 0);

    int currentRow() const { return m_current; }
    void setCurrentRow(int row);
    int rowCount() const { return int(m_rows.size()); }
    // The row's rectangle in viewport coordinates (lays it out if needed).
    QRect rowRect(int row);
    // As laid out or estimated now, without laying anything out.
    QRect rowGeometry(int row) const;
    // The band above the first row, in viewport coordinates (empty for none).
    QRect bandGeometry() const;
    int rowAt(int viewportY) const;
    // A target of a row, in viewport coordinates.
    QRect targetRect(int row, MessageRow::Target target, int index = 0);
    MessageRow *rowObject(int row) const;
    int rowOfId(const QString &messageId) const;
    // Total content height as laid out now.
    qint64 contentHeight() const;

    QToolButton *jumpButton() const { return m_jump; }
    // The menu of a row (nullptr when the row offers none); the caller owns it.
    QMenu *menuForRow(int row);
    // Opens a row's menu beside the row, as the keyboard does.
    void openRowMenu(int row);
    const RowEnvironment &environment() const { return m_env; }
    AttachmentDownloads *downloads() const { return m_downloads; }
    ImageFetcher *images() const { return m_images; }

    // The text selected across rows: the bodies' selected spans, one row to
    // a line, and the same as HTML.
    bool hasSelection() const { return !m_selection.isEmpty(); }
    const ListSelection &selection() const { return m_selection; }
    QString selectedText();
    // Owned by the caller; null when nothing is selected.
    QMimeData *selectedMimeData();

public slots:
    // The selection on the clipboard; without one, the current row's text.
    void copy();
    void selectAll();
    void clearSelection();

signals:
    void editRequested(const Message &message);
    // A row was painted for the first time since the last reset.
    void painted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void resetRows();
    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void changeRows(int first, int last);
    void imageArrived(const QUrl &url);
    std::unique_ptr<MessageRow> makeRow(int row) const;
    int heightOf(int row);
    int estimateOf(int row) const;
    void recomputeOffsets(int from);
    void updateScrollRange();
    // Lays out the rows in view exactly, keeping the reader's place.
    void settleVisibleRows();
    void releaseFarDocuments(int first, int last);
    int layoutWidth() const;
    qint64 scrollY() const;
    void setScrollY(qint64 y);
    // What is under a viewport point: the row (-1 for none) and its target.
    std::pair<int, MessageRow::Hit> hitAt(const QPoint &pos);
    void activate(int row, const MessageRow::Hit &hit);
    // Selecting text with the mouse; true when the event was taken for it.
    bool pressForSelection(QMouseEvent *event, const MessageRow::Hit &hit);
    bool dragSelection(const QPoint &pos, Qt::MouseButtons buttons);
    bool releaseSelection();
    bool selectUnit(const QPoint &pos, bool paragraph);
    void autoScrollSelection();
    // The nearest text position to a viewport point, within the rows.
    ListSelection::Point textPointAt(const QPoint &pos);
    bool isOverText(int row, const QPoint &pos);
    void setSelection(ListSelection::Point anchor, ListSelection::Point focus);
    std::optional<MessageRow::Highlight> highlightOf(int row);

    void showMenu(int row, const QPoint &globalPos, const QUrl &link = {});
    void addAttachmentActions(QMenu *menu, int row);
    // The current row's actions from the keyboard; false when the key is
    // not one of them.
    bool actOnCurrentRow(const QKeyEvent *event);
    void askToDelete(const Message &message);
    void placeJumpButton();
    void updateJumpButton();
    void accessibleFocusChanged();
    qint64 rowTop(int row) const; // content coordinates
    int rowAtContent(qint64 y) const;
    int messageTop(int row) const; // viewport y of the message part of a row

    AppState &m_state;
    MessageListModel *m_model;
    ImageFetcher *m_images;
    AttachmentDownloads *m_downloads;
    RowEnvironment m_env;
    std::vector<std::unique_ptr<MessageRow>> m_rows;
    std::vector<int> m_heights;
    std::vector<qint64> m_offsets; // top of each row, plus the total at the end
    bool m_followsNewest = true;
    bool m_startsAtBottom = true;
    bool m_offersMenu = true;
    bool m_settling = false;
    bool m_toBottom = false; // the running animation heads for the newest message
    Anchor m_before;         // the reader's place as a change of rows began
    QString m_lastIdBefore;
    bool m_paintedSinceReset = false;
    int m_padding = 8;
    static constexpr int kBandHeight = 28;
    QString m_band;
    int topInset() const;
    bool m_panelBackground = false;
    int m_current = -1;
    int m_hover = -1;
    // A press acts when it is released over the same target.
    int m_pressedRow = -1;
    MessageRow::Hit m_pressedHit;
    int m_documentsMade = 0;
    ListSelection m_selection;
    ListSelection::Point m_caret; // where the last plain press fell, for Shift+click
    QPoint m_pressPos;
    bool m_mayDragSelect = false; // the press can become a selection by dragging
    bool m_selecting = false;     // a drag is selecting
    QPoint m_dragPos;
    QTimer *m_autoScroll;
    QElapsedTimer m_sinceDoubleClick; // a third click soon after selects a paragraph
    QPoint m_doubleClickPos;
    QToolButton *m_jump;
    QPropertyAnimation *m_animation;
};
