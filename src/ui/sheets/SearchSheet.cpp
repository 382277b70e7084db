/*
 * Runs a message search through AppState and lists the results as clickable rows in a scroll area.
 * The query goes to the state on Return or "Search". The sheet then only listens for
 * searchResultsChanged and channelsChanged, rebuilding every row from the state's current results,
 * so results already there show at once. Each row is one flat button whose avatar, heading and
 * body ignore the mouse. Pressing it calls openResult, which asks the state to reveal the message
 * and accepts the dialog only when the message's channel is among the loaded channels.
 */
#include "ui/sheets/SearchSheet.h"

#include "app/AvatarView.h"
#include "state/AppState.h"
#include "text/MessageBodyView.h"
#include "text/RemoteText.h"
#include "ui/ThemeStyle.h"
#include "ui/chat/MessageRow.h"
#include "ui/sheets/SheetStyle.h"

#include <QFontMetrics>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Property holding each row's position in the state's result list.
const char *const kResultIndex = "resultIndex";
// Width left for a result's body: 560 − 32 − 16 − 12 − 24 − 8 = 468 pixels.
constexpr int kBodyWidth = 560 - 2 * 16 - 16 - 2 * 6 - 24 - 8;

} // namespace

SearchSheet::SearchSheet(AppState &state, QWidget *parent)
    : QDialog(parent), m_state(state), m_query(new QLineEdit),
      m_search(new QPushButton(tr("Search"))), m_close(new QPushButton(tr("Close"))),
      m_list(new QWidget), m_rows(new QVBoxLayout(m_list))
{
    setObjectName(QStringLiteral("searchSheet"));
    setWindowTitle(tr("Search"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(560);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto *bar = new QHBoxLayout;
    bar->setSpacing(8);
    m_query->setObjectName(QStringLiteral("searchQuery"));
    m_query->setPlaceholderText(tr("Search messages…"));
    m_query->setAccessibleName(tr("Search messages"));
    m_query->setFont(ThemeStyle::font(13));
    m_search->setObjectName(QStringLiteral("searchButton"));
    m_search->setAutoDefault(false);
    m_close->setObjectName(QStringLiteral("searchClose"));
    m_close->setAutoDefault(false);
    bar->addWidget(m_query, 1);
    bar->addWidget(m_search);
    bar->addWidget(m_close);
    column->addLayout(bar);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("searchResults"));
    scroll->setAccessibleName(tr("Search results"));
    scroll->setFixedHeight(400);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Always showing the bar keeps the body width fixed, since kBodyWidth already subtracts 16
    // pixels for it.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setObjectName(QStringLiteral("sheetScrollContent"));
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(6);
    // The trailing stretch keeps rows at the top; rebuildResults relies on it being the layout's
    // last item.
    m_rows->addStretch(1);
    scroll->setWidget(m_list);
    column->addWidget(scroll);

    // Return in the field runs the search rather than pressing a button.
    connect(m_query, &QLineEdit::returnPressed, this, &SearchSheet::runSearch);
    connect(m_search, &QPushButton::clicked, this, &SearchSheet::runSearch);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(&m_state, &AppState::searchResultsChanged, this, &SearchSheet::rebuildResults);
    // Labels carry channel names, so a change to the channel list redraws them.
    connect(&m_state, &AppState::channelsChanged, this, &SearchSheet::rebuildResults);
    rebuildResults();
    SheetStyle::apply(this);
    m_query->setFocus();
}

void SearchSheet::runSearch()
{
    // The text goes to the state untouched; the results arrive later through searchResultsChanged.
    m_state.search(m_query->text());
}

QString SearchSheet::resultLabel(const Message &message) const
{
    // Used when the message's channel is not in the current list.
    QString channel = QStringLiteral("channel");
    for (const Channel &c : m_state.channels())
        if (c.id == message.channelId) {
            channel = RemoteText::line(c.name);
            break;
        }
    return MessageRow::authorName(message.author) + QStringLiteral(" · #") + channel;
}

QList<QPushButton *> SearchSheet::resultButtons() const
{
    QList<QPushButton *> out;
    for (int i = 0; i < m_rows->count(); ++i)
        if (auto *button = qobject_cast<QPushButton *>(m_rows->itemAt(i)->widget()))
            out.append(button);
    return out;
}

void SearchSheet::openResult(const Message &message)
{
    // A message from a channel outside the current list leaves the sheet open and nothing happens.
    for (const Channel &c : m_state.channels())
        if (c.id == message.channelId) {
            // The state opens the channel and loads older pages until the
            // message is there; the chat pane scrolls to it.
            m_state.revealMessage(message);
            accept();
            return;
        }
}

void SearchSheet::rebuildResults()
{
    // Taking item 0 until one item remains removes every row and keeps the stretch at the end.
    while (m_rows->count() > 1) {
        QLayoutItem *item = m_rows->takeAt(0);
        delete item->widget();
        delete item;
    }
    const QList<Message> &results = m_state.searchResults();
    for (qsizetype i = 0; i < results.size(); ++i) {
        QWidget *row = resultRow(results.at(i));
        row->setProperty(kResultIndex, int(i));
        // Inserting at index i puts each row before the stretch, in result order.
        m_rows->insertWidget(int(i), row);
    }
}

QWidget *SearchSheet::resultRow(const Message &message)
{
    // A plain button holding the row, so the whole row is one click and one Tab stop.
    auto *button = SheetStyle::plain(new QPushButton);
    button->setObjectName(QStringLiteral("searchResult"));
    button->setAutoDefault(false);
    const QString label = resultLabel(message);
    // Screen readers get the label and the message's plain text, since the row's inner parts take
    // no focus.
    button->setAccessibleName(label + QStringLiteral(": ") + AppState::htmlToText(message.content));
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(8);
    row->setAlignment(Qt::AlignTop);

    auto *avatar = new AvatarView(m_state.avatarURL(message.author.avatarUrl).value_or(QUrl()),
                                  MessageRow::authorName(message.author), 24);
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(avatar, 0, Qt::AlignTop);

    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    auto *heading = SheetStyle::dim(SheetStyle::label(label, 11, QFont::DemiBold));
    heading->setObjectName(QStringLiteral("searchResultLabel"));
    heading->setAttribute(Qt::WA_TransparentForMouseEvents);
    text->addWidget(heading);
    auto *body = new MessageBodyView(message.content);
    body->setObjectName(QStringLiteral("searchResultBody"));
    // Clicks and focus belong to the row, not to the text inside it.
    QList<QWidget *> parts = body->findChildren<QWidget *>();
    parts.append(body);
    for (QWidget *w : std::as_const(parts)) {
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        w->setFocusPolicy(Qt::NoFocus);
    }
    // Two lines of the body's 14-pixel text at most, at the width the list gives it
    // (the sheet's 560 less padding, scroll bar, avatar and spacing).
    const int twoLines = QFontMetrics(ThemeStyle::font(14)).lineSpacing() * 2 + 12;
    // For example, a line spacing of 18 gives a cap of 48 pixels; a shorter body keeps its own
    // height at 468 pixels wide.
    body->setFixedHeight(std::min(twoLines, body->heightForWidth(kBodyWidth)));
    text->addWidget(body);
    row->addLayout(text, 1);

    // Captured by value so a click still has the message after the result list changes.
    const Message copy = message;
    connect(button, &QPushButton::clicked, this, [this, copy] { openResult(copy); });
    // The row is as tall as its contents, not a button's usual height.
    button->setMinimumHeight(row->sizeHint().height());
    return button;
}
