#include "ui/MainViewFixture.h"

#include "theme/Theme.h"

#include "ui/chat/ChatPane.h"
#include "ui/chat/MessageListModel.h"
#include "ui/chat/MessageListView.h"
#include "ui/sheets/SearchSheet.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>

// The signed-in window at its default size against the local server's demo
// data, whose #history channel holds 3,000 messages: reading back to its first
// message page by page, and a search result that jumps there. Saves a picture
// of the start when CORVALEN_SCREENSHOT_DIR names a folder.

namespace {

constexpr int kHistoryMessages = 3000;

class HistoryPagingLive : public MainViewFixture {
protected:
    HistoryPagingLive()
        : MainViewFixture(LocalServer::Options{.demo = true, .extraArgs = {}, .dataDir = {}})
    {
    }

    void SetUp() override
    {
        MainViewFixture::SetUp();
        ASSERT_TRUE(open(QStringLiteral("demo@corvalen.local"), QStringLiteral("corvalen-demo")));
        state = view->state();
        pane = view->findChild<ChatPane *>();
        ASSERT_TRUE(pane);
        list = pane->messageList();
        rows = pane->messageModel();
        for (const Channel &c : state->channels())
            if (c.name == QLatin1String("history"))
                history = c;
        ASSERT_FALSE(history.id.isEmpty());
        // Every page request starts the state's loading flag; the oldest
        // loaded message at that moment is the page's boundary.
        QObject::connect(state, &AppState::historyPagingChanged, view.get(), [this] {
            if (state->isLoadingOlder() && !wasLoading)
                boundaries << state->messages().first().id;
            wasLoading = state->isLoadingOlder();
        });
    }

    // The message at the middle of the list's viewport and its top there.
    std::pair<QString, int> rowAtMiddle() const
    {
        const int row = list->rowAt(list->viewport()->height() / 2);
        return {rows->idAt(row), list->rowRect(row).top()};
    }

    AppState *state = nullptr;
    ChatPane *pane = nullptr;
    MessageListView *list = nullptr;
    MessageListModel *rows = nullptr;
    Channel history;
    QStringList boundaries;
    bool wasLoading = false;
};

TEST_F(HistoryPagingLive, ScrollingToTheTopLoadsEachPageOnceKeepsTheRowAndEndsAtTheStart)
{
    QCoro::waitFor(state->selectChannel(history));
    ASSERT_TRUE(eventually([&] { return rows->rowCount() == AppState::kFirstHistoryAnswer; }));
    ASSERT_FALSE(state->historyComplete());
    EXPECT_TRUE(boundaries.isEmpty()) << "the newest page shows at the bottom: nothing older asked";

    int scrolls = 0;
    while (!state->historyComplete() && scrolls < 40) {
        ++scrolls;
        const int asked = int(boundaries.size());
        list->verticalScrollBar()->setValue(0);
        ASSERT_EQ(boundaries.size(), asked + 1) << "reaching the top asks for one page";
        EXPECT_EQ(list->topBand(), QStringLiteral("Loading older messages…"));
        // Scrolling further while the page is on its way asks for nothing more.
        list->verticalScrollBar()->setValue(1);
        list->verticalScrollBar()->setValue(0);
        EXPECT_EQ(boundaries.size(), asked + 1);

        const auto [id, top] = rowAtMiddle();
        const int before = rows->rowCount();
        ASSERT_TRUE(eventually([&] { return !state->isLoadingOlder(); }, 15000));
        EXPECT_EQ(list->rowRect(rows->rowOf(id)).top(), top)
            << "the row read before page " << scrolls << " stays where it was";
        if (rows->rowCount() > before) {
            EXPECT_GE(list->verticalScrollBar()->value(), list->viewport()->height())
                << "a prepended page leaves the reader more than a screen below the top";
        }
    }
    EXPECT_EQ(rows->rowCount(), kHistoryMessages);
    QSet<QString> unique;
    for (int r = 0; r < rows->rowCount(); ++r)
        unique.insert(rows->idAt(r));
    EXPECT_EQ(unique.size(), kHistoryMessages);
    EXPECT_TRUE(rows->content(0).content.contains(QStringLiteral("its first message")));
    // 2,500 older messages in pages of 100: 25 full pages and an empty one
    // that tells the start, each asked for once.
    EXPECT_EQ(boundaries.size(), 26);
    EXPECT_EQ(QSet<QString>(boundaries.cbegin(), boundaries.cend()).size(), boundaries.size());
    EXPECT_EQ(list->topBand(), QStringLiteral("This is the start of #history"));
    list->verticalScrollBar()->setValue(0);
    EXPECT_EQ(boundaries.size(), 26) << "a complete history asks for nothing";
    EXPECT_FALSE(state->isLoadingOlder());
    // The README's picture of the start band.
    if (const QString dir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR"); !dir.isEmpty()) {
        AppearanceController::instance().setChoice(AppearanceController::Choice::Dark);
        EXPECT_TRUE(view->grab().save(dir + QStringLiteral("/window-history-start-dark.png")));
        AppearanceController::instance().setChoice(AppearanceController::Choice::System);
    }
}

TEST_F(HistoryPagingLive, ChoosingASearchResultJumpsToAMessageFarBack)
{
    view->setShowSearch(true);
    SearchSheet *sheet = nullptr;
    ASSERT_TRUE(eventually([&] { return (sheet = view->findChild<SearchSheet *>()) != nullptr; }));
    sheet->queryField()->setText(QStringLiteral("its first message"));
    QTest::mouseClick(sheet->searchButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return sheet->resultButtons().size() == 1; }));
    const Message first = state->searchResults().first();
    EXPECT_NE(state->currentChannel()->id, history.id);
    // Pages asked for until the message arrived (the list, scrolled to it at
    // the top, then asks for the next one by itself).
    qsizetype pagesWhenThere = -1;
    QObject::connect(state, &AppState::messagesPrepended, view.get(), [&] {
        if (pagesWhenThere < 0 && state->messages().first().id == first.id)
            pagesWhenThere = boundaries.size();
    });

    QTest::mouseClick(sheet->resultButtons().first(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return rows->rowOf(first.id) >= 0; }, 30000));
    EXPECT_EQ(state->currentChannel()->id, history.id);
    EXPECT_FALSE(view->showSearch()) << "the sheet closes";
    // The message is on screen, below the band at the top.
    ASSERT_TRUE(eventually(
        [&] { return list->viewport()->rect().contains(list->rowRect(rows->rowOf(first.id))); }));
    // Pages were loaded only until the message was there, each once.
    EXPECT_EQ(pagesWhenThere, 25);
    EXPECT_EQ(rows->rowCount(), kHistoryMessages);
    EXPECT_EQ(QSet<QString>(boundaries.cbegin(), boundaries.cend()).size(), boundaries.size());
}

TEST_F(HistoryPagingLive, ADirectConversationScrollsBackToItsStartKeepingTheRow)
{
    std::optional<Member> other;
    for (const Member &m : state->currentServer()->members)
        if (m.userId != state->session()->userId)
            other = m;
    ASSERT_TRUE(other);
    QCoro::waitFor(state->openDm(other->userId));
    ASSERT_TRUE(state->isDmActive());
    const DMConversation conversation = *state->activeConversation();
    constexpr int kSent = 640;
    const int already = int(state->dmMessages().size());
    for (int i = 0; i < kSent; ++i)
        QCoro::waitFor(state->sendDm(QStringLiteral("<p>note %1</p>").arg(i),
                                     QStringLiteral("note %1").arg(i), std::nullopt));
    ASSERT_EQ(state->dmMessages().size(), already + kSent);
    const QList<DMMessage> all = state->dmMessages();

    // Opened again, the conversation shows its newest messages only.
    QCoro::waitFor(state->selectChannel(history));
    QCoro::waitFor(state->openDm(conversation));
    MessageListView *dms = pane->dmList();
    ASSERT_TRUE(eventually([&] { return dms->isVisible(); }));
    ASSERT_EQ(state->dmMessages().size(), AppState::kFirstHistoryAnswer);
    ASSERT_FALSE(state->dmHistoryComplete());
    int pageRequests = 0;
    QObject::connect(state, &AppState::dmHistoryPagingChanged, view.get(), [&] {
        if (state->isLoadingOlderDm())
            ++pageRequests;
    });

    int scrolls = 0;
    while (!state->dmHistoryComplete() && scrolls < 20) {
        ++scrolls;
        dms->verticalScrollBar()->setValue(0);
        ASSERT_EQ(pageRequests, scrolls) << "reaching the top asks for one page";
        EXPECT_EQ(dms->topBand(), QStringLiteral("Loading older messages…"));
        const int row = dms->rowAt(dms->viewport()->height() / 2);
        const QString id = state->dmMessages().at(row).id;
        const int top = dms->rowRect(row).top();
        ASSERT_TRUE(eventually([&] { return !state->isLoadingOlderDm(); }, 15000));
        const auto now = std::find_if(state->dmMessages().cbegin(), state->dmMessages().cend(),
                                      [&](const DMMessage &m) { return m.id == id; });
        ASSERT_NE(now, state->dmMessages().cend());
        EXPECT_EQ(dms->rowRect(int(now - state->dmMessages().cbegin())).top(), top)
            << "the row read before page " << scrolls << " stays where it was";
    }
    EXPECT_EQ(state->dmMessages(), all);
    EXPECT_EQ(dms->topBand(), QStringLiteral("This is the start of your conversation with %1")
                                  .arg(other->displayName.value_or(other->username)));
}

} // namespace
