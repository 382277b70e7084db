/*
 * Tests ChannelAccessSheet, which shows a server's groups and users as checkboxes and saves the
 * ticked ones as a channel's access list. Each test routes the GET and PUT of the access endpoint
 * on the fake server and opens the sheet. It then waits for loadFinished before touching the
 * boxes, because Save and the boxes stay disabled until the list has loaded. The fixture loads two
 * groups into the state and picks the edited channel in SetUp. Tests check the request counts and
 * bodies to show what was sent, or that nothing was.
 */
#include "SheetFixture.h"

#include "ui/sheets/ChannelAccessSheet.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace {

// Every load and save uses this path, and counting its PUT requests is how the tests show that
// nothing was saved.
const QString kAccess = QStringLiteral("/api/v1/servers/s1/channels/c2/access");
// Given to the state before each sheet opens; the last test shows the sheet can offer a fresher
// group list instead.
const QByteArray kGroups =
    R"([{"id":"g1","server_id":"s1","name":"Leads","color":"#F0B232","created_by":"me"},
        {"id":"g2","server_id":"s1","name":"Ops","color":"#5865F2","created_by":"me"}])";

class AccessSheet : public SheetFixture {
protected:
    void SetUp() override
    {
        SheetFixture::SetUp();
        loadGroups(kGroups);
        // The channel the sheet edits; the routed requests only match if this is channel c2 of
        // server s1.
        random = f.state->channels().at(1);
    }

    // open() does not block, so the test keeps its event loop and can answer requests while the
    // sheet is shown.
    std::unique_ptr<ChannelAccessSheet> openSheet()
    {
        auto sheet = std::make_unique<ChannelAccessSheet>(*f.state, random);
        sheet->open();
        return sheet;
    }

    Channel random;
};

TEST_F(AccessSheet, LoadsTheListBeforeAnythingCanBeSaved)
{
    // A held response keeps the GET pending, so the sheet stays in its loading state until
    // release.
    http.routeOnce("GET", kAccess, FakeHttpResponse::held());
    auto sheet = openSheet();
    // Waits until the request has reached the server, so the disabled state checked next is the
    // loading state itself.
    ASSERT_TRUE(eventually([&] { return http.heldCount() == 1; }));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->groupBox(QStringLiteral("g1"))->isEnabled());
    // Return while loading sends nothing.
    QTest::keyClick(sheet.get(), Qt::Key_Return);

    QSignalSpy loaded(sheet.get(), &ChannelAccessSheet::loadFinished);
    // The reply ticks g2 and ann. gone-user matches no box, and the load must still succeed.
    http.release(FakeHttpResponse::json(200, R"([{"principal_type":"group","principal_id":"g2"},
                 {"principal_type":"user","principal_id":"ann"},
                 {"principal_type":"user","principal_id":"gone-user"}])"));
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->groupBox(QStringLiteral("g1"))->isChecked());
    EXPECT_TRUE(sheet->groupBox(QStringLiteral("g2"))->isChecked());
    EXPECT_TRUE(sheet->userBox(QStringLiteral("ann"))->isChecked());
    EXPECT_EQ(sheet->userBox(QStringLiteral("ann"))->text(), QStringLiteral("ann"))
        << "an empty display name shows the user name";
    // No PUT means the Return pressed during loading was dropped, not queued until the list
    // arrived.
    EXPECT_EQ(http.count("PUT", kAccess), 0);
}

TEST_F(AccessSheet, AFailedLoadCannotWipeTheRestrictions)
{
    // Unlike routeOnce, route answers every matching request, so a PUT sent here would succeed and
    // be counted.
    http.route("GET", kAccess, FakeHttpResponse::json(500, R"({"error":"Database is busy"})"));
    http.route("PUT", kAccess, FakeHttpResponse::json(204, ""));
    auto sheet = openSheet();
    QSignalSpy loaded(sheet.get(), &ChannelAccessSheet::loadFinished);
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_TRUE(sheet->loadFailed());
    EXPECT_EQ(f.state->lastError(), QStringLiteral("Database is busy"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->groupBox(QStringLiteral("g1"))->isEnabled());
    EXPECT_TRUE(sheet->findChild<QLabel *>(QStringLiteral("channelAccessStatus"))->isVisible());
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    // Gives any queued request time to go out before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(http.count("PUT", kAccess), 0) << "an empty list would open the channel to all";
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(AccessSheet, SavesTicksInListOrderAndKeepsWhatItDoesNotShow)
{
    // Includes a role and an unknown user, which have no boxes but must survive a save.
    http.route("GET", kAccess,
               FakeHttpResponse::json(200, R"([{"principal_type":"role","principal_id":"admin"},
                                               {"principal_type":"user","principal_id":"gone"},
                                               {"principal_type":"group","principal_id":"g1"}])"));
    http.route("PUT", kAccess, FakeHttpResponse::json(204, ""));
    auto sheet = openSheet();
    QSignalSpy loaded(sheet.get(), &ChannelAccessSheet::loadFinished);
    ASSERT_TRUE(loaded.wait(5000));
    sheet->groupBox(QStringLiteral("g2"))->click();
    // Clicking g1 unticks it, so g1 is dropped from the save even though the load listed it.
    sheet->groupBox(QStringLiteral("g1"))->click(); // unticked
    sheet->userBox(QStringLiteral("bob"))->setChecked(true);
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    // The order is ticked groups, then ticked users, then the loaded entries that have no box,
    // with gone ahead of admin.
    EXPECT_EQ(lastBody("PUT", kAccess), StateFixture::json(R"({"principals":[
        {"principal_type":"group","principal_id":"g2"},
        {"principal_type":"user","principal_id":"bob"},
        {"principal_type":"user","principal_id":"gone"},
        {"principal_type":"role","principal_id":"admin"}]})"));
}

TEST_F(AccessSheet, UnrestrictedChannelShowsNothingTickedAndSavesAnEmptyList)
{
    // A null body means no restriction: every box is unticked, and Return then saves an empty
    // principals list. That is the list the failed-load test must never send.
    http.route("GET", kAccess, FakeHttpResponse::json(200, "null"));
    http.route("PUT", kAccess, FakeHttpResponse::json(204, ""));
    auto sheet = openSheet();
    QSignalSpy loaded(sheet.get(), &ChannelAccessSheet::loadFinished);
    ASSERT_TRUE(loaded.wait(5000));
    for (const QString &id : {QStringLiteral("g1"), QStringLiteral("g2")})
        EXPECT_FALSE(sheet->groupBox(id)->isChecked());
    for (const QString &id : {QStringLiteral("me"), QStringLiteral("bob"), QStringLiteral("ann")})
        EXPECT_FALSE(sheet->userBox(id)->isChecked());
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(lastBody("PUT", kAccess), StateFixture::json(R"({"principals":[]})"));
}

TEST_F(AccessSheet, ARefusedSaveKeepsTheSheetAndTheChoices)
{
    http.route("GET", kAccess, FakeHttpResponse::json(200, "[]"));
    http.route("PUT", kAccess,
               FakeHttpResponse::json(403, R"({"error":"Only owners and admins can do this"})"));
    auto sheet = openSheet();
    QSignalSpy loaded(sheet.get(), &ChannelAccessSheet::loadFinished);
    ASSERT_TRUE(loaded.wait(5000));
    sheet->groupBox(QStringLiteral("g1"))->setChecked(true);
    QSignalSpy error(f.state.get(), &AppState::lastErrorChanged);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(error.wait(5000));
    // Lets the sheet finish handling the refused reply after the error signal, before its state is
    // checked.
    QTest::qWait(0);
    EXPECT_EQ(f.state->lastError(), QStringLiteral("Only owners and admins can do this"));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    // The tick survives the refusal, so the save can be retried without redoing the choices.
    EXPECT_TRUE(sheet->groupBox(QStringLiteral("g1"))->isChecked());
}

TEST_F(AccessSheet, CancelAndEscapeSendNothing)
{
    http.route("GET", kAccess, FakeHttpResponse::json(200, "[]"));
    // Each pass opens a fresh sheet. finished is checked right away because Cancel and Escape
    // close the sheet without waiting on any request.
    for (const bool escape : {false, true}) {
        auto sheet = openSheet();
        QSignalSpy loaded(sheet.get(), &ChannelAccessSheet::loadFinished);
        ASSERT_TRUE(loaded.wait(5000));
        QSignalSpy finished(sheet.get(), &QDialog::finished);
        if (escape)
            QTest::keyClick(sheet.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        EXPECT_EQ(finished.size(), 1);
    }
    EXPECT_EQ(http.count("PUT", kAccess), 0);
}

TEST_F(AccessSheet, OffersTheGroupsOfThisMomentWithTheirMemberCounts)
{
    // A group created elsewhere since the list was loaded, and the counts
    // that tell look-alike groups apart.
    http.route("GET", QStringLiteral("/api/v1/servers/s1/groups"),
               FakeHttpResponse::json(
                   200, R"([{"id":"g1","server_id":"s1","name":"Leads","color":"#F0B232",
                             "created_by":"me","member_count":1},
                            {"id":"g3","server_id":"s1","name":"Admins","color":"#5865F2",
                             "created_by":"bob","member_count":12}])"));
    http.route("GET", kAccess, FakeHttpResponse::json(200, "[]"));
    auto sheet = openSheet();
    QSignalSpy loaded(sheet.get(), &ChannelAccessSheet::loadFinished);
    ASSERT_TRUE(loaded.wait(5000));
    // The fresh group list omits g2, so it gets no box, while g3 appears even though SetUp never
    // loaded it.
    EXPECT_FALSE(sheet->groupBox(QStringLiteral("g2"))) << "deleted meanwhile";
    ASSERT_TRUE(sheet->groupBox(QStringLiteral("g3")));
    // The accessible name carries the member count as well, so look-alike group names stay
    // distinct.
    EXPECT_EQ(sheet->groupBox(QStringLiteral("g3"))->accessibleName(),
              QStringLiteral("Admins, 12 members"));
    QStringList counts;
    for (auto *label : sheet->findChildren<QLabel *>(QStringLiteral("groupMemberCount")))
        counts << label->text();
    // Count labels follow the order of the fresh list and use the singular only for 1.
    EXPECT_EQ(counts, (QStringList{QStringLiteral("1 member"), QStringLiteral("12 members")}));
}

} // namespace
