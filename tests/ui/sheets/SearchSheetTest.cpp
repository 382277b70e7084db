/*
 * Tests the search sheet against a fake /api/v1/search that always answers with two results. The
 * query is trimmed, and Return and the Search button run the same request without closing the
 * sheet. Each result is labelled with its author and channel. Pressing a result opens its channel
 * only when that channel is loaded, loading older pages until the message is present before
 * revealing it. Results are kept in AppState, so a new sheet shows them again.
 */
#include "SheetFixture.h"

#include "ui/sheets/SearchSheet.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The first result is in c2, by an author with a display name. The second is in a channel the
// state has not loaded, by an author whose display name is empty.
const QByteArray kResults =
    R"([{"id":"m1","channel_id":"c2","author":{"id":"bob","username":"bob","display_name":"Bob Stone"},
         "content":"<p>deploy <strong>plan</strong></p>","created_at":"2026-01-01T10:00:00Z"},
        {"id":"m2","channel_id":"elsewhere","author":{"id":"ann","username":"ann","display_name":""},
         "content":"<p>plan b</p>","created_at":"2026-01-01T09:00:00Z"}])";

class Search : public SheetFixture {
protected:
    void SetUp() override
    {
        SheetFixture::SetUp();
        // route answers every search, not just the first.
        http.route("GET", QStringLiteral("/api/v1/search"), FakeHttpResponse::json(200, kResults));
        sheet = std::make_unique<SearchSheet>(*f.state);
        sheet->open();
    }

    // Each result button holds a child label whose text is the result's heading.
    QStringList labels() const
    {
        QStringList out;
        for (QPushButton *b : sheet->resultButtons())
            out << b->findChild<QLabel *>(QStringLiteral("searchResultLabel"))->text();
        return out;
    }

    std::unique_ptr<SearchSheet> sheet;
};

TEST_F(Search, ReturnAndTheButtonRunTheSameSearch)
{
    QSignalSpy results(f.state.get(), &AppState::searchResultsChanged);
    // " plan " is sent trimmed, as q=plan (see 649).
    QTest::keyClicks(sheet->queryField(), QStringLiteral(" plan "));
    QTest::keyClick(sheet->queryField(), Qt::Key_Return);
    ASSERT_TRUE(results.wait(5000));
    EXPECT_TRUE(sheet->isVisible()) << "Return searches; it does not close the sheet";
    QTest::mouseClick(sheet->searchButton(), Qt::LeftButton);
    // Waits for both requests and for no search to be in flight, so the list of targets is
    // complete.
    ASSERT_TRUE(eventually([&] { return http.requests().size() == 2 && !f.state->isSearching(); }));
    QStringList targets;
    for (const FakeHttpRequest &r : http.requests())
        targets << r.target;
    EXPECT_EQ(targets, (QStringList{QStringLiteral("/api/v1/search?q=plan"),
                                    QStringLiteral("/api/v1/search?q=plan")}));
}

TEST_F(Search, ResultsNameAuthorAndChannel)
{
    QSignalSpy results(f.state.get(), &AppState::searchResultsChanged);
    sheet->queryField()->setText(QStringLiteral("plan"));
    QTest::mouseClick(sheet->searchButton(), Qt::LeftButton);
    ASSERT_TRUE(results.wait(5000));
    // An empty display name falls back to the username, and an unloaded channel is shown as
    // "#channel".
    EXPECT_EQ(labels(), (QStringList{QStringLiteral("Bob Stone · #random"),
                                     QStringLiteral("ann · #channel")}));
    // The accessible name appends the content with its markup stripped, so "<p>deploy
    // <strong>plan</strong></p>" becomes "deploy plan".
    EXPECT_EQ(sheet->resultButtons().first()->accessibleName(),
              QStringLiteral("Bob Stone · #random: deploy plan"));
}

TEST_F(Search, PressingAResultOpensItsChannelOnlyWhenLoaded)
{
    QSignalSpy results(f.state.get(), &AppState::searchResultsChanged);
    sheet->queryField()->setText(QStringLiteral("plan"));
    QTest::keyClick(sheet->queryField(), Qt::Key_Return);
    ASSERT_TRUE(results.wait(5000));
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    // The second result's channel is not loaded: nothing happens.
    QTest::mouseClick(sheet->resultButtons().at(1), Qt::LeftButton);
    EXPECT_EQ(finished.size(), 0);
    EXPECT_EQ(f.state->currentChannel()->id, QStringLiteral("c1"));
    // The first result's channel c2 is loaded, so pressing it switches channel and closes the
    // sheet.
    QTest::mouseClick(sheet->resultButtons().at(0), Qt::LeftButton);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(f.state->currentChannel()->id, QStringLiteral("c2"));
    // Results belong to the state: a new sheet shows them again.
    SearchSheet again(*f.state);
    EXPECT_EQ(again.resultButtons().size(), 2);
    // The query field itself is not kept; only the results are.
    EXPECT_TRUE(again.queryField()->text().isEmpty());
}

TEST_F(Search, PressingAResultLoadsOlderPagesUntilItsMessageIsShown)
{
    // #random's newest 500 are all newer than the result; the page before holds it.
    QJsonArray newest;
    // kFirstHistoryAnswer messages, ids n0 onward, are all later than m1, so the first page does
    // not contain the result.
    for (int i = 0; i < AppState::kFirstHistoryAnswer; ++i)
        newest.append(QJsonObject{{"id", QStringLiteral("n%1").arg(i)},
                                  {"channel_id", "c2"},
                                  {"author", QJsonObject{{"id", "bob"}, {"username", "bob"}}},
                                  {"content", "<p>later</p>"},
                                  {"created_at", "2026-01-02T10:00:00Z"}});
    const QJsonArray results = QJsonDocument::fromJson(kResults).array();
    // Two routeOnce answers for the same path are queued. The first returns the newest page, and
    // the second returns the older page holding m1.
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c2/messages"),
                   FakeHttpResponse::json(200, QJsonDocument(newest).toJson()));
    http.routeOnce(
        "GET", QStringLiteral("/api/v1/channels/c2/messages"),
        FakeHttpResponse::json(200, QJsonDocument(QJsonArray{results.first()}).toJson()));
    QSignalSpy found(f.state.get(), &AppState::searchResultsChanged);
    sheet->queryField()->setText(QStringLiteral("plan"));
    QTest::keyClick(sheet->queryField(), Qt::Key_Return);
    ASSERT_TRUE(found.wait(5000));

    // The reveal signal carries the id of the message to show.
    QSignalSpy revealed(f.state.get(), &AppState::messageRevealRequested);
    QTest::mouseClick(sheet->resultButtons().at(0), Qt::LeftButton);
    ASSERT_TRUE(revealed.wait(5000));
    EXPECT_EQ(revealed.first().first().toString(), QStringLiteral("m1"));
    EXPECT_EQ(f.state->currentChannel()->id, QStringLiteral("c2"));
    // m1 becomes the first loaded message once the older page arrives.
    EXPECT_EQ(f.state->messages().first().id, QStringLiteral("m1"));
    // The older page was requested before n0, the first message of the newest page, with a limit
    // of 100.
    EXPECT_EQ(http.requests().last().target,
              QStringLiteral("/api/v1/channels/c2/messages?before=n0&limit=100"));
}

TEST_F(Search, CloseAndEscapeDismiss)
{
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_EQ(finished.size(), 1);
    // A closed sheet can be opened again; Escape then finishes it a second time.
    sheet->open();
    QTest::keyClick(sheet->queryField(), Qt::Key_Escape);
    EXPECT_EQ(finished.size(), 2);
    // Closing sends nothing, since no search was started.
    EXPECT_TRUE(http.requests().isEmpty());
}

} // namespace
