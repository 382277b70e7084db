/*
 * Draws a model's messages as MessageRow objects in a custom-painted scroll area, keeping one row,
 * one cached height and one offset per model row. Rows start with estimated heights and are laid
 * out exactly once visible (settleVisibleRows), with m_offsets as running sums of m_heights to map
 * scroll positions to rows. Before each model change the reader's place is saved as an Anchor, a
 * message id plus how far into it the view top lies or the bottom, and restored after, so changes
 * above the view do not move what is shown. New messages at the end are followed with an animated
 * scroll when the reader is at the bottom, otherwise a jump button appears; the accessible
 * interface is told of every change.
 */
#include "ui/chat/MessageListView.h"

#include "state/AppState.h"
#include "text/LinkSafety.h"
#include "text/MessageRenderer.h"
#include "theme/Theme.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"
#include "ui/chat/AttachmentDownloads.h"
#include "ui/chat/ImageFetcher.h"
#include "ui/chat/MessageListAccessible.h"
#include "ui/chat/MessageListModel.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Added to the height of the divider's row; the divider is drawn above that row's message.
constexpr int kDividerHeight = 28;
// Pixels per scroll bar step, also the base of the drag auto-scroll cap.
constexpr int kStep = 40;
constexpr int kKeptDocuments = 120; // rows either side of the view keeping their text

} // namespace

// The model connections come last and resetRows then builds the first rows, so every later change
// arrives as one of the handlers below.
MessageListView::MessageListView(AppState &state, MessageListModel *model, QWidget *parent)
    : QAbstractScrollArea(parent), m_state(state), m_model(model), m_images(new ImageFetcher(this)),
      m_downloads(new AttachmentDownloads(this)), m_autoScroll(new QTimer(this)),
      m_jump(new QToolButton(this)),
      m_animation(new QPropertyAnimation(verticalScrollBar(), "value", this))
{
    // Before anything asks for the list's accessible interface (setting a
    // name does): the first answer is kept for the widget's life.
    MessageListAccessible::install();
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(tr("Messages"));
    setAccessibleDescription(tr("Up and Down move between messages; Shift+F10 opens the "
                                "message's actions"));
    // One scroll bar step is kStep pixels.
    verticalScrollBar()->setSingleStep(kStep);
    connect(m_autoScroll, &QTimer::timeout, this, &MessageListView::autoScrollSelection);
    m_animation->setDuration(220);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // The reader taking the scroll bar or the wheel ends an animated scroll.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        m_animation->stop();
        m_toBottom = false;
    });
    // The maximum can grow while the animation runs, so on finishing the view snaps to the true
    // bottom if it fell short.
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        if (m_toBottom && !isAtBottom())
            setScrollY(verticalScrollBar()->maximum());
        m_toBottom = false;
    });

    // m_env is how rows resolve avatar and file URLs and get images while laying out and painting.
    m_env.avatarURL = [this](const std::optional<QString> &path) {
        return m_state.avatarURL(path);
    };
    m_env.fileURL = [this](const std::optional<QString> &path) { return m_state.fileURL(path); };
    m_env.image = [this](const QUrl &url, QSize shown, Qt::AspectRatioMode mode) {
        // Decoded for the screen's pixels, no larger.
        return m_images->image(url, (QSizeF(shown) * devicePixelRatioF()).toSize(), mode);
    };
    // An arriving image can change a row's height; imageArrived remeasures those rows.
    connect(m_images, &ImageFetcher::imageReady, this, &MessageListView::imageArrived);

    m_jump->setObjectName(u"jumpToNewest"_s);
    m_jump->setText(tr("Jump to newest"));
    m_jump->setAccessibleName(tr("Jump to newest"));
    m_jump->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_jump->setCursor(Qt::PointingHandCursor);
    m_jump->hide();
    connect(m_jump, &QToolButton::clicked, this, [this] {
        scrollToBottom(true);
        m_jump->hide();
    });
    // Restyles the jump button and scroll bar from the theme's colours and repaints the rows.
    ThemeStyle::follow(this, [this] {
        m_jump->setIcon(Icons::symbol(u"arrow.down"_s, Qt::white, 12));
        m_jump->setFont(ThemeStyle::font(12, QFont::DemiBold));
        m_jump->setStyleSheet(u"QToolButton#jumpToNewest { background: %1; color: white; "
                              "border: none; border-radius: 13px; padding: 4px 12px; }"_s.arg(
                                  ThemeStyle::css(Theme::accent())));
        verticalScrollBar()->setStyleSheet(
            u"QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
            "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
            "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"_s.arg(
                ThemeStyle::css(Theme::border())));
        viewport()->update();
    });

    // The accessible interface hears of a reset before the rows go.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (auto *accessible = MessageListAccessible::active(this))
            accessible->aboutToReset();
    });
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        // Saved before the insert so insertRows can restore the place and tell a new last message
        // from an old one. While animating to the bottom the saved place is the bottom, an empty
        // Anchor.
        m_before = headingForBottom() ? Anchor{} : anchor();
        m_lastIdBefore = m_model->idAt(m_model->rowCount() - 1);
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { insertRows(first, last); });
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                if (auto *accessible = MessageListAccessible::active(this))
                    accessible->rowsAboutToBeRemoved(first, last);
                m_before = headingForBottom() ? Anchor{} : anchor();
                // A reader placed on a row that goes keeps the place of the next one.
                if (!m_before.atBottom) {
                    const int row = m_model->rowOf(m_before.messageId);
                    if (row >= first && row <= last) {
                        // idAt gives a null QString past the end, which turns the saved place into
                        // the bottom.
                        const QString next = m_model->idAt(last + 1);
                        m_before = next.isEmpty() ? Anchor{} : Anchor{next, 0, false};
                    }
                }
            });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { removeRows(first, last); });
    // Only the rows of the range are rebuilt; the role argument is ignored.
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &a, const QModelIndex &b) { changeRows(a.row(), b.row()); });
    connect(m_model, &QAbstractItemModel::modelReset, this, &MessageListView::resetRows);
    // The divider adds to one row's height, and the old and new divider rows are not known here,
    // so every row is remeasured: exactly when already laid out at this width, by estimate
    // otherwise.
    connect(m_model, &MessageListModel::dividerRowChanged, this, [this] {
        const Anchor place = anchor();
        for (size_t r = 0; r < m_rows.size(); ++r)
            m_heights[r] =
                m_rows[r]->isLaidOut(layoutWidth()) ? heightOf(int(r)) : estimateOf(int(r));
        recomputeOffsets(0);
        restore(place);
        viewport()->update();
    });
    resetRows();
}

MessageListView::~MessageListView() = default;

int MessageListView::topInset() const
{
    // The band, when shown, sits inside the top padding, so rows start below both.
    return m_padding + (m_band.isEmpty() ? 0 : kBandHeight);
}

// Only showing or hiding the band changes the rows' positions, so only then is the range updated
// and the place restored; a changed text only repaints.
void MessageListView::setTopBand(const QString &text)
{
    if (text == m_band)
        return;
    const Anchor place = anchor();
    const bool had = !m_band.isEmpty();
    const bool resized = text.isEmpty() != m_band.isEmpty();
    m_band = text;
    if (resized) {
        updateScrollRange();
        restore(place);
    }
    viewport()->update();
    if (auto *accessible = MessageListAccessible::active(this))
        accessible->bandChanged(had, !m_band.isEmpty());
}

// The place is not restored here, so a change can shift what is shown.
void MessageListView::setVerticalPadding(int padding)
{
    m_padding = padding;
    updateScrollRange();
}

int MessageListView::layoutWidth() const
{
    // At least 1 so rows are never laid out at zero width before the viewport has a size.
    return std::max(1, viewport()->width());
}

std::unique_ptr<MessageRow> MessageListView::makeRow(int row) const
{
    // A row holds the model's content as it was when made; changeRows makes a new one when the
    // model reports a change.
    return std::make_unique<MessageRow>(m_model->style(), m_model->content(row));
}

// Exact: lays the row out at the current width, which is costly for many rows.
int MessageListView::heightOf(int row)
{
    return m_rows[row]->height(layoutWidth(), m_env) +
           (row == m_model->dividerRow() ? kDividerHeight : 0);
}

// Cheap: no layout, used for rows not yet seen.
int MessageListView::estimateOf(int row) const
{
    return m_rows[row]->estimatedHeight(layoutWidth()) +
           (row == m_model->dividerRow() ? kDividerHeight : 0);
}

// m_offsets holds n+1 sums where entry r is row r's top below the inset and the last is the total
// height: heights 50, 30, 70 give 0, 50, 80, 150. Entries up to from are kept as they are, so
// callers pass the first row whose height changed.
void MessageListView::recomputeOffsets(int from)
{
    const size_t n = m_rows.size();
    m_offsets.resize(n + 1);
    if (from <= 0) {
        m_offsets[0] = 0;
        from = 0;
    }
    for (size_t r = size_t(from); r < n; ++r)
        m_offsets[r + 1] = m_offsets[r] + m_heights[r];
    updateScrollRange();
}

qint64 MessageListView::contentHeight() const
{
    // The top inset and the padding below the last row both count in the scroll range.
    return (m_offsets.empty() ? 0 : m_offsets.back()) + topInset() + m_padding;
}

void MessageListView::updateScrollRange()
{
    // Never below 0: content 1000 px in a 600 px viewport gives a range of 0 to 400, and content
    // shorter than the viewport gives 0.
    const qint64 max = std::max<qint64>(0, contentHeight() - viewport()->height());
    verticalScrollBar()->setRange(0, int(max));
    verticalScrollBar()->setPageStep(viewport()->height());
}

qint64 MessageListView::scrollY() const
{
    return verticalScrollBar()->value();
}

void MessageListView::setScrollY(qint64 y)
{
    // Clamped into the scroll bar's range before the int conversion.
    verticalScrollBar()->setValue(int(std::clamp<qint64>(y, 0, verticalScrollBar()->maximum())));
}

qint64 MessageListView::rowTop(int row) const
{
    return topInset() + m_offsets[size_t(row)];
}

int MessageListView::rowAtContent(qint64 y) const
{
    if (m_rows.empty())
        return -1;
    const qint64 inner = y - topInset();
    // The first offset above inner ends the row holding it: with offsets 0, 50, 80, 150 an inner
    // of 60 finds 80 at index 2, so row 1.
    const auto it = std::upper_bound(m_offsets.begin(), m_offsets.end(), inner);
    const int row = int(it - m_offsets.begin()) - 1;
    // Clamped, so points above the first row give row 0 and points past the last give the last
    // row.
    return std::clamp(row, 0, int(m_rows.size()) - 1);
}

int MessageListView::rowAt(int viewportY) const
{
    const qint64 y = scrollY() + viewportY;
    // Unlike rowAtContent, points above or below the rows give -1, so hit tests miss on empty
    // space.
    if (m_rows.empty() || y < topInset() || y >= topInset() + m_offsets.back())
        return -1;
    return rowAtContent(y);
}

int MessageListView::messageTop(int row) const
{
    // The message's own top in viewport coordinates, below the divider when this row carries it.
    return int(rowTop(row) - scrollY()) + (row == m_model->dividerRow() ? kDividerHeight : 0);
}

bool MessageListView::headingForBottom() const
{
    return m_toBottom && m_animation->state() == QAbstractAnimation::Running;
}

bool MessageListView::isAtBottom() const
{
    // Within 4 px of the maximum counts as at the bottom.
    return scrollY() >= verticalScrollBar()->maximum() - 4;
}

MessageListView::Anchor MessageListView::anchor() const
{
    // An empty Anchor stands for the bottom.
    if (m_rows.empty() || isAtBottom())
        return Anchor{};
    const int row = rowAtContent(scrollY());
    // The row at the view's top and how far its top lies above the view's top.
    return Anchor{m_model->idAt(row), int(scrollY() - rowTop(row)), false};
}

void MessageListView::restore(const Anchor &place)
{
    // During an animated scroll to the bottom, extending the target keeps the motion going instead
    // of jumping.
    if (m_animation->state() == QAbstractAnimation::Running && m_toBottom) {
        // Heights changed on the way down: the way down gets longer.
        m_animation->setEndValue(verticalScrollBar()->maximum());
        return;
    }
    m_animation->stop();
    if (place.atBottom) {
        setScrollY(verticalScrollBar()->maximum());
        return;
    }
    const int row = m_model->rowOf(place.messageId);
    // A message no longer shown sends the view to the bottom.
    if (row < 0) {
        setScrollY(verticalScrollBar()->maximum());
        return;
    }
    setScrollY(rowTop(row) + place.offset);
}

void MessageListView::scrollToBottom(bool animated)
{
    // Visible rows are measured first so the maximum reflects their real heights.
    settleVisibleRows();
    m_animation->stop();
    m_toBottom = false;
    if (!animated) {
        setScrollY(verticalScrollBar()->maximum());
        return;
    }
    m_animation->setStartValue(verticalScrollBar()->value());
    m_animation->setEndValue(verticalScrollBar()->maximum());
    m_toBottom = true;
    m_animation->start();
}

void MessageListView::scrollToRow(int row, int topMargin)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    m_animation->stop();
    // Set twice: settling the rows shown at the first position can change heights at or above the
    // row and so move its top.
    setScrollY(rowTop(row) - topMargin);
    settleVisibleRows();
    setScrollY(rowTop(row) - topMargin);
}

void MessageListView::resetRows()
{
    m_animation->stop();
    m_rows.clear();
    const int n = m_model->rowCount();
    m_rows.reserve(size_t(n));
    // Every row starts with an estimate; only those painted or asked about are laid out.
    m_heights.assign(size_t(n), 0);
    for (int r = 0; r < n; ++r) {
        m_rows.push_back(makeRow(r));
        m_heights[size_t(r)] = estimateOf(r);
    }
    recomputeOffsets(0);
    m_current = -1;
    m_hover = -1;
    m_selection.clear();
    m_caret = {};
    m_selecting = false;
    m_paintedSinceReset = false;
    m_jump->hide();
    // Either the bottom or the top, as the view is configured; selection, caret, current and hover
    // rows from the old list are all cleared first.
    if (m_startsAtBottom)
        scrollToBottom(false);
    else
        setScrollY(0);
    viewport()->update();
    if (auto *accessible = MessageListAccessible::active(this))
        accessible->reset();
}

void MessageListView::insertRows(int first, int last)
{
    // An animation running at insert time is stopped; the follow logic below can start a new one.
    m_animation->stop();
    const int count = last - first + 1;
    std::vector<std::unique_ptr<MessageRow>> made;
    for (int r = first; r <= last; ++r)
        made.push_back(makeRow(r));
    m_rows.insert(m_rows.begin() + first, std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
    m_heights.insert(m_heights.begin() + first, size_t(count), 0);
    // A few new rows are measured exactly; a flood is estimated until seen.
    for (int r = first; r <= last; ++r)
        m_heights[size_t(r)] = count <= 20 ? heightOf(r) : estimateOf(r);
    // Row indexes held by the view shift down with the insert so they keep their messages.
    if (m_current >= first)
        m_current += count;
    m_selection.rowsInserted(first, count);
    if (m_caret.row >= first)
        m_caret.row += count;
    recomputeOffsets(first);

    const int rows = int(m_rows.size());
    const QString lastId = m_model->idAt(rows - 1);
    // A new last message means the insert reached the end and the last id changed; a batch put in
    // front keeps the last id and does not count.
    const bool newLast = last == rows - 1 && lastId != m_lastIdBefore;
    if (auto *accessible = MessageListAccessible::active(this)) {
        accessible->rowsInserted(first, last);
        // Someone else's new message is read out where the list is shown.
        const RowContent &added = m_rows.back()->content();
        const auto session = m_state.session();
        // Announced only when shown, confirmed and written by someone other than the session's
        // user.
        if (newLast && isVisible() && !added.isPending() &&
            !(session && session->userId == added.author.id))
            accessible->announce(rows - 1);
    }
    // Only views set to follow the newest react; others keep their place.
    if (m_followsNewest && newLast) {
        // Readers at the bottom follow; one's own message always shows.
        const bool own = m_rows.back()->content().isPending();
        // The bottom saved before the insert, or the user's own pending message, scrolls down; a
        // reader further up keeps the place and gets the jump button.
        if (m_before.atBottom || own) {
            m_jump->hide();
            scrollToBottom(true);
        } else {
            restore(m_before);
            m_jump->show();
            placeJumpButton();
        }
    } else {
        restore(m_before);
    }
    viewport()->update();
}

void MessageListView::removeRows(int first, int last)
{
    // Rows, heights and every held index are updated together so they stay aligned with the model.
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
    m_heights.erase(m_heights.begin() + first, m_heights.begin() + last + 1);
    // Current rows after the range shift up; one inside it moves to the row now at first, or the
    // last row: rows 0 to 9, remove 3 to 4, current 7 becomes 5 and current 4 becomes 3.
    if (m_current > last)
        m_current -= last - first + 1;
    else if (m_current >= first)
        m_current = std::min(first, int(m_rows.size()) - 1);
    m_hover = -1;
    m_selection.rowsRemoved(first, last);
    // A caret inside the removed rows is dropped, as its text is gone.
    if (m_caret.row > last)
        m_caret.row -= last - first + 1;
    else if (m_caret.row >= first)
        m_caret = {};
    recomputeOffsets(first);
    // m_before was fixed up before the removal to name a surviving message.
    restore(m_before);
    viewport()->update();
}

void MessageListView::changeRows(int first, int last)
{
    // The place is saved before any height changes.
    const Anchor place = anchor();
    auto *accessible = MessageListAccessible::active(this);
    // Each row is rebuilt from the model and laid out exactly; the accessible interface is told
    // around each replacement with both ids.
    for (int r = first; r <= last && r < int(m_rows.size()); ++r) {
        const QString oldId = m_rows[size_t(r)]->content().id;
        if (accessible)
            accessible->rowAboutToBeReplaced(r, m_model->idAt(r));
        m_rows[size_t(r)] = makeRow(r);
        m_heights[size_t(r)] = heightOf(r);
        if (accessible)
            accessible->rowReplaced(r, oldId);
    }
    recomputeOffsets(first);
    restore(place);
    viewport()->update();
}

// Every row whose attachment resolves to the arrived URL is laid out again, and offsets recomputed
// from the first of them.
void MessageListView::imageArrived(const QUrl &url)
{
    // A picture that arrives can change its row's height (attachments).
    const Anchor place = anchor();
    int from = -1;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        const RowContent &c = m_rows[r]->content();
        if (!c.attachment || m_env.fileURL(c.attachment->url) != url)
            continue;
        m_rows[r]->invalidate();
        m_heights[r] = heightOf(int(r));
        if (from < 0)
            from = int(r);
    }
    if (from >= 0) {
        recomputeOffsets(from);
        restore(place);
    }
    viewport()->update();
}

void MessageListView::settleVisibleRows()
{
    // m_settling stops calls made while settling from starting another settle.
    if (m_settling || m_rows.empty())
        return;
    m_settling = true;
    const int width = layoutWidth();
    // Up to four passes: measuring the rows in view changes the offsets and the restored place,
    // which can bring other unmeasured rows into view.
    for (int pass = 0; pass < 4; ++pass) {
        const Anchor place = anchor();
        const int first = rowAtContent(scrollY());
        const int last = rowAtContent(scrollY() + viewport()->height());
        int changedFrom = -1;
        for (int r = first; r <= last; ++r) {
            if (m_rows[size_t(r)]->isLaidOut(width))
                continue;
            const int h = heightOf(r);
            // Counted so releaseFarDocuments knows how many documents were made since the last
            // release.
            ++m_documentsMade;
            if (h != m_heights[size_t(r)]) {
                m_heights[size_t(r)] = h;
                if (changedFrom < 0)
                    changedFrom = r;
            }
        }
        if (changedFrom < 0)
            break;
        recomputeOffsets(changedFrom);
        restore(place);
    }
    m_settling = false;
}

void MessageListView::releaseFarDocuments(int first, int last)
{
    // Runs only after kKeptDocuments documents were made since the last release, so scanning every
    // row stays rare.
    if (m_documentsMade < kKeptDocuments)
        return;
    m_documentsMade = 0;
    // With rows 500 to 510 shown, rows below 380 and above 630 drop their documents and are laid
    // out again if seen.
    for (int r = 0; r < int(m_rows.size()); ++r)
        if ((r < first - kKeptDocuments || r > last + kKeptDocuments) &&
            m_rows[size_t(r)]->hasDocument())
            m_rows[size_t(r)]->releaseDocument();
}

void MessageListView::paintEvent(QPaintEvent *)
{
    // Settled first so rows are painted at their measured positions.
    settleVisibleRows();
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), m_panelBackground ? Theme::panel() : Theme::bg());
    if (!m_band.isEmpty()) {
        painter.setPen(Theme::dim());
        painter.setFont(ThemeStyle::font(12));
        painter.drawText(QRect(0, int(m_padding - scrollY()), layoutWidth(), kBandHeight),
                         Qt::AlignCenter, m_band);
    }
    if (m_rows.empty())
        return;
    const int width = layoutWidth();
    const int first = rowAtContent(scrollY());
    const int last = rowAtContent(scrollY() + viewport()->height());
    const int divider = m_model->dividerRow();
    // The rows from the one at the top edge through the one at the bottom edge, both found by
    // clamped lookup.
    for (int r = first; r <= last; ++r) {
        const int top = int(rowTop(r) - scrollY());
        int y = top;
        if (r == divider) {
            const QRect band(0, y, width, kDividerHeight);
            const QFont font = ThemeStyle::font(11, QFont::DemiBold);
            const QString label = tr("New messages");
            const int textWidth = QFontMetrics(font).horizontalAdvance(label);
            painter.setPen(QPen(Theme::red(), 1));
            const int mid = band.center().y();
            // The line runs from 18 px in to 12 px before the label, which sits 18 px from the
            // right edge.
            painter.drawLine(18, mid, width - 18 - textWidth - 12, mid);
            painter.setFont(font);
            painter.drawText(band.adjusted(0, 0, -18, 0), Qt::AlignRight | Qt::AlignVCenter, label);
            y += kDividerHeight;
        }
        // The hover and current backgrounds cover the message only, not the divider above it.
        const int height = m_heights[size_t(r)] - (r == divider ? kDividerHeight : 0);
        if (r == m_hover || (r == m_current && hasFocus()))
            painter.fillRect(QRect(0, y, width, height), Theme::hover());
        // Painting a row without a document makes one, counted like a settle.
        if (!m_rows[size_t(r)]->hasDocument())
            ++m_documentsMade;
        const std::optional<MessageRow::Highlight> highlight = highlightOf(r);
        m_rows[size_t(r)]->paint(painter, QPoint(0, y), width, m_env,
                                 highlight ? &*highlight : nullptr);
    }
    painter.end();
    releaseFarDocuments(first, last);
    // painted is emitted once after each reset.
    if (!m_paintedSinceReset) {
        m_paintedSinceReset = true;
        emit painted();
    }
}

void MessageListView::wheelEvent(QWheelEvent *event)
{
    // The wheel takes over scrolling, so an animation and its follow to the bottom end.
    m_animation->stop();
    m_toBottom = false;
    QAbstractScrollArea::wheelEvent(event);
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    const Anchor place = anchor();
    QAbstractScrollArea::resizeEvent(event);
    // Laid-out heights belong to the old width; they stand as estimates until seen.
    updateScrollRange();
    // The scroll range changes with the height; restoring keeps the same message at the top, or
    // the bottom.
    restore(place);
    placeJumpButton();
}

// All painting is computed from scrollY, so a scroll only needs a repaint; reaching the bottom
// hides the jump button.
void MessageListView::scrollContentsBy(int, int)
{
    if (!m_jump->isHidden() && isAtBottom())
        m_jump->hide();
    viewport()->update();
}

void MessageListView::placeJumpButton()
{
    // Kept 16 px from the right and 12 px from the bottom of the viewport, above the rows.
    m_jump->adjustSize();
    const QRect area = viewport()->geometry();
    m_jump->move(area.right() - m_jump->width() - 16, area.bottom() - m_jump->height() - 12);
    m_jump->raise();
}

// Lays the row out first if needed so the rectangle is exact, which can change offsets and,
// through restore, the scroll position.
QRect MessageListView::rowRect(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return QRect();
    if (!m_rows[size_t(row)]->isLaidOut(layoutWidth())) {
        const Anchor place = anchor();
        m_heights[size_t(row)] = heightOf(row);
        recomputeOffsets(row);
        restore(place);
    }
    return QRect(0, int(rowTop(row) - scrollY()), layoutWidth(), m_heights[size_t(row)]);
}

QRect MessageListView::targetRect(int row, MessageRow::Target target, int index)
{
    const QRect row_ = rowRect(row);
    if (row_.isNull())
        return QRect();
    const QRect inRow = m_rows[size_t(row)]->targetRect(target, index, layoutWidth(), m_env);
    // The target's rectangle from the row, moved to viewport coordinates below any divider; null
    // when the row has no such target.
    return inRow.isNull() ? QRect() : inRow.translated(0, messageTop(row));
}

MessageRow *MessageListView::rowObject(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].get() : nullptr;
}

int MessageListView::rowOfId(const QString &messageId) const
{
    // Recent messages are the ones looked up: search from the end.
    for (int r = int(m_rows.size()) - 1; r >= 0; --r)
        if (m_rows[size_t(r)]->content().id == messageId)
            return r;
    return -1;
}

// Unlike rowRect it lays nothing out, so the height may be an estimate.
QRect MessageListView::rowGeometry(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return QRect();
    return QRect(0, int(rowTop(row) - scrollY()), layoutWidth(), m_heights[size_t(row)]);
}

QRect MessageListView::bandGeometry() const
{
    if (m_band.isEmpty())
        return QRect();
    return QRect(0, int(m_padding - scrollY()), layoutWidth(), kBandHeight);
}

void MessageListView::setCurrentRow(int row)
{
    // -1 clears the current row; other out-of-range rows are ignored.
    if (row < -1 || row >= int(m_rows.size()))
        return;
    m_current = row;
    if (row >= 0) {
        // Scrolls the least needed to show the row: a row whose top is at -30 scrolls up 30 px.
        const QRect r = rowRect(row);
        if (r.top() < 0)
            setScrollY(scrollY() + r.top());
        else if (r.bottom() > viewport()->height())
            setScrollY(scrollY() + r.bottom() - viewport()->height() + 1);
    }
    accessibleFocusChanged();
    viewport()->update();
}

void MessageListView::accessibleFocusChanged()
{
    // Screen readers follow the current row as the focused item.
    if (auto *accessible = MessageListAccessible::active(this))
        accessible->currentRowChanged();
}

void MessageListView::activate(int row, const MessageRow::Hit &hit)
{
    // Absent for direct rows, so reactions and threads act only on channel and thread rows.
    const std::optional<Message> message = m_model->messageAt(row);
    // A copy: acting can replace the row and its content.
    const QString id = m_rows[size_t(row)]->content().id;
    switch (hit.target) {
    case MessageRow::Target::Reaction:
        if (message && hit.reaction >= 0 && hit.reaction < message->reactions.size())
            m_state.toggleReaction(*message, message->reactions.at(hit.reaction).emoji);
        break;
    case MessageRow::Target::Reply:
        if (message)
            m_state.openThread(*message);
        break;
    case MessageRow::Target::Attachment:
        // Downloaded here with the token in a header; only the local copy
        // reaches the desktop's handler.
        if (const auto &attachment = m_rows[size_t(row)]->content().attachment)
            m_downloads->open(hit.url, attachment->filename);
        break;
    case MessageRow::Target::Link:
        LinkSafety::activate(window(), hit.url, m_rows[size_t(row)]->linkTexts(hit.url));
        break;
    case MessageRow::Target::Retry:
        m_state.retryMessage(id);
        break;
    case MessageRow::Target::Discard:
        m_state.discardMessage(id);
        break;
    case MessageRow::Target::None:
        break;
    }
}

// -1 and an empty hit outside the rows; otherwise the hit is tested in the message's own
// coordinates.
std::pair<int, MessageRow::Hit> MessageListView::hitAt(const QPoint &pos)
{
    const int row = rowAt(pos.y());
    if (row < 0)
        return {row, {}};
    const QPoint inRow = pos - QPoint(0, messageTop(row));
    return {row, m_rows[size_t(row)]->hitTest(inRow, layoutWidth(), m_env)};
}

bool MessageListView::viewportEvent(QEvent *event)
{
    // Only tooltips are handled here; every other viewport event goes to the base class.
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    // A link shows where it goes before it is clicked.
    const auto *help = static_cast<QHelpEvent *>(event);
    const auto [row, hit] = hitAt(help->pos());
    if (hit.target == MessageRow::Target::Link)
        QToolTip::showText(help->globalPos(), LinkSafety::toolTip(hit.url), viewport());
    else
        QToolTip::hideText();
    return true;
}

void MessageListView::mousePressEvent(QMouseEvent *event)
{
    // Cleared first so a press taken by selection never activates on release.
    m_pressedRow = -1;
    const auto [row, hit] = hitAt(event->position().toPoint());
    const bool selected = pressForSelection(event, hit);
    if (row < 0) {
        if (selected)
            setFocus(Qt::MouseFocusReason);
        else
            QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    setCurrentRow(row);
    if (event->button() != Qt::LeftButton || selected)
        return;
    // Activation waits for the release; the press only remembers the row and what was hit.
    m_pressedRow = row;
    m_pressedHit = hit;
}

void MessageListView::mouseReleaseEvent(QMouseEvent *event)
{
    // Taken and cleared at once so each press activates at most once.
    const int pressed = std::exchange(m_pressedRow, -1);
    // A release ending a drag selection is not a click.
    if (event->button() == Qt::LeftButton && releaseSelection())
        return;
    if (event->button() != Qt::LeftButton || pressed < 0) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    // Moving off the target before letting go cancels, as with a button.
    const auto [row, hit] = hitAt(event->position().toPoint());
    if (row == pressed && hit.target == m_pressedHit.target &&
        hit.reaction == m_pressedHit.reaction && hit.url == m_pressedHit.url)
        activate(row, hit);
}

void MessageListView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const auto [row, hit] = hitAt(pos);
    // Repaints only when the hovered row changes.
    if (row != m_hover) {
        m_hover = row;
        viewport()->update();
    }
    if (dragSelection(pos, event->buttons()))
        return;
    const bool actionable = hit.target != MessageRow::Target::None;
    // A pointing hand for anything that acts on a click, an I-beam over text, an arrow elsewhere.
    viewport()->setCursor(actionable             ? Qt::PointingHandCursor
                          : isOverText(row, pos) ? Qt::IBeamCursor
                                                 : Qt::ArrowCursor);
}

void MessageListView::leaveEvent(QEvent *event)
{
    // The hover background goes away when the pointer leaves.
    m_hover = -1;
    viewport()->update();
    QAbstractScrollArea::leaveEvent(event);
}

void MessageListView::focusInEvent(QFocusEvent *event)
{
    // Focus changes repaint because the current row's background and the highlight colours depend
    // on focus.
    QAbstractScrollArea::focusInEvent(event);
    accessibleFocusChanged();
    viewport()->update();
}

void MessageListView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}
