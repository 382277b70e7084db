// Deleting a channel, a category or a message asks first, naming what is
// lost; edits and deletions that cannot leave (no socket) are said, not lost.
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

const QString kNoServer = QStringLiteral("No server configured");

QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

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
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_FALSE(box->informativeText().isEmpty()) << "says what is lost";
    for (auto *label : box->findChildren<QLabel *>())
        EXPECT_NE(label->textFormat(), Qt::RichText) << label->objectName().toStdString();
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    QAbstractButton *remove = ConfirmDelete::deleteButton(box);
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->text(), button);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel)) << "Return keeps it";
    (confirm ? remove : box->button(QMessageBox::Cancel))->click();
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
        EXPECT_TRUE(QTest::qWaitFor([&] { return state->lastError() == kNoServer; }, 2000))
            << c.button.toStdString();
        state->clearLastError();
    }
}

class MessageActionsOffline : public ::testing::Test {
protected:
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
        menu.reset(pane->messageList()->menuForRow(0));
        ASSERT_TRUE(menu);
    }

    StateFixture f; // its socket never connects
    UpdateChecker updates{QUrl(), QStringLiteral("1.0.0")};
    QWidget window;
    ChatPane *pane = new ChatPane(*f.state, updates);
    std::unique_ptr<QMenu> menu;
};

TEST_F(MessageActionsOffline, DeleteIsRedAsksFirstAndSaysWhenItCannotBeSent)
{
    QAction *remove = actionNamed(menu.get(), QStringLiteral("Delete"));
    ASSERT_TRUE(remove);
    EXPECT_TRUE(SidebarMenu::isDestructive(remove));
    remove->trigger();
    answer(&window, QStringLiteral("Delete this message?"), QStringLiteral("Delete"), true);
    EXPECT_EQ(f.state->lastError(),
              QStringLiteral("The message was not deleted: there is no connection to the server. "
                             "Try again once it is back."));
    EXPECT_EQ(f.state->messages().size(), 1);
}

TEST_F(MessageActionsOffline, AnEditThatCannotBeSentKeepsTheSheetOpenAndSaysWhy)
{
    actionNamed(menu.get(), QStringLiteral("Edit"))->trigger();
    EditMessageSheet *sheet = pane->editSheet();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
    sheet->field()->setPlainText(QStringLiteral("mine, edited"));
    sheet->saveButton()->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(pane->editSheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->field()->toPlainText(), QStringLiteral("mine, edited"));
    EXPECT_TRUE(sheet->errorLabel()->isVisible());
    EXPECT_EQ(sheet->errorLabel()->text(),
              QStringLiteral("The edit was not saved: there is no connection to the server. Try "
                             "again once it is back."));
    sheet->cancelButton()->click();
}

} // namespace
