// Deleting a channel, a category or a message asks first, naming what is
// lost; edits and deletions made without a socket show at once and wait.
#include "SidebarFixture.h"

#include "app/UpdateChecker.h"
#include "state/StateFixture.h"
#include "ui/ConfirmDelete.h"
#include "ui/chat/ChatPane.h"
#include "ui/chat/EditMessageSheet.h"
#include "ui/chat/MessageListView.h"
#include "ui/sidebar/SidebarMenu.h"
#include "ui/sidebar/SidebarSection.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The error the state reports when a deletion is sent with no server configured; seeing it proves
// that the red button really sent the request.
const QString kNoServer = QStringLiteral("No server configured");

// Searches only the menu's own items, not its submenus, and returns the first exact text match or
// null.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Returns the first visible message box named confirmDelete under the window, or null. Hidden
// boxes, such as ones already answered, are skipped.
QMessageBox *openConfirmation(QWidget *window)
{
    for (auto *box : window->findChildren<QMessageBox *>(QStringLiteral("confirmDelete")))
        if (box->isVisible())
            return box;
    return nullptr;
}

// Checks the alert's texts and buttons, then presses Cancel or the red button.
void answer(QWidget *window, const QString &title, const QString &button, bool confirm)
{
    QMessageBox *box = openConfirmation(window);
    ASSERT_TRUE(box) << title.toStdString();
    EXPECT_EQ(box->text(), title);
    // The titles contain names other people typed, so they must be shown as plain text; every
    // label in the box is checked below so that no part of it renders markup.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_FALSE(box->informativeText().isEmpty()) << "says what is lost";
    for (auto *label : box->findChildren<QLabel *>())
        EXPECT_NE(label->textFormat(), Qt::RichText) << label->objectName().toStdString();
    // Window-modal: the box blocks only the window it belongs to.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    QAbstractButton *remove = ConfirmDelete::deleteButton(box);
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->text(), button);
    // Cancel is the default button, so pressing Return keeps the item.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel)) << "Return keeps it";
    (confirm ? remove : box->button(QMessageBox::Cancel))->click();
    // Waits until no visible box is left, so the next trigger opens a fresh one and answer finds
    // that one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !openConfirmation(window); }, 2000));
}

class ConfirmInSidebar : public SidebarFixture {};

TEST_F(ConfirmInSidebar, ChannelAndCategoryDeletionsAskFirstWithTheirNamesAsText)
{
    // Names from other people are shown as typed, never as markup.
    setWorkspace(QStringLiteral("owner"),
                 {channel("c1", QStringLiteral("<b>ops</b>"), 0, QStringLiteral("k"))},
                 {category("k", QStringLiteral("<img src=x>"), 0)});
    makeSidebar();
    // Picks the category's options button by its accessible name; if several buttons match, the
    // last one is used.
    QToolButton *categoryMenu = nullptr;
    for (auto *button : sidebar->section(QStringLiteral("k"))->findChildren<QToolButton *>())
        if (button->accessibleName() == QStringLiteral("Category options"))
            categoryMenu = button;
    ASSERT_TRUE(categoryMenu);
    ASSERT_TRUE(row(QStringLiteral("<b>ops</b>"))->menuButton());

    struct Case {
        QAction *action;
        QString title;
        QString button;
    };
    const QList<Case> cases = {
        {actionNamed(row(QStringLiteral("<b>ops</b>"))->menuButton()->menu(),
                     QStringLiteral("Delete channel")),
         QStringLiteral("Delete the channel “<b>ops</b>”?"), QStringLiteral("Delete channel")},
        {actionNamed(categoryMenu->menu(), QStringLiteral("Delete category")),
         QStringLiteral("Delete the category “<img src=x>”?"), QStringLiteral("Delete category")},
    };
    // Each case runs twice, first answering Cancel, which must send nothing, then pressing the red
    // button.
    for (const Case &c : cases) {
        ASSERT_TRUE(c.action) << c.button.toStdString();
        EXPECT_TRUE(SidebarMenu::isDestructive(c.action));
        c.action->trigger();
        answer(sidebar.get(), c.title, c.button, false);
        EXPECT_FALSE(state->lastError().has_value()) << "Cancel sends nothing";
        // Pressing the red button sends the deletion; without a server its
        // failure is what shows that it was tried, and it is reported.
        c.action->trigger();
        answer(sidebar.get(), c.title, c.button, true);
        // The deletion fails asynchronously, so the test waits up to 2 s for the no-server error.
        EXPECT_TRUE(QTest::qWaitFor([&] { return state->lastError() == kNoServer; }, 2000))
            << c.button.toStdString();
        // Cleared so that the next case's Cancel check starts with no error.
        state->clearLastError();
    }
}

class MessageActionsOffline : public ::testing::Test {
protected:
    // Shows a ChatPane over a state with one channel and one message written by "me", then takes
    // the context menu of that message's row.
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(pane);
        window.resize(900, 640);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const Channel general = StateFixture::channel(QStringLiteral("c1"), QStringLiteral("g"));
        f.state->setContentsForTesting(
            {general}, general,
            {StateFixture::message(QStringLiteral("m1"), QStringLiteral("c1"),
                                   StateFixture::author(QStringLiteral("me"), QStringLiteral("me")),
                                   QStringLiteral("<p>mine</p>"),
                                   QStringLiteral("2026-01-01T10:00:00Z"))});
        // The menu returned for row 0 is owned from here on by the unique_ptr.
        menu.reset(pane->messageList()->menuForRow(0));
        ASSERT_TRUE(menu);
    }

    StateFixture f; // its socket never connects
    UpdateChecker updates{QUrl(), QStringLiteral("1.0.0")};
    QWidget window;
    // Created without a parent; adding it to the window's layout in SetUp makes the window its
    // parent, so the window deletes it.
    ChatPane *pane = new ChatPane(*f.state, updates);
    std::unique_ptr<QMenu> menu;
};

TEST_F(MessageActionsOffline, DeleteIsRedAsksFirstAndWaitsForTheConnection)
{
    QAction *remove = actionNamed(menu.get(), QStringLiteral("Delete"));
    ASSERT_TRUE(remove);
    EXPECT_TRUE(SidebarMenu::isDestructive(remove));
    remove->trigger();
    answer(&window, QStringLiteral("Delete this message?"), QStringLiteral("Delete"), true);
    // Gone at once, as the user asked; it is sent once the socket is back.
    EXPECT_FALSE(f.state->lastError().has_value());
    // With no socket, the message disappears from the list at once and a queued change for m1
    // waits to be sent.
    EXPECT_TRUE(f.state->messages().isEmpty());
    EXPECT_TRUE(f.state->hasQueuedChange(QStringLiteral("m1")));
}

TEST_F(MessageActionsOffline, AnEditWithoutConnectionClosesTheSheetAndShowsTheNewText)
{
    actionNamed(menu.get(), QStringLiteral("Edit"))->trigger();
    EditMessageSheet *sheet = pane->editSheet();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
    sheet->field()->setPlainText(QStringLiteral("mine, edited"));
    sheet->saveButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pane->editSheet(); }, 2000));
    ASSERT_EQ(f.state->messages().size(), 1);
    // The plain text typed into the sheet is stored wrapped in a paragraph, like the original
    // content.
    EXPECT_EQ(f.state->messages().first().content, QStringLiteral("<p>mine, edited</p>"));
    EXPECT_TRUE(f.state->hasQueuedChange(QStringLiteral("m1")));
}

TEST_F(MessageActionsOffline, AnEditTooLongToSendKeepsTheSheetOpenAndSaysWhy)
{
    actionNamed(menu.get(), QStringLiteral("Edit"))->trigger();
    EditMessageSheet *sheet = pane->editSheet();
    ASSERT_TRUE(sheet);
    // A text exactly kMaxMessageLength characters long is refused, and the sheet stays open with
    // its text kept.
    const QString tooLong(AppState::kMaxMessageLength, QLatin1Char('x'));
    sheet->field()->setPlainText(tooLong);
    sheet->saveButton()->click();
    // Lets any deferred close run before the sheet is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(pane->editSheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->field()->toPlainText(), tooLong);
    EXPECT_TRUE(sheet->errorLabel()->isVisible());
    EXPECT_TRUE(
        sheet->errorLabel()->text().startsWith(QStringLiteral("This message is too long to send")))
        << sheet->errorLabel()->text().toStdString();
    // The stored message keeps its old content.
    EXPECT_EQ(f.state->messages().first().content, QStringLiteral("<p>mine</p>"));
    sheet->cancelButton()->click();
}

} // namespace
