/*
 * Tests the local copy rows inside SettingsView against a real LocalStore file kept in the
 * fixture's folder. With a copy present, the rows show where the copy lives and how large it is.
 * Choosing a limit changes AppState at once and writes the localCopyLimitMB user setting, which
 * storedLimitBytes reads back for the next start. Clearing empties the cached messages and servers
 * but leaves the outbox. Without a copy, every control is disabled. The tests also check that tall
 * media rows scroll rather than squash, and how stored limits are parsed.
 */
#include "state/LocalCopyFixture.h"

#include "store/LocalStore.h"
#include "ui/sheets/LocalCopyRows.h"
#include "ui/sheets/SettingsView.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// Opens the native user-scope settings store that LocalCopyRows reads from, so the tests can write
// and remove the limit key directly.
QSettings userSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvalen"),
                     QStringLiteral("Corvalen"));
}

// The stored value is in megabytes. "500" reads back as 500 × 1024 × 1024 = 524288000 bytes (see
// 243).
const QString kLimitKey = QStringLiteral("localCopyLimitMB");

class LocalCopySettings : public LocalCopyFixture {
protected:
    // User settings outlive the process, so the key is removed after each test. Otherwise a limit
    // chosen here would become the default picked up by the next test.
    void TearDown() override { userSettings().remove(kLimitKey); }
};

// Alice has read general; the sheet says where the copy is and how big it is,
// a smaller limit applies at once and is kept for the next start, and
// clearing forgets what was seen but not the message still waiting to go.
TEST_F(LocalCopySettings, LimitAndClearingApplyToTheOpenCopy)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    // Swaps in an AppState that has a local copy; the fixture's default state has none (see 205).
    alice->state = stateWithCopy(*alice);
    AppState &state = **alice;
    // Bootstrap must finish before there is a current channel to send into.
    QCoro::waitFor(state.bootstrap());
    ASSERT_TRUE(state.currentChannel());
    const QString general = state.currentChannel()->id;
    // Sending one message over the socket gives the copy something seen to clear later.
    state.ws().send(QStringLiteral("message.send"),
                    QJsonObject{{"channel_id", general}, {"content", "<p>kept</p>"}});
    ASSERT_TRUE(eventually([&] { return state.messages().size() == 1; }));

    // The store path is derived from the folder, the session's server URL and the user id, which
    // makes it the same file the open state uses.
    const QString store = LocalStore::pathFor(folder.path(), alice->auth.session()->serverURL,
                                              alice->auth.session()->userId);
    {
        // This reader is scoped to the block, so it is released before the sheet works on the same
        // file.
        auto reader = LocalStore::open(store);
        ASSERT_TRUE(reader);
        // Queues an unsent entry with nonce "n-1" scoped to general. The checks at 197–198 expect
        // it to survive clearing.
        ASSERT_TRUE((*reader)->addOutgoing(OutboxEntry{0,
                                                       QStringLiteral("n-1"),
                                                       QStringLiteral("message"),
                                                       LocalStore::channelScope(general),
                                                       "{}",
                                                       {}}));
    }

    SettingsView sheet(alice->auth, state);
    LocalCopyRows *rows = sheet.localCopyRows();
    ASSERT_TRUE(rows);
    // The about label shows the folder with native separators, so the comparison converts the path
    // the same way.
    EXPECT_TRUE(rows->findChild<QLabel *>(QStringLiteral("localCopyAbout"))
                    ->text()
                    .contains(QDir::toNativeSeparators(folder.path())));
    EXPECT_TRUE(rows->clearButton()->isEnabled());
    // With no stored key (TearDown removed it), the picker starts at LocalStore::kDefaultMaxBytes.
    // Its item data is in bytes.
    EXPECT_EQ(rows->limitPicker()->currentData().toLongLong(), LocalStore::kDefaultMaxBytes);
    EXPECT_TRUE(rows->usage()->isVisibleTo(&sheet));

    // 100 MiB is 104857600 bytes. findData returns -1 when no item has that value, hence the
    // ASSERT.
    const int hundred = rows->limitPicker()->findData(qint64(100) * 1024 * 1024);
    ASSERT_GE(hundred, 0);
    rows->limitPicker()->setCurrentIndex(hundred);
    // setCurrentIndex does not emit activated, because Qt emits it only for user choices. The test
    // emits it itself to reach the rows' handler.
    emit rows->limitPicker()->activated(hundred);
    EXPECT_EQ(state.localCopyLimit(), qint64(100) * 1024 * 1024);
    EXPECT_EQ(LocalCopyRows::storedLimitBytes(), qint64(100) * 1024 * 1024);

    // Clearing replaces the usage text with a message that starts "Local copy cleared.".
    QTest::mouseClick(rows->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(rows->usage()->text().startsWith(QStringLiteral("Local copy cleared.")));
    // A fresh reader sees what clearing left on disk.
    auto reader = LocalStore::open(store);
    ASSERT_TRUE(reader);
    EXPECT_TRUE((*reader)->channelMessages(general).isEmpty());
    EXPECT_TRUE((*reader)->servers().isEmpty());
    ASSERT_EQ((*reader)->outbox().size(), 1) << "an unsent message is never cleared away";
    EXPECT_EQ((*reader)->outbox().first().nonce, QStringLiteral("n-1"));
}

TEST_F(LocalCopySettings, WithoutACopyTheSheetSaysSoAndOffersNothing)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    // The fixture's default state keeps no local copy.
    ASSERT_FALSE((*alice)->hasLocalCopy());
    SettingsView sheet(alice->auth, **alice);
    LocalCopyRows *rows = sheet.localCopyRows();
    EXPECT_EQ(rows->findChild<QLabel *>(QStringLiteral("localCopyAbout"))->text(),
              QStringLiteral("No local copy is kept: the window shows what the server sends."));
    EXPECT_FALSE(rows->clearButton()->isEnabled());
    EXPECT_FALSE(rows->limitPicker()->isEnabled());
    // isVisibleTo checks visibility relative to the sheet without showing it on screen.
    EXPECT_FALSE(rows->usage()->isVisibleTo(&sheet));
}

// With tall audio and video rows the sheet keeps its size and scrolls:
// nothing is squashed below the height it needs.
TEST_F(LocalCopySettings, TallRowsScrollInsteadOfBeingSquashed)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    alice->state = stateWithCopy(*alice);
    SettingsView sheet(alice->auth, **alice);
    // Eight combo boxes in one column make the media rows taller than the sheet can fit.
    auto *media = new QWidget;
    auto *rows = new QVBoxLayout(media);
    for (int i = 0; i < 8; ++i)
        rows->addWidget(new QComboBox);
    sheet.addMediaRows(media);
    sheet.show();
    // The window must be exposed so that layouts have run and the heights are real.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // The sheet keeps its 480×650 size however tall the content grows.
    EXPECT_EQ(sheet.size(), QSize(480, 650));
    QList<QWidget *> shown;
    // FindDirectChildrenOnly collects exactly the eight boxes added at 225.
    for (QComboBox *box : media->findChildren<QComboBox *>(Qt::FindDirectChildrenOnly))
        shown << box;
    shown << sheet.localCopyRows()->limitPicker() << sheet.localCopyRows()->clearButton();
    // Every widget gets at least its size-hint height; a failure prints the widget's class.
    for (QWidget *w : shown)
        EXPECT_GE(w->height(), w->sizeHint().height()) << w->metaObject()->className();
}

// What the settings file holds is read back as the next start's bound;
// nonsense and values too small to keep the open channel mean the default.
TEST_F(LocalCopySettings, StoredLimitIsReadBackSanely)
{
    // A result of 0 means no stored bound, so the default applies. A missing key, text that is not
    // a number, "1" (too small) and "-200" all give 0, while "500" gives 500 MiB.
    const QList<std::pair<QVariant, qint64>> cases = {
        {QVariant(), 0},
        {QStringLiteral("500"), qint64(500) * 1024 * 1024},
        {QStringLiteral("lots"), 0},
        {QStringLiteral("1"), 0},
        {QStringLiteral("-200"), 0},
    };
    for (const auto &[stored, bytes] : cases) {
        // An invalid QVariant stands for a missing key, so the key is removed rather than written.
        if (stored.isValid())
            userSettings().setValue(kLimitKey, stored);
        else
            userSettings().remove(kLimitKey);
        // A failure prints the stored text that produced the wrong bound.
        EXPECT_EQ(LocalCopyRows::storedLimitBytes(), bytes) << stored.toString().toStdString();
    }
}

} // namespace
