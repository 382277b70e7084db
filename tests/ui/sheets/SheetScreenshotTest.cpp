// Each sheet in both appearances: checks the sizes the layout asks for and
// saves the pictures when CORVALEN_SCREENSHOT_DIR names a folder (the
// README's pictures of the sheets come from here).
#include "SheetFixture.h"

#include "theme/Theme.h"
#include "ui/sheets/ChannelAccessSheet.h"
#include "ui/sheets/ChannelFormSheet.h"
#include "ui/sheets/JoinWorkspaceDialog.h"
#include "ui/sheets/MemberSheet.h"
#include "ui/sheets/QuickSwitcher.h"
#include "ui/sheets/SearchSheet.h"
#include "ui/sheets/WorkspaceSettingsView.h"

#include <QDir>
#include <QLineEdit>

namespace {

// Three groups give the workspace settings picture a list to draw; g1 is the one selected there.
const QByteArray kGroups =
    R"([{"id":"g1","server_id":"s1","name":"Leads","color":"#F0B232","created_by":"me"},
        {"id":"g2","server_id":"s1","name":"Ops","color":"#2BAC76","created_by":"me"},
        {"id":"g3","server_id":"s1","name":"Design","color":"#E01D5A","created_by":"me"}])";
// m3 names channel "gone", which is not among the fixture's channels, so the search picture also
// shows a result from a channel the state does not hold.
const QByteArray kResults =
    R"([{"id":"m1","channel_id":"c2","author":{"id":"bob","username":"bob","display_name":"Bob Stone"},
         "content":"<p>The deploy <strong>plan</strong> for Friday is in the doc, with the rollback steps and <code>make release</code>.</p>","created_at":"2026-01-01T10:00:00Z"},
        {"id":"m2","channel_id":"c1","author":{"id":"ann","username":"ann","display_name":""},
         "content":"<p>plan b: ship <em>Monday</em></p>","created_at":"2026-01-01T09:00:00Z"},
        {"id":"m3","channel_id":"gone","author":{"id":"me","username":"meuser","display_name":"Me Myself"},
         "content":"<p>Which plan?</p>","created_at":"2026-01-01T08:00:00Z"}])";

// Each test runs once per appearance choice given to INSTANTIATE_TEST_SUITE_P below.
class SheetPictures : public SheetFixture,
                      public ::testing::WithParamInterface<AppearanceController::Choice> {
protected:
    void SetUp() override
    {
        SheetFixture::SetUp();
        // The choice is set before any sheet is built, so each sheet is styled in it from the
        // start.
        AppearanceController::instance().setChoice(GetParam());
        loadGroups(kGroups);
        // g1 has one member, bob, and c2's access list grants one group and one user, so those
        // sheets draw loaded content.
        http.route("GET", QStringLiteral("/api/v1/servers/s1/groups/g1/members"),
                   FakeHttpResponse::json(200, R"(["bob"])"));
        http.route("GET", QStringLiteral("/api/v1/servers/s1/channels/c2/access"),
                   FakeHttpResponse::json(200, R"([{"principal_type":"group","principal_id":"g1"},
                                                    {"principal_type":"user","principal_id":"bob"}])"));
        // Any search query gets the same three results.
        http.route("GET", QStringLiteral("/api/v1/search"), FakeHttpResponse::json(200, kResults));
    }

    void TearDown() override
    {
        // The appearance controller is shared by all tests, so it goes back to following the
        // system.
        AppearanceController::instance().setChoice(AppearanceController::Choice::System);
    }

    void save(QDialog &sheet, const QString &name)
    {
        // Without the wait the grab could show a half-laid-out sheet.
        QTest::qWait(20); // let queued layout and style requests run
        const QImage picture = sheet.grab().toImage();
        // The sheet's background is the theme's, whatever the platform's palette.
        EXPECT_EQ(picture.pixelColor(2, 2), Theme::bg()) << name.toStdString();
        const QString dir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        // The picture is named from the sheet and the appearance, for example
        // sheet-search-dark.png.
        const QString appearance = GetParam() == AppearanceController::Choice::Dark
                                       ? QStringLiteral("dark")
                                       : QStringLiteral("light");
        picture.save(QDir(dir).filePath(QStringLiteral("sheet-%1-%2.png").arg(name, appearance)));
    }
};

TEST_P(SheetPictures, ChannelForm)
{
    ChannelFormSheet sheet(
        *f.state, ChannelFormRequest::createChannel(QStringLiteral("k1"), QStringLiteral("text")));
    sheet.open();
    sheet.nameField()->setText(QStringLiteral("roadmap"));
    // The form sizes its name field to 320 pixels.
    EXPECT_EQ(sheet.nameField()->width(), 320);
    save(sheet, QStringLiteral("channel-form"));
}

TEST_P(SheetPictures, MemberCard)
{
    MemberSheet sheet(*f.state, member(*f.state, QStringLiteral("bob")));
    sheet.open();
    EXPECT_EQ(sheet.width(), 300);
    save(sheet, QStringLiteral("member"));
}

TEST_P(SheetPictures, Search)
{
    SearchSheet sheet(*f.state);
    sheet.open();
    QSignalSpy results(f.state.get(), &AppState::searchResultsChanged);
    sheet.queryField()->setText(QStringLiteral("plan"));
    // Return in the query field starts the search; the grab waits for searchResultsChanged so the
    // results are drawn.
    QTest::keyClick(sheet.queryField(), Qt::Key_Return);
    ASSERT_TRUE(results.wait(5000));
    EXPECT_EQ(sheet.width(), 560);
    save(sheet, QStringLiteral("search"));
}

TEST_P(SheetPictures, WorkspaceSettings)
{
    WorkspaceSettingsView sheet(*f.state);
    sheet.open();
    // The spy exists before selectGroup, so a quick membersLoaded is still caught.
    QSignalSpy loaded(&sheet, &WorkspaceSettingsView::membersLoaded);
    sheet.selectGroup(f.state->groups().first());
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_EQ(sheet.size(), QSize(620, 480));
    save(sheet, QStringLiteral("workspace"));
}

TEST_P(SheetPictures, ChannelAccess)
{
    ChannelAccessSheet sheet(*f.state, f.state->channels().at(1));
    // Opening starts the access load, so the spy has to be made first.
    QSignalSpy loaded(&sheet, &ChannelAccessSheet::loadFinished);
    sheet.open();
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_EQ(sheet.width(), 460);
    save(sheet, QStringLiteral("access"));
}

TEST_P(SheetPictures, QuickSwitcher)
{
    QuickSwitcher sheet(*f.state);
    sheet.open();
    // A one-letter filter leaves several channels in the list for the picture.
    sheet.filterField()->setText(QStringLiteral("o"));
    save(sheet, QStringLiteral("quick-switcher"));
}

TEST_P(SheetPictures, JoinWorkspace)
{
    JoinWorkspaceDialog sheet(*f.state);
    sheet.open();
    // The code is only typed, never submitted, so no join request is sent.
    sheet.codeField()->setText(QStringLiteral("K7QX2MPA9D"));
    save(sheet, QStringLiteral("join"));
}

INSTANTIATE_TEST_SUITE_P(Appearances, SheetPictures,
                         ::testing::Values(AppearanceController::Choice::Dark,
                                           AppearanceController::Choice::Light));

} // namespace
