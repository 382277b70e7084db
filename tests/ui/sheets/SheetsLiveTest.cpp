// The administration sheets against the local server, with two signed-in
// users: what the admin does through the sheets reaches the other user live.
#include "state/LiveFixture.h"

#include "ui/sheets/ChannelAccessSheet.h"
#include "ui/sheets/ChannelFormSheet.h"
#include "ui/sheets/JoinWorkspaceDialog.h"
#include "ui/sheets/WorkspaceSettingsView.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

namespace {

using SheetsLive = LiveFixture;

// Fills a channel form, saves it and waits until it has closed.
void submitForm(AppState &state, const ChannelFormRequest &request, const QString &name)
{
    // The sheet lives on the stack for the duration of the call; Return in the name field submits,
    // and up to 10 seconds are allowed for the server round trip that closes it.
    ChannelFormSheet sheet(state, request);
    QSignalSpy finished(&sheet, &QDialog::finished);
    sheet.open();
    QTest::keyClicks(sheet.nameField(), name);
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    // A failed ASSERT here returns from this helper only, so the caller's next checks report the
    // fault.
    ASSERT_TRUE(finished.wait(10000));
}

TEST_F(SheetsLive, AdminRestrictsAChannelAndTheMemberFollowsLive)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    AppState &s = **alice;

    // A category and a channel in it, named with stray blanks.
    submitForm(s, ChannelFormRequest::createCategory(), QStringLiteral("  Projects "));
    ASSERT_FALSE(s.lastError().has_value()) << s.lastError()->toStdString();
    std::optional<QString> projects;
    for (const ChannelCategory &c : s.currentServer()->categories)
        if (c.name == QLatin1String("Projects"))
            projects = c.id;
    ASSERT_TRUE(projects);
    // The channel goes into the new category, then becomes the current channel with its trailing
    // blank gone.
    submitForm(s, ChannelFormRequest::createChannel(projects, QStringLiteral("text")),
               QStringLiteral("roadmap "));
    ASSERT_TRUE(channelNamed(s, QStringLiteral("roadmap")));
    EXPECT_EQ(s.currentChannel()->name, QStringLiteral("roadmap"));
    EXPECT_EQ(s.currentChannel()->categoryId, projects);
    // bob learns of the channel through the live connection, so his state is polled rather than
    // checked once.
    ASSERT_TRUE(
        eventually([&] { return channelNamed(**bob, QStringLiteral("roadmap")).has_value(); }));

    // A group, made in the workspace settings.
    WorkspaceSettingsView settings(s);
    settings.open();
    QTest::keyClicks(settings.newGroupField(), QStringLiteral("Leads"));
    // Return in the new-group field creates the group; the state holds exactly one group
    // afterwards.
    QTest::keyClick(settings.newGroupField(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return s.groups().size() == 1; }));
    const Group leads = s.groups().first();

    // Restricting the channel to the (empty) group hides it from bob at once.
    {
        // The block scope destroys the access sheet before the settings sheet is used again.
        ChannelAccessSheet access(s, *channelNamed(s, QStringLiteral("roadmap")));
        QSignalSpy loaded(&access, &ChannelAccessSheet::loadFinished);
        access.open();
        ASSERT_TRUE(loaded.wait(5000));
        ASSERT_TRUE(access.groupBox(leads.id));
        // Clicking the Leads box grants access to that group alone, which has no members yet.
        access.groupBox(leads.id)->click();
        QSignalSpy finished(&access, &QDialog::finished);
        QTest::mouseClick(access.saveButton(), Qt::LeftButton);
        ASSERT_TRUE(finished.wait(5000));
        EXPECT_EQ(access.result(), QDialog::Accepted);
    }
    // With only an empty group allowed, the channel drops out of bob's state.
    ASSERT_TRUE(eventually([&] { return !channelNamed(**bob, QStringLiteral("roadmap")); }));

    // Adding bob to the group gives it back to him.
    QSignalSpy membersLoaded(&settings, &WorkspaceSettingsView::membersLoaded);
    // Clicking the group's row selects it and starts loading its members.
    QTest::mouseClick(settings.groupRow(leads.id), Qt::LeftButton);
    ASSERT_TRUE(membersLoaded.wait(5000));
    ASSERT_TRUE(settings.addMemberButton(bob->userId));
    QTest::mouseClick(settings.addMemberButton(bob->userId), Qt::LeftButton);
    // The list holds bob and no one else once the add has been answered.
    ASSERT_TRUE(eventually([&] { return settings.members() == QStringList{bob->userId}; }));
    ASSERT_TRUE(
        eventually([&] { return channelNamed(**bob, QStringLiteral("roadmap")).has_value(); }));

    // And removing him takes it away again.
    ASSERT_TRUE(eventually([&] { return settings.removeButton(bob->userId) != nullptr; }));
    // The remove button exists only once the list has been rebuilt with bob in it, hence the wait
    // above.
    QTest::mouseClick(settings.removeButton(bob->userId), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return settings.members() == QStringList(); }));
    ASSERT_TRUE(eventually([&] { return !channelNamed(**bob, QStringLiteral("roadmap")); }));
}

TEST_F(SheetsLive, AMemberCannotOpenTheAccessListAndSoCannotSaveIt)
{
    // Alice restricts the channel to bob directly through the server, so bob can see it but has no
    // right to its access list.
    const QString secret = createChannel(QStringLiteral("secret"));
    const auto restricted = server.request(
        QStringLiteral("PUT"),
        QStringLiteral("/api/v1/servers/%1/channels/%2/access").arg(workspace, secret),
        QJsonObject{
            {QStringLiteral("principals"),
             QJsonArray{QJsonObject{{QStringLiteral("principal_type"), QStringLiteral("user")},
                                    {QStringLiteral("principal_id"), bobAccount.userId}}}}},
        aliceAccount.accessToken);
    ASSERT_EQ(restricted.status, 204);
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(bob);
    ChannelAccessSheet access(**bob, *channelNamed(**bob, QStringLiteral("secret")));
    QSignalSpy loaded(&access, &ChannelAccessSheet::loadFinished);
    access.open();
    ASSERT_TRUE(loaded.wait(5000));
    // The failed load is flagged on the sheet and also recorded as bob's last error.
    EXPECT_TRUE(access.loadFailed());
    EXPECT_TRUE((*bob)->lastError().has_value());
    EXPECT_FALSE(access.saveButton()->isEnabled());
    // Return would trigger the default button; the wait gives any request time to reach the server
    // before alice reads the list.
    QTest::keyClick(&access, Qt::Key_Return);
    QTest::qWait(100);
    const auto after = server.request(
        QStringLiteral("GET"),
        QStringLiteral("/api/v1/servers/%1/channels/%2/access").arg(workspace, secret), {},
        aliceAccount.accessToken);
    // The list still holds bob's single entry, so Return sent no change.
    EXPECT_EQ(after.data.toArray().size(), 1) << "the restriction is still there";
}

TEST_F(SheetsLive, JoiningByInviteCode)
{
    // carol is registered here and is in no workspace until the join.
    server.registerUser(QStringLiteral("carol"), QStringLiteral("carol@example.com"), kPassword);
    auto carol = signIn(QStringLiteral("carol@example.com"));
    ASSERT_TRUE(carol);
    QCoro::waitFor((*carol)->bootstrap());

    JoinWorkspaceDialog dialog(**carol);
    QSignalSpy attempts(&dialog, &JoinWorkspaceDialog::attemptFinished);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.open();
    // The join button stays off while the code field is empty.
    EXPECT_FALSE(dialog.joinButton()->isEnabled());

    // A bad code: the error is reported and the dialog keeps the text.
    QTest::keyClicks(dialog.codeField(), QStringLiteral("WRONGCODE1"));
    QTest::keyClick(dialog.codeField(), Qt::Key_Return);
    // attemptFinished carries false for the unknown code, and the dialog stays open with the text
    // and an enabled button so the user can correct it.
    ASSERT_TRUE(attempts.wait(5000));
    EXPECT_FALSE(attempts.last().first().toBool());
    EXPECT_EQ((*carol)->lastError(), QStringLiteral("This invite is unknown or has expired"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.codeField()->text(), QStringLiteral("WRONGCODE1"));
    EXPECT_TRUE(dialog.joinButton()->isEnabled());
    EXPECT_EQ(finished.size(), 0);

    // Alice makes a real invite through the server, and its code is read from the response.
    const auto invite = server.request(QStringLiteral("POST"),
                                       QStringLiteral("/api/v1/servers/%1/invites").arg(workspace),
                                       QJsonObject(), aliceAccount.accessToken);
    const QString code = invite.data.toObject().value(QStringLiteral("code")).toString();
    dialog.codeField()->setText(code);
    QTest::mouseClick(dialog.joinButton(), Qt::LeftButton);
    // The button turns off as soon as the request starts.
    EXPECT_FALSE(dialog.joinButton()->isEnabled()) << "no second request while the first runs";
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE((*carol)->currentSummary());
    // Joining makes the invite's workspace carol's current one.
    EXPECT_EQ((*carol)->currentSummary()->id, workspace);
}

} // namespace
