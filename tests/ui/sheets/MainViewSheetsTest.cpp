// The layout presents each sheet while its request field is set and clears
// the field when the sheet closes; Ctrl+K, Ctrl+Shift+F and the rail's plus
// menu ask for the quick switcher, the search and the invite-code dialog.
#include "app/UpdateChecker.h"
#include "core/AuthStore.h"
#include "state/AppState.h"
#include "text/ComposerBar.h"
#include "text/ComposerController.h"
#include "text/ComposerTextView.h"
#include "text/RichComposerView.h"
#include "ui/MainView.h"
#include "ui/chat/ChatPane.h"
#include "ui/rail/RailButton.h"
#include "ui/rail/WorkspaceRail.h"
#include "ui/sheets/ChannelAccessSheet.h"
#include "ui/sheets/ChannelFormSheet.h"
#include "ui/sheets/JoinWorkspaceDialog.h"
#include "ui/sheets/MemberSheet.h"
#include "ui/sheets/QuickSwitcher.h"
#include "ui/sheets/SearchSheet.h"
#include "ui/sheets/SettingsView.h"
#include "ui/sheets/WorkspaceSettingsView.h"

#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Every test drives one MainView built on a fresh AuthStore.
class LayoutSheets : public ::testing::Test {
protected:
    AuthStore auth;
    // The view is declared after auth because members are initialised in declaration order and the
    // view takes &auth.
    MainView view{&auth, new UpdateChecker};
};

// Sets a request field, then checks that the presented dialog is of type Sheet, visible and
// window-modal. Escape on the dialog must then clear both the field and presentedSheet.
template <class Sheet>
void expectPresentedThenCleared(MainView &view, const std::function<void()> &request,
                                const std::function<bool()> &isSet)
{
    request();
    ASSERT_TRUE(isSet());
    QDialog *sheet = view.presentedSheet();
    ASSERT_TRUE(sheet);
    // qobject_cast yields null for a dialog of another type, and a failure prints the actual
    // class.
    EXPECT_TRUE(qobject_cast<Sheet *>(sheet)) << sheet->metaObject()->className();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Escape rejects the dialog; the view has to react by resetting its request field.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(isSet()) << Sheet::staticMetaObject.className();
    EXPECT_FALSE(view.presentedSheet());
}

TEST_F(LayoutSheets, EachRequestFieldPresentsItsSheet)
{
    expectPresentedThenCleared<SettingsView>(
        view, [&] { view.setShowSettings(true); }, [&] { return view.showSettings(); });
    expectPresentedThenCleared<WorkspaceSettingsView>(
        view, [&] { view.setShowWorkspace(true); }, [&] { return view.showWorkspace(); });
    expectPresentedThenCleared<SearchSheet>(
        view, [&] { view.setShowSearch(true); }, [&] { return view.showSearch(); });
    // Optional request fields count as set while they hold a value.
    expectPresentedThenCleared<ChannelFormSheet>(
        view, [&] { view.setChannelForm(ChannelFormRequest::createCategory()); },
        [&] { return view.channelForm().has_value(); });
    // A channel with only an id and a name is enough to present the access sheet.
    Channel channel;
    channel.id = QStringLiteral("c1");
    channel.name = QStringLiteral("general");
    expectPresentedThenCleared<ChannelAccessSheet>(
        view, [&] { view.setAccessChannel(channel); },
        [&] { return view.accessChannel().has_value(); });
    Member member;
    member.userId = QStringLiteral("u1");
    member.username = QStringLiteral("bob");
    expectPresentedThenCleared<MemberSheet>(
        view, [&] { view.setSelectedMember(member); },
        [&] { return view.selectedMember().has_value(); });
    expectPresentedThenCleared<QuickSwitcher>(
        view, [&] { view.setShowQuickSwitcher(true); }, [&] { return view.showQuickSwitcher(); });
    expectPresentedThenCleared<JoinWorkspaceDialog>(
        view, [&] { view.setShowJoinWorkspace(true); }, [&] { return view.showJoinWorkspace(); });
}

TEST_F(LayoutSheets, ANewRequestReplacesTheSheetOfAnOlderOne)
{
    view.setChannelForm(ChannelFormRequest::createCategory());
    // QPointer turns null if the first dialog is deleted, so the comparison at 349 stays valid
    // either way.
    QPointer<QDialog> first = view.presentedSheet();
    view.setChannelForm(ChannelFormRequest::createChannel(std::nullopt, QStringLiteral("voice")));
    ASSERT_TRUE(view.presentedSheet());
    EXPECT_NE(view.presentedSheet(), first.data());
    // The replacement dialog takes its title from the newer request, as ChannelFormSheet::title
    // does.
    EXPECT_EQ(view.presentedSheet()->windowTitle(), QStringLiteral("Create voice channel"));
    // Closing the older sheet must not reset the field that the newer request has just set.
    EXPECT_TRUE(view.channelForm().has_value()) << "the newer request stays";
}

TEST_F(LayoutSheets, ShortcutsAndTheRailMenuAskForTheirSheets)
{
    // Each key sequence is paired with the field its shortcut should set.
    const QList<std::pair<QKeySequence, std::function<bool()>>> shortcuts = {
        {QKeySequence(Qt::CTRL | Qt::Key_K), [&] { return view.showQuickSwitcher(); }},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), [&] { return view.showSearch(); }},
    };
    for (const auto &[keys, isShown] : shortcuts) {
        QShortcut *shortcut = nullptr;
        // Finds the view's QShortcut with the matching key; if several match, the last one wins.
        for (QShortcut *s : view.findChildren<QShortcut *>())
            if (s->key() == keys)
                shortcut = s;
        ASSERT_TRUE(shortcut) << keys.toString().toStdString();
        // Emitting activated directly avoids depending on keyboard focus or real key events.
        emit shortcut->activated();
        EXPECT_TRUE(isShown()) << keys.toString().toStdString();
        // Rejecting closes the sheet, so the next shortcut starts with nothing presented.
        view.presentedSheet()->reject();
    }

    // The rail's plus menu is expected to hold exactly two actions, in this order.
    QMenu *menu = view.rail()->createMenu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("Create workspace"));
    EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("Join with invite code"));
    menu->actions().at(1)->trigger();
    EXPECT_TRUE(view.showJoinWorkspace());
    EXPECT_TRUE(qobject_cast<JoinWorkspaceDialog *>(view.presentedSheet()));
    view.presentedSheet()->reject();
    // Create workspace is checked only through its request field.
    menu->actions().at(0)->trigger();
    EXPECT_TRUE(view.showCreateWorkspace());
}

} // namespace

TEST_F(LayoutSheets, ChoosingInTheQuickSwitcherPutsTheKeyboardInTheComposer)
{
    Channel general;
    general.id = QStringLiteral("c1");
    general.name = QStringLiteral("general");
    general.type = QStringLiteral("text");
    Channel random = general;
    random.id = QStringLiteral("c2");
    random.name = QStringLiteral("random");
    // Two text channels are loaded, with general current.
    view.state()->setContentsForTesting({general, random}, general, {});
    view.resize(1000, 700);
    view.show();
    // The focus checks below only mean something in the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto *pane = qobject_cast<ChatPane *>(view.chatColumn());
    ASSERT_TRUE(pane);
    // The composer's editor inside the chat pane is the widget expected to receive focus.
    QWidget *editor = pane->composer()->composerView()->editor();

    // Closing the switcher without a choice leaves the keyboard where it was.
    view.setShowQuickSwitcher(true);
    QTest::keyClick(view.presentedSheet(), Qt::Key_Escape);
    // After the modal sheet closes, the window is activated again so focus reflects the view's own
    // choice.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    EXPECT_FALSE(editor->hasFocus());

    view.setShowQuickSwitcher(true);
    auto *switcher = qobject_cast<QuickSwitcher *>(view.presentedSheet());
    ASSERT_TRUE(switcher);
    // "rand" leaves random as the match, and Return picks it, switching the channel and closing
    // the switcher.
    QTest::keyClicks(switcher->filterField(), QStringLiteral("rand"));
    QTest::keyClick(switcher->filterField(), Qt::Key_Return);
    EXPECT_FALSE(view.presentedSheet());
    ASSERT_TRUE(view.state()->currentChannel());
    EXPECT_EQ(view.state()->currentChannel()->id, random.id);
    // The window manager gives the window back its keyboard; the composer has it.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Focus moves to the editor asynchronously, so qWaitFor polls for up to 5000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, 5000));
}
