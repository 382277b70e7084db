/*
 * Exercises ChannelFormSheet against the fixture's app state and fake HTTP server. The title is
 * chosen from the request's mode and channel type. Save is enabled only while the trimmed name is
 * non-blank. A save sends exactly one request and keeps the sheet open until the server answers;
 * success finishes it Accepted, and failure also finishes it and puts the server's error text into
 * lastError. Cancel and Escape reject at once without touching the server.
 */
#include "SheetFixture.h"

#include "ui/sheets/ChannelFormSheet.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

using ChannelForm = SheetFixture;

// The title depends on the mode and, for channels, on the type. A createChannel with no category
// still reads "Create voice channel", so the category never enters the title.
TEST_F(ChannelForm, TitlesFollowTheRequest)
{
    const ChannelCategory category{QStringLiteral("k1"), QStringLiteral("s1"),
                                   QStringLiteral("Text Channels"), 0};
    const QList<std::pair<ChannelFormRequest, QString>> cases = {
        {ChannelFormRequest::createChannel(QStringLiteral("k1"), QStringLiteral("text")),
         QStringLiteral("Create text channel")},
        {ChannelFormRequest::createChannel(std::nullopt, QStringLiteral("voice")),
         QStringLiteral("Create voice channel")},
        {ChannelFormRequest::renameCategory(category), QStringLiteral("Rename category")},
        {ChannelFormRequest::createCategory(), QStringLiteral("Create category")},
    };
    for (const auto &[request, title] : cases)
        EXPECT_EQ(ChannelFormSheet::title(request), title);
    // Two requests built the same way still compare unequal by id, so the id is not derived from
    // the request's content.
    EXPECT_NE(ChannelFormRequest::createCategory().id, ChannelFormRequest::createCategory().id)
        << "every request opens its own sheet";
}

TEST_F(ChannelForm, BlankNamesKeepSaveDisabledInEveryMode)
{
    const ChannelCategory category{QStringLiteral("k1"), QStringLiteral("s1"),
                                   QStringLiteral("Text Channels"), 0};
    // Each mode is checked with a fresh sheet. Only renameCategory fills the field with the
    // category's current name, so only that mode starts with Save enabled.
    for (const ChannelFormRequest &request :
         {ChannelFormRequest::createChannel(std::nullopt, QStringLiteral("text")),
          ChannelFormRequest::renameCategory(category), ChannelFormRequest::createCategory()}) {
        ChannelFormSheet sheet(*f.state, request);
        const bool renaming = request.mode == ChannelFormRequest::Mode::renameCategory;
        EXPECT_EQ(sheet.nameField()->text(),
                  renaming ? QStringLiteral("Text Channels") : QString());
        EXPECT_EQ(sheet.saveButton()->isEnabled(), renaming) << "filled at once only for renaming";
        // Spaces and a tab count as blank once trimmed, so Save turns off again.
        sheet.nameField()->setText(QStringLiteral(" \t  "));
        EXPECT_FALSE(sheet.saveButton()->isEnabled());
        // Return reaches the default button's action even while it is disabled.
        QTest::keyClick(sheet.nameField(), Qt::Key_Return);
        // " x " keeps one visible character after trimming, which is enough to enable Save.
        sheet.nameField()->setText(QStringLiteral(" x "));
        EXPECT_TRUE(sheet.saveButton()->isEnabled());
    }
    // No mode sent anything, not even for the Return pressed while Save was disabled on a blank
    // name.
    EXPECT_TRUE(http.requests().isEmpty());
}

TEST_F(ChannelForm, SavesTheTrimmedNameOnceAndClosesAfterTheAnswer)
{
    // routeOnce with a held response keeps the request pending until release() at 73, so the test
    // can inspect the sheet while the save is in flight.
    http.routeOnce("POST", QStringLiteral("/api/v1/servers/s1/channels"), FakeHttpResponse::held());
    ChannelFormSheet sheet(
        *f.state, ChannelFormRequest::createChannel(QStringLiteral("k1"), QStringLiteral("voice")));
    QSignalSpy finished(&sheet, &QDialog::finished);
    sheet.open();
    // The typed "  standup \t" is trimmed to "standup", as the body checked at 70 shows.
    QTest::keyClicks(sheet.nameField(), QStringLiteral("  standup \t"));
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    // eventually polls until the fake server is holding the one POST.
    ASSERT_TRUE(eventually([&] { return http.heldCount() == 1; }));
    // In flight: Save is off, and neither a click nor Return sends again.
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    // The short wait gives a second send, if there were one, time to arrive before the count is
    // checked.
    QTest::qWait(50);
    EXPECT_EQ(http.count("POST", QStringLiteral("/api/v1/servers/s1/channels")), 1);
    EXPECT_TRUE(sheet.isVisible()) << "open until the server answers";
    // The body carries the trimmed name, the type from the request and the category key "k1" as
    // category_id.
    EXPECT_EQ(lastBody("POST", QStringLiteral("/api/v1/servers/s1/channels")),
              StateFixture::json(R"({"name":"standup","type":"voice","category_id":"k1"})"));

    // Only this 200 answer lets the sheet finish, and it finishes Accepted and hidden.
    http.release(FakeHttpResponse::json(
        200,
        R"({"id":"v9","server_id":"s1","name":"standup","type":"voice","position":3,"position_in_category":3})"));
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(ChannelForm, FailureAlsoClosesAndReachesLastError)
{
    // route, unlike routeOnce, answers every matching PATCH with this 403 and its error text.
    http.route("PATCH", QStringLiteral("/api/v1/servers/s1/categories/k1"),
               FakeHttpResponse::json(403, R"({"error":"Only owners and admins can do this"})"));
    const ChannelCategory category{QStringLiteral("k1"), QStringLiteral("s1"),
                                   QStringLiteral("Text Channels"), 0};
    ChannelFormSheet sheet(*f.state, ChannelFormRequest::renameCategory(category));
    QSignalSpy finished(&sheet, &QDialog::finished);
    sheet.open();
    // The prefilled "Text Channels" is replaced, and " Chat " is sent trimmed as "Chat".
    sheet.nameField()->setText(QStringLiteral(" Chat "));
    // Return in the name field submits, just as the Save button does.
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    // The sheet finishes even though the server refused.
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
    EXPECT_EQ(lastBody("PATCH", QStringLiteral("/api/v1/servers/s1/categories/k1")),
              StateFixture::json(R"({"name":"Chat"})"));
    // The server's error string is passed through unchanged to AppState::lastError.
    EXPECT_EQ(f.state->lastError(), QStringLiteral("Only owners and admins can do this"));
}

TEST_F(ChannelForm, CancelAndEscapeCloseAtOnceWithoutARequest)
{
    // Runs once with the Cancel button and once with Escape, and each run uses its own sheet.
    for (const bool escape : {false, true}) {
        ChannelFormSheet sheet(*f.state, ChannelFormRequest::createCategory());
        QSignalSpy finished(&sheet, &QDialog::finished);
        sheet.open();
        sheet.nameField()->setText(QStringLiteral("Projects"));
        if (escape)
            QTest::keyClick(sheet.nameField(), Qt::Key_Escape);
        else
            QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
        // Finished is counted straight after the input, with no waiting, because closing does not
        // depend on the network.
        EXPECT_EQ(finished.size(), 1);
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
    }
    // A name was typed in both runs, yet no request went out.
    EXPECT_TRUE(http.requests().isEmpty());
}

} // namespace
