/*
 * Exercises the workspace settings sheet against the scripted HTTP server: selecting a group and
 * the member lists shown for it, refused and accepted membership changes, a failed member load,
 * creating, deleting and renaming groups, fetching again on open, and closing. The fixture loads
 * two groups into state, routes g1's members to bob plus an id that matches no workspace member,
 * and opens one sheet that each test uses. selectLeads and pressAndSettle hold the click-then-wait
 * steps the tests repeat; routes a test adds after SetUp decide what the following requests get.
 */
#include "SheetFixture.h"

#include "ui/ConfirmDelete.h"
#include "ui/sheets/WorkspaceSettingsView.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

const QString kGroupsPath = QStringLiteral("/api/v1/servers/s1/groups");
const QString kMembersPath = QStringLiteral("/api/v1/servers/s1/groups/g1/members");
const QByteArray kGroups =
    R"([{"id":"g1","server_id":"s1","name":"Leads","color":"#F0B232","created_by":"me"},
        {"id":"g2","server_id":"s1","name":"Ops","color":"#5865F2","created_by":"me"}])";

class WorkspaceSettings : public SheetFixture {
protected:
    void SetUp() override
    {
        SheetFixture::SetUp();
        loadGroups(kGroups);
        // Bob and someone who has left the workspace.
        http.route("GET", kMembersPath, FakeHttpResponse::json(200, R"(["bob","left-user"])"));
        sheet = std::make_unique<WorkspaceSettingsView>(*f.state);
        sheet->open();
    }

    void selectLeads()
    {
        QSignalSpy loaded(sheet.get(), &WorkspaceSettingsView::membersLoaded);
        // The members list keeps the server's order, bob first.
        QTest::mouseClick(sheet->groupRow(QStringLiteral("g1")), Qt::LeftButton);
        ASSERT_TRUE(loaded.wait(5000));
        ASSERT_EQ(sheet->members(),
                  (QStringList{QStringLiteral("bob"), QStringLiteral("left-user")}));
    }

    // Presses a button and waits until the state's request has been answered.
    void pressAndSettle(QPushButton *button)
    {
        ASSERT_TRUE(button);
        // The request count rises when a request is sent, not when it is answered, so the 100 ms
        // wait after it lets the answer reach the state and the sheet.
        const qsizetype before = http.requests().size();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return http.requests().size() > before; }));
        QTest::qWait(100);
    }

    std::unique_ptr<WorkspaceSettingsView> sheet;
};

TEST_F(WorkspaceSettings, SelectingAGroupShowsItsMembersAndTheRest)
{
    // Before any group is chosen the sheet shows a hint label instead of a member list.
    EXPECT_TRUE(sheet->findChild<QLabel *>(QStringLiteral("selectGroupHint")));
    selectLeads();
    EXPECT_EQ(sheet->selected()->id, QStringLiteral("g1"));
    // The chosen row carries a dynamic "selected" property of true, and every other row false.
    EXPECT_EQ(sheet->groupRow(QStringLiteral("g1"))->property("selected").toBool(), true);
    EXPECT_EQ(sheet->groupRow(QStringLiteral("g2"))->property("selected").toBool(), false);
    // A member who left is listed by raw id and can still be removed.
    ASSERT_TRUE(sheet->removeButton(QStringLiteral("left-user")));
    // Accessible names use the display name where there is one and the raw id otherwise.
    EXPECT_EQ(sheet->removeButton(QStringLiteral("bob"))->accessibleName(),
              QStringLiteral("Remove Bob Stone"));
    EXPECT_EQ(sheet->removeButton(QStringLiteral("left-user"))->accessibleName(),
              QStringLiteral("Remove left-user"));
    // Everyone else is offered, in workspace order; an empty display name shows the user name.
    EXPECT_FALSE(sheet->addMemberButton(QStringLiteral("bob")));
    EXPECT_EQ(sheet->addMemberButton(QStringLiteral("me"))->text(), QStringLiteral("+ Me Myself"));
    EXPECT_EQ(sheet->addMemberButton(QStringLiteral("ann"))->text(), QStringLiteral("+ ann"));
}

TEST_F(WorkspaceSettings, RefusedMembershipChangesKeepTheListAsItWas)
{
    selectLeads();
    // Both adding and removing are refused with the same 403 error text.
    http.route("POST", kMembersPath,
               FakeHttpResponse::json(403, R"({"error":"Only the group's creator can do this"})"));
    http.route("DELETE", kMembersPath + QStringLiteral("/bob"),
               FakeHttpResponse::json(403, R"({"error":"Only the group's creator can do this"})"));
    // A refused add leaves the list as it was, puts the server's text in lastError and keeps ann
    // on offer.
    pressAndSettle(sheet->addMemberButton(QStringLiteral("ann")));
    EXPECT_EQ(sheet->members(), (QStringList{QStringLiteral("bob"), QStringLiteral("left-user")}));
    EXPECT_EQ(f.state->lastError(), QStringLiteral("Only the group's creator can do this"));
    EXPECT_TRUE(sheet->addMemberButton(QStringLiteral("ann")));
    // Clearing the error lets the next check see only the remove's refusal.
    f.state->clearLastError();
    pressAndSettle(sheet->removeButton(QStringLiteral("bob")));
    EXPECT_EQ(sheet->members(), (QStringList{QStringLiteral("bob"), QStringLiteral("left-user")}));
    EXPECT_TRUE(f.state->lastError().has_value());

    // Accepted changes update the list in place.
    http.route("POST", kMembersPath, FakeHttpResponse::json(204, ""));
    http.route("DELETE", kMembersPath + QStringLiteral("/bob"), FakeHttpResponse::json(204, ""));
    // The add's body carries only the user id.
    pressAndSettle(sheet->addMemberButton(QStringLiteral("ann")));
    EXPECT_EQ(lastBody("POST", kMembersPath), StateFixture::json(R"({"user_id":"ann"})"));
    pressAndSettle(sheet->removeButton(QStringLiteral("bob")));
    // Starting from bob and left-user, adding ann and removing bob gives left-user then ann, so a
    // new member is appended at the end, and bob is offered again.
    EXPECT_EQ(sheet->members(), (QStringList{QStringLiteral("left-user"), QStringLiteral("ann")}));
    EXPECT_TRUE(sheet->addMemberButton(QStringLiteral("bob")));
}

TEST_F(WorkspaceSettings, AFailedMemberLoadIsNotShownAsAnEmptyGroup)
{
    // A 500 on the member load leaves members() without a value, which is not the same as an empty
    // list.
    http.route("GET", kMembersPath, FakeHttpResponse::json(500, R"({"error":"Try again"})"));
    QSignalSpy loaded(sheet.get(), &WorkspaceSettingsView::membersLoaded);
    QTest::mouseClick(sheet->groupRow(QStringLiteral("g1")), Qt::LeftButton);
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_FALSE(sheet->members().has_value());
    // No add buttons appear while no list is loaded.
    EXPECT_FALSE(sheet->addMemberButton(QStringLiteral("ann"))) << "nothing to add to";
    EXPECT_EQ(f.state->lastError(), QStringLiteral("Try again"));
    const auto *status = sheet->findChild<QLabel *>(QStringLiteral("groupMembersStatus"));
    ASSERT_TRUE(status);
    // The sheet says the load failed rather than showing an empty group.
    EXPECT_EQ(status->text(), QStringLiteral("The members of this group could not be loaded."));
}

TEST_F(WorkspaceSettings, AddKeepsARefusedNameAndClearsAnAcceptedOne)
{
    // Each routeOnce scripts the answer to one POST: first a refusal, then a creation.
    http.routeOnce("POST", kGroupsPath,
                   FakeHttpResponse::json(400, R"({"error":"Field \"name\" must not be empty"})"));
    QTest::keyClicks(sheet->newGroupField(), QStringLiteral("  "));
    pressAndSettle(sheet->addButton());
    // The blank name is sent untrimmed, together with the colour the sheet chooses for new groups.
    EXPECT_EQ(lastBody("POST", kGroupsPath),
              StateFixture::json(R"({"name":"  ","color":"#5865F2"})"));
    // After the refusal the field still holds the two blanks, so the user can correct them.
    EXPECT_EQ(sheet->newGroupField()->text(), QStringLiteral("  "));
    EXPECT_TRUE(f.state->lastError().has_value());

    http.routeOnce(
        "POST", kGroupsPath,
        FakeHttpResponse::json(
            201,
            R"({"id":"g3","server_id":"s1","name":"QA","color":"#5865F2","created_by":"me"})"));
    const int loadsBefore = http.count("GET", kGroupsPath);
    sheet->newGroupField()->setText(QStringLiteral("QA"));
    // Return in the field submits; the accepted name clears it, and the group list is fetched
    // exactly once more.
    QTest::keyClick(sheet->newGroupField(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return sheet->newGroupField()->text().isEmpty(); }));
    EXPECT_EQ(http.count("GET", kGroupsPath), loadsBefore + 1)
        << "the list reloads after a creation";
}

TEST_F(WorkspaceSettings, DeletingAGroupAsksFirstReportsARefusalAndClearsTheSelection)
{
    selectLeads();
    const QString path = kGroupsPath + QStringLiteral("/g2");
    // Clicks g2's delete button, checks the confirmation's text, then presses either its delete
    // button or Cancel.
    const auto pressDelete = [&](bool confirm) {
        auto *remove = sheet->groupRow(QStringLiteral("g2"))
                           ->findChild<QPushButton *>(QStringLiteral("deleteGroup"));
        ASSERT_TRUE(remove);
        EXPECT_EQ(remove->accessibleName(), QStringLiteral("Delete group Ops"));
        QTest::mouseClick(remove, Qt::LeftButton);
        auto *alert = sheet->findChild<QMessageBox *>(QStringLiteral("confirmDelete"));
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text(), QStringLiteral("Delete the group “Ops”?"));
        EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("owners and admins only")));
        (confirm ? ConfirmDelete::deleteButton(alert) : alert->button(QMessageBox::Cancel))
            ->click();
    };
    // Cancelling sends no DELETE and leaves the current selection in place.
    pressDelete(false);
    QTest::qWait(50);
    EXPECT_EQ(http.count("DELETE", path), 0);
    EXPECT_TRUE(sheet->selected().has_value());

    // The refusal is answered once; its text reaches lastError.
    http.routeOnce("DELETE", path, FakeHttpResponse::json(403, R"({"error":"Not yours"})"));
    pressDelete(true);
    ASSERT_TRUE(eventually([&] { return f.state->lastError().has_value(); }));
    EXPECT_EQ(f.state->lastError(), QStringLiteral("Not yours")) << "a refusal is said";
    f.state->clearLastError();

    http.route("DELETE", path, FakeHttpResponse::json(204, ""));
    pressDelete(true);
    // The count reaches 2 because the refused DELETE counts too; after the accepted one the
    // selection is cleared even though g1, not g2, was selected.
    ASSERT_TRUE(eventually([&] { return http.count("DELETE", path) == 2; }));
    ASSERT_TRUE(eventually([&] { return !sheet->selected().has_value(); }));
    EXPECT_FALSE(f.state->lastError().has_value());
}

TEST_F(WorkspaceSettings, OpeningFetchesTheGroupsAgain)
{
    // The groups route now returns only g3, so a newly opened sheet shows g3 and no longer g1.
    http.route(
        "GET", kGroupsPath,
        FakeHttpResponse::json(
            200,
            R"([{"id":"g3","server_id":"s1","name":"New","color":"#5865F2","created_by":"bob"}])"));
    WorkspaceSettingsView again(*f.state);
    again.open();
    ASSERT_TRUE(eventually([&] { return again.groupRow(QStringLiteral("g3")) != nullptr; }));
    EXPECT_FALSE(again.groupRow(QStringLiteral("g1")));
}

TEST_F(WorkspaceSettings, ARenameBeingTypedSurvivesMemberChanges)
{
    selectLeads();
    // The rename button swaps the name label for an editable field.
    QTest::mouseClick(sheet->renameButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->renameField());
    sheet->renameField()->setText(QStringLiteral("Team le"));
    // The window has to be active for hasFocus to become true, so the test waits for that before
    // setting focus.
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    sheet->renameField()->setFocus();

    // Someone's presence, then a display name: the typed name, and the focus, stay.
    f.state->handle(QStringLiteral("presence"),
                    StateFixture::json(R"({"user_id":"bob","status":"online"})"));
    ServerDetail detail = *f.state->currentServer();
    // members[1] is bob in kDetail's order; renaming him and setting the server again rebuilds the
    // member rows.
    detail.members[1].displayName = QStringLiteral("Robert");
    f.state->setServerForTesting(f.state->currentSummary(), detail);
    // processEvents delivers the queued updates before the checks run.
    QCoreApplication::processEvents();
    ASSERT_TRUE(sheet->renameField());
    EXPECT_EQ(sheet->renameField()->text(), QStringLiteral("Team le"));
    // The typed text and the focus survive both updates, while bob's row shows the new name.
    EXPECT_TRUE(sheet->renameField()->hasFocus());
    EXPECT_EQ(sheet->removeButton(QStringLiteral("bob"))->accessibleName(),
              QStringLiteral("Remove Robert"));
}

TEST_F(WorkspaceSettings, RenameSendsTheTrimmedNameAndKeepsItWhenRefused)
{
    selectLeads();
    const QString path = kGroupsPath + QStringLiteral("/g1");
    http.routeOnce("PATCH", path, FakeHttpResponse::json(403, R"({"error":"No"})"));
    QTest::mouseClick(sheet->renameButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->renameField());
    // The field opens with the group's current name.
    EXPECT_EQ(sheet->renameField()->text(), QStringLiteral("Leads"));
    sheet->renameField()->setText(QStringLiteral("   "));
    // A name made only of blanks turns the save button off.
    EXPECT_FALSE(sheet->renameSaveButton()->isEnabled());
    sheet->renameField()->setText(QStringLiteral(" Team leads "));
    // The PATCH carries the trimmed "Team leads" while the field keeps the blanks; after the
    // refusal the rename stays open for another try.
    QTest::keyClick(sheet->renameField(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return f.state->lastError().has_value(); }));
    // The short wait lets the sheet finish handling the refusal before its field is checked.
    QTest::qWait(50);
    EXPECT_EQ(lastBody("PATCH", path), StateFixture::json(R"({"name":"Team leads"})"));
    ASSERT_TRUE(sheet->renameField()) << "still renaming after a refusal";
    EXPECT_EQ(sheet->renameField()->text(), QStringLiteral(" Team leads "));

    http.routeOnce(
        "PATCH", path,
        FakeHttpResponse::json(
            200,
            R"({"id":"g1","server_id":"s1","name":"Team leads","color":"#F0B232","created_by":"me"})"));
    // After the rename is accepted the group list is fetched again, so that route returns the new
    // name too.
    http.route(
        "GET", kGroupsPath,
        FakeHttpResponse::json(
            200,
            R"([{"id":"g1","server_id":"s1","name":"Team leads","color":"#F0B232","created_by":"me"}])"));
    QTest::mouseClick(sheet->renameSaveButton(), Qt::LeftButton);
    // The rename button coming back shows that the rename has ended; the selection and its label
    // then show the new name.
    ASSERT_TRUE(eventually([&] { return sheet->renameButton() != nullptr; }));
    EXPECT_EQ(sheet->selected()->name, QStringLiteral("Team leads"));
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("selectedGroupName"))->text(),
              QStringLiteral("Team leads"));

    // Escape in the field ends the rename, not the sheet.
    QTest::mouseClick(sheet->renameButton(), Qt::LeftButton);
    // Escape goes to the field first: it ends the rename while the sheet stays open.
    QTest::keyClick(sheet->renameField(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->renameField());
}

TEST_F(WorkspaceSettings, DoneAndEscapeClose)
{
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    // Done finishes the sheet; reopening it lets Escape finish it a second time, giving a count of
    // 2.
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    EXPECT_EQ(finished.size(), 1);
    sheet->open();
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_EQ(finished.size(), 2);
    EXPECT_FALSE(sheet->isVisible());
}

} // namespace
