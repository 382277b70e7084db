/*
 * Builds the open-thread pane: a header bar with a close button, a box naming the thread's parent
 * message, the reply list fed by a thread-sourced model, and a composer whose checks, sends and
 * typing go to AppState. AppState's threadParentChanged drives two handlers in connection order:
 * parentChanged swaps the composer's draft, then showParent refreshes the parent box. The loading
 * and message signals refresh the note shown above the list. The constructor runs all three once,
 * so the pane matches the state before any signal arrives. Drafts live only in memory, as editor
 * HTML keyed by parent id.
 */
#include "ui/chat/ThreadPane.h"

#include "state/AppState.h"
#include "text/ComposerBar.h"
#include "text/ComposerController.h"
#include "text/ComposerTextView.h"
#include "text/RemoteText.h"
#include "text/RichComposerView.h"
#include "theme/Theme.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"
#include "ui/chat/MessageListModel.h"
#include "ui/chat/MessageListView.h"
#include "ui/chat/MessageRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The thread's message is shown this long at most, on a few lines.
constexpr int kParentTextLength = 140;

// The 42-pixel bar with its bottom line.
class ThreadHeader : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Fills the bar with the panel colour and draws a one-pixel border along its bottom row.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::panel());
        painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::border());
    }
};

} // namespace

ThreadPane::ThreadPane(AppState &state, QWidget *parent)
    : QWidget(parent), m_state(state),
      m_model(new MessageListModel(state, MessageListModel::Source::Thread, this)),
      m_list(new MessageListView(state, m_model)),
      m_composer(new ComposerBar(u"Reply in thread"_s)), m_close(new QToolButton),
      m_parentBox(new ThreadHeader), m_parentAuthor(new QLabel), m_parentText(new QLabel)
{
    setObjectName(u"threadPane"_s);
    setAccessibleName(tr("Thread"));

    auto *header = new ThreadHeader;
    header->setFixedHeight(42);
    auto *headerRow = new QHBoxLayout(header);
    // The bottom margin of 1 keeps the title and button off the border line painted in the last
    // row.
    headerRow->setContentsMargins(12, 0, 12, 1);
    auto *title = new QLabel(u"THREAD"_s);
    title->setObjectName(u"threadTitle"_s);
    title->setFont(ThemeStyle::font(11, QFont::Bold));
    m_close->setObjectName(u"closeThread"_s);
    m_close->setAccessibleName(tr("Close thread"));
    m_close->setToolTip(tr("Close thread"));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    headerRow->addWidget(m_close);

    // Which message the thread belongs to, while its replies load too.
    m_parentBox->setObjectName(u"threadParent"_s);
    auto *parentColumn = new QVBoxLayout(m_parentBox);
    parentColumn->setContentsMargins(12, 8, 12, 9);
    parentColumn->setSpacing(2);
    m_parentAuthor->setObjectName(u"threadParentAuthor"_s);
    m_parentAuthor->setFont(ThemeStyle::font(12, QFont::DemiBold));
    m_parentAuthor->setTextFormat(Qt::PlainText);
    m_parentText->setObjectName(u"threadParentText"_s);
    m_parentText->setFont(ThemeStyle::font(12));
    m_parentText->setTextFormat(Qt::PlainText);
    m_parentText->setWordWrap(true);
    m_parentText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    parentColumn->addWidget(m_parentAuthor);
    parentColumn->addWidget(m_parentText);

    m_list->setObjectName(u"threadList"_s);
    m_list->setAccessibleName(tr("Thread replies"));
    m_list->setFollowsNewest(false);
    m_list->setStartsAtBottom(false);
    m_list->setOffersMenu(false);
    m_list->setVerticalPadding(0);
    m_list->setPanelBackground(true);

    auto *composerBox = new QWidget;
    auto *composerLayout = new QVBoxLayout(composerBox);
    composerLayout->setContentsMargins(8, 8, 8, 8);
    m_composer->setFixedHeight(92);
    m_composer->allowsEmptySend = false;
    // The composer asks AppState whether this HTML and plain text may be sent before offering a
    // send.
    m_composer->accepts = [this](const QString &html, const QString &text) {
        return m_state.acceptsMessage(html, text);
    };
    m_composer->onSend = [this](const QString &html, const QString &text) {
        m_state.sendThreadReply(html, text);
    };
    m_composer->onTyping = [this] { m_state.sendThreadTyping(); };
    m_composer->onAttach = [] {}; // no attachments in a thread
    m_composer->composerView()->editor()->setAccessibleName(u"Reply in thread"_s);
    composerLayout->addWidget(m_composer);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(m_parentBox);
    column->addWidget(m_list, 1);
    column->addWidget(composerBox);

    connect(m_close, &QToolButton::clicked, this, [this] { m_state.closeThread(); });
    // Both handlers hang on the same signal; Qt calls them in connection order, so the draft is
    // swapped before the parent box is redrawn.
    connect(&state, &AppState::threadParentChanged, this, &ThreadPane::parentChanged);
    connect(&state, &AppState::threadParentChanged, this, &ThreadPane::showParent);
    connect(&state, &AppState::threadLoadingChanged, this, &ThreadPane::refreshBand);
    connect(&state, &AppState::threadMessagesChanged, this, &ThreadPane::refreshBand);
    // Brings the pane up to date with a thread that may already be open.
    parentChanged();
    showParent();
    refreshBand();
    // The icon and label colours are set in this callback from the current theme, then the pane
    // repaints.
    ThemeStyle::follow(this, [this, title] {
        m_close->setIcon(Icons::symbol(u"xmark"_s, Theme::dim(), 14));
        title->setStyleSheet(u"color: %1;"_s.arg(ThemeStyle::css(Theme::dim())));
        m_parentAuthor->setStyleSheet(u"color: %1;"_s.arg(ThemeStyle::css(Theme::text())));
        m_parentText->setStyleSheet(u"color: %1;"_s.arg(ThemeStyle::css(Theme::dim())));
        update();
    });
}

// Keeps one draft per thread. Example: leaving thread "a" with text stores drafts["a"], clears the
// composer, makes "b" current and loads drafts["b"] if one exists. The early return on an
// unchanged id keeps a repeated signal from wiping the composer.
void ThreadPane::parentChanged()
{
    const auto &parent = m_state.threadParent();
    // With no thread open the id is empty; no draft is ever stored under an empty id, so the
    // lookup below finds nothing.
    const QString id = parent ? parent->id : QString();
    if (id == m_parentId)
        return;
    ComposerController *controller = m_composer->controller();
    ComposerTextView *editor = m_composer->composerView()->editor();
    if (!m_parentId.isEmpty()) {
        // An empty composer drops any older draft instead of keeping stale text.
        if (controller->hasText())
            m_drafts.insert(m_parentId, editor->toHtml());
        else
            m_drafts.remove(m_parentId);
    }
    controller->clear();
    m_parentId = id;
    const auto draft = m_drafts.constFind(id);
    if (draft == m_drafts.constEnd())
        return;
    // The draft is restored with the caret at its end.
    editor->setHtml(*draft);
    editor->moveCursor(QTextCursor::End);
    // A restored draft is not typing: no signal goes out for it.
    const auto typing = controller->onTextChange;
    controller->onTextChange = nullptr;
    // The controller still runs its update for the restored text; only the outward callback is
    // muted, then put back.
    controller->textDidChange();
    controller->onTextChange = typing;
}

// Hides the box when no thread is open; otherwise shows the author and the parent's body as one
// plain line, or the attachment's file name when the body has no text.
void ThreadPane::showParent()
{
    const auto &parent = m_state.threadParent();
    m_parentBox->setVisible(parent.has_value());
    if (!parent)
        return;
    const QString author = MessageRow::authorName(parent->author);
    QString text = RemoteText::line(AppState::htmlToText(parent->content)).trimmed();
    if (text.isEmpty() && parent->attachment)
        text = RemoteText::line(parent->attachment->filename);
    // Example: a 200-character line keeps its first 140, loses any trailing space, and gains an
    // ellipsis, so at most 141 characters show.
    if (text.size() > kParentTextLength)
        text = text.left(kParentTextLength).trimmed() + u'…';
    RemoteText::setLabel(m_parentAuthor, author);
    RemoteText::setLabel(m_parentText, text);
    // With neither body text nor file name, only the author line remains.
    m_parentText->setVisible(!text.isEmpty());
    m_parentBox->setAccessibleName(tr("Thread of %1: %2").arg(author, text));
}

// The loading note shows only while no replies are present, so reloading keeps shown replies clear
// of it; a failed load shows its own note; otherwise the empty string clears the band.
void ThreadPane::refreshBand()
{
    QString band;
    if (m_state.isLoadingThread() && m_state.threadMessages().isEmpty())
        band = tr("Loading replies…");
    else if (m_state.threadLoadFailed())
        band = tr("The replies could not be loaded.");
    m_list->setTopBand(band);
}

// Paints the panel colour beneath the pane's children.
void ThreadPane::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::panel());
}
