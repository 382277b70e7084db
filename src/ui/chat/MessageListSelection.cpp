// Selecting and copying the rows' text with the mouse and the keyboard.

#include "ui/chat/MessageListView.h"

#include "state/AppState.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Used by dragSelection to start m_autoScroll, so autoScrollSelection runs about 25 times a second
// while the pointer is above or below the viewport.
constexpr int kAutoScrollInterval = 40; // ms between steps while dragging past an edge

// Decides whether a press may start a drag selection: pressForSelection sets m_mayDragSelect only
// when this is false.
bool isButton(MessageRow::Target target)
{
    // Reactions, replies, files and the unsent row's actions act on a click;
    // text, links included, can be selected from.
    return target != MessageRow::Target::None && target != MessageRow::Target::Link;
}

} // namespace

// Maps a viewport point to a row and a text position in it. An empty list gives a default Point; a
// point above the top inset gives position 0 of the clamped row, so a drag past the top selects up
// to the start of the first row.
ListSelection::Point MessageListView::textPointAt(const QPoint &pos)
{
    if (m_rows.empty())
        return {};
    const int row = rowAtContent(scrollY() + pos.y());
    if (pos.y() + scrollY() < topInset())
        return {row, 0};
    const QPoint inRow = pos - QPoint(0, messageTop(row));
    return {row, m_rows[size_t(row)]->textPositionAt(inRow, layoutWidth(), m_env)};
}

// False for row -1, so points outside the rows never count as text.
bool MessageListView::isOverText(int row, const QPoint &pos)
{
    return row >= 0 &&
           m_rows[size_t(row)]->isOverText(pos - QPoint(0, messageTop(row)), layoutWidth(), m_env);
}

void MessageListView::setSelection(ListSelection::Point anchor, ListSelection::Point focus)
{
    // The viewport repaints at once so the highlight follows the pointer.
    m_selection.set(anchor, focus);
    viewport()->update();
}

void MessageListView::clearSelection()
{
    // Skips the repaint when nothing was selected.
    if (m_selection.isEmpty())
        return;
    m_selection.clear();
    viewport()->update();
}

void MessageListView::selectAll()
{
    if (m_rows.empty())
        return;
    const int last = int(m_rows.size()) - 1;
    // Spans from the start of the first row to the end of the last row's text.
    setSelection({0, 0}, {last, m_rows[size_t(last)]->textLength()});
}

std::optional<MessageRow::Highlight> MessageListView::highlightOf(int row)
{
    // Rows outside the selection get no highlight, so paintEvent draws them plainly.
    if (m_selection.isEmpty() || row < m_selection.firstRow() || row > m_selection.lastRow())
        return std::nullopt;
    const auto span = m_selection.spanOf(row, m_rows[size_t(row)]->textLength());
    if (!span)
        return std::nullopt;
    // The highlight colours follow focus: the active palette group while focused, the inactive one
    // otherwise, which is why focus changes repaint.
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    return MessageRow::Highlight{span->first, span->second,
                                 palette().color(group, QPalette::Highlight),
                                 palette().color(group, QPalette::HighlightedText)};
}

// Plain text of each selected row's span, one line per row joined by newlines; the loop stops at
// once when firstRow is negative.
QString MessageListView::selectedText()
{
    QStringList lines;
    for (int r = m_selection.firstRow(); r >= 0 && r <= m_selection.lastRow(); ++r) {
        MessageRow &row = *m_rows[size_t(r)];
        if (const auto span = m_selection.spanOf(r, row.textLength()))
            lines.append(row.fragment(span->first, span->second).toPlainText());
    }
    return lines.join(QLatin1Char('\n'));
}

// Returns a new QMimeData that the caller hands on, or null when no row has a span.
QMimeData *MessageListView::selectedMimeData()
{
    if (m_selection.isEmpty())
        return nullptr;
    // One document of the spans, a paragraph break between rows, so that the
    // HTML is one whole document with each run's formatting and links.
    QTextDocument joined;
    QTextCursor cursor(&joined);
    bool first = true;
    for (int r = m_selection.firstRow(); r <= m_selection.lastRow(); ++r) {
        MessageRow &row = *m_rows[size_t(r)];
        const auto span = m_selection.spanOf(r, row.textLength());
        if (!span)
            continue;
        if (!first)
            cursor.insertBlock();
        first = false;
        cursor.insertFragment(row.fragment(span->first, span->second));
    }
    // Still true means no row had a span, so there is nothing to offer.
    if (first)
        return nullptr;
    auto *data = new QMimeData;
    data->setText(selectedText());
    data->setHtml(joined.toHtml());
    return data;
}

// With no selection, copies the current row's whole message as plain text converted from its HTML;
// with neither, the clipboard is left alone.
void MessageListView::copy()
{
    if (QMimeData *data = selectedMimeData()) {
        QApplication::clipboard()->setMimeData(data);
        return;
    }
    if (m_current >= 0)
        QApplication::clipboard()->setText(
            AppState::htmlToText(m_rows[size_t(m_current)]->content().content));
}

// Returns true when the press was taken by selection (a paragraph after a double-click, or a
// Shift-click extending), so the caller does not treat it as a click. Otherwise it clears the
// selection and records the caret and press position for a later drag.
bool MessageListView::pressForSelection(QMouseEvent *event, const MessageRow::Hit &hit)
{
    const QPoint pos = event->position().toPoint();
    m_selecting = false;
    m_mayDragSelect = false;
    if (event->button() != Qt::LeftButton || m_rows.empty())
        return false;
    const int row = rowAt(pos.y());
    // A third press counts only within the double-click interval and within the start-drag
    // distance of the double-click that selected a word.
    const bool soonAfterDoubleClick =
        m_sinceDoubleClick.isValid() &&
        m_sinceDoubleClick.elapsed() < QApplication::doubleClickInterval() &&
        (pos - m_doubleClickPos).manhattanLength() < QApplication::startDragDistance();
    // Invalidated at once so a fourth press starts afresh.
    m_sinceDoubleClick.invalidate();
    if (soonAfterDoubleClick && isOverText(row, pos))
        return selectUnit(pos, true);
    if (event->modifiers() & Qt::ShiftModifier) {
        // Shift extends from the current selection's anchor, or from the caret of the last plain
        // press when nothing is selected.
        const ListSelection::Point from = hasSelection() ? m_selection.anchor() : m_caret;
        if (from.isValid()) {
            setSelection(from, textPointAt(pos));
            m_selecting = true; // a drag from here goes on extending
            return true;
        }
    }
    clearSelection();
    m_caret = textPointAt(pos);
    m_pressPos = pos;
    m_mayDragSelect = !isButton(hit.target);
    return false;
}

bool MessageListView::dragSelection(const QPoint &pos, Qt::MouseButtons buttons)
{
    // The button was let go outside the widget: any drag state ends.
    if (!(buttons & Qt::LeftButton)) {
        m_selecting = m_mayDragSelect = false;
        return false;
    }
    // A selection starts only once the pointer has moved the start-drag distance from a press that
    // may drag, so small jitters still click.
    if (!m_selecting) {
        if (!m_mayDragSelect ||
            (pos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
            return false;
        // A press that moves selects: it no longer clicks what it fell on.
        m_selecting = true;
        // Clearing the pressed row stops mouseReleaseEvent from activating what the press fell on.
        m_pressedRow = -1;
        m_selection.set(m_caret, m_caret);
    }
    m_dragPos = pos;
    setSelection(m_selection.anchor(), textPointAt(pos));
    // Above or below the viewport the timer keeps scrolling even when the mouse stops; back
    // inside, it stops.
    const bool outside = pos.y() < 0 || pos.y() >= viewport()->height();
    if (outside && !m_autoScroll->isActive())
        m_autoScroll->start(kAutoScrollInterval);
    else if (!outside)
        m_autoScroll->stop();
    viewport()->setCursor(Qt::IBeamCursor);
    return true;
}

void MessageListView::autoScrollSelection()
{
    if (!m_selecting) {
        m_autoScroll->stop();
        return;
    }
    const int y = m_dragPos.y();
    // Negative distance above the top, positive below the bottom: with a 600 px viewport, y -30
    // gives -30 and y 800 gives 201.
    const int beyond = y < 0 ? y : y - viewport()->height() + 1;
    if (beyond == 0 || (y >= 0 && y < viewport()->height())) {
        m_autoScroll->stop();
        return;
    }
    // Faster the further the pointer is past the edge.
    const int step = std::clamp(beyond, -verticalScrollBar()->singleStep() * 2,
                                verticalScrollBar()->singleStep() * 2);
    setScrollY(scrollY() + step);
    // Rows scrolled into view are measured before the focus is mapped, so the selection ends at
    // their real text.
    settleVisibleRows();
    setSelection(m_selection.anchor(), textPointAt(m_dragPos));
}

// Returns true only when a drag selection was in progress, in which case the release is not a
// click.
bool MessageListView::releaseSelection()
{
    m_autoScroll->stop();
    m_mayDragSelect = false;
    if (!std::exchange(m_selecting, false))
        return false;
    // The X11 way: what is selected can be pasted with the middle button.
    QClipboard *clipboard = QApplication::clipboard();
    // Only platforms with a selection clipboard get the selection there.
    if (clipboard->supportsSelection())
        if (QMimeData *data = selectedMimeData())
            clipboard->setMimeData(data, QClipboard::Selection);
    return true;
}

// Selects the word, or with paragraph the paragraph, under the point; false when the point is not
// over text or the unit is empty, so the caller can fall back.
bool MessageListView::selectUnit(const QPoint &pos, bool paragraph)
{
    const int row = rowAt(pos.y());
    if (!isOverText(row, pos))
        return false;
    const ListSelection::Point at = textPointAt(pos);
    MessageRow &shown = *m_rows[size_t(row)];
    const auto [from, to] = paragraph ? shown.paragraphAt(at.pos) : shown.wordAt(at.pos);
    if (from >= to)
        return false;
    setSelection({row, from}, {row, to});
    m_caret = {row, from};
    // Without this, releasing the double-click would activate a link under the word.
    m_pressedRow = -1; // what lies under a word selected is not clicked
    m_selecting = m_mayDragSelect = false;
    return true;
}

// A plain left double-click selects a word; its time and place are kept so a third press can widen
// it to a paragraph.
void MessageListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ShiftModifier) &&
        selectUnit(pos, false)) {
        m_sinceDoubleClick.start();
        m_doubleClickPos = pos;
        return;
    }
    // Not handled here: shifted, other buttons, or off text.
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}
