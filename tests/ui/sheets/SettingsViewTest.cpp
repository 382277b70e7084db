/*
 * Drives the settings sheet against the live fixture's server with one signed-in user, checking
 * its static helpers, the display-name field and save, avatar upload and the image chooser, a
 * refused profile change, the theme picker, the media-rows slot with the closing keys, and
 * pictures in both appearances. AppearanceController is one shared instance and QSettings outlives
 * the process, so the fixture clears the stored "theme" key and resets the controller both before
 * and after each test. openSheet builds and opens a fresh sheet over alice's auth store and state,
 * so each test starts from the saved session and not from another test's edits.
 */
#include "state/LiveFixture.h"

#include "app/AvatarView.h"
#include "core/AppInfo.h"
#include "theme/Theme.h"
#include "ui/sheets/SettingsView.h"

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Both the fixture and the assertions open the same user-scope native store, so a test reads
// exactly the "theme" value the sheet writes when a theme button is clicked.
QSettings userSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvalen"),
                     QStringLiteral("Corvalen"));
}

class Settings : public LiveFixture {
protected:
    void SetUp() override
    {
        LiveFixture::SetUp();
        // Removing the key first keeps a choice stored by an earlier run from preselecting a theme
        // button.
        userSettings().remove(QStringLiteral("theme"));
        AppearanceController::instance().setChoice(AppearanceController::Choice::System);
        // ASSERT_TRUE stops SetUp on a failed sign-in, so no test body goes on to dereference an
        // empty alice.
        alice = signIn(QStringLiteral("alice@example.com"));
        ASSERT_TRUE(alice);
    }

    void TearDown() override
    {
        userSettings().remove(QStringLiteral("theme"));
        AppearanceController::instance().setChoice(AppearanceController::Choice::System);
        // The system appearance is reset to Light as well, because the theme test sets it to Dark
        // and later pictures compare pixels against Theme::bg().
        AppearanceController::instance().setSystemAppearance(Theme::Appearance::Light);
    }

    // The returned unique_ptr owns the sheet, so it is destroyed at the end of the calling test
    // and never shared between tests.
    std::unique_ptr<SettingsView> openSheet()
    {
        auto sheet = std::make_unique<SettingsView>(alice->auth, **alice);
        sheet->open();
        return sheet;
    }

    std::unique_ptr<Client> alice;
};

TEST_F(Settings, StaticRules)
{
    // "me.JPG" mapping to image/jpeg shows that the extension is matched without regard to case;
    // an unknown extension and a path with no extension both fall back to image/png.
    const QList<std::pair<QString, QString>> mimeCases = {
        {QStringLiteral("/tmp/me.png"), QStringLiteral("image/png")},
        {QStringLiteral("/tmp/me.JPG"), QStringLiteral("image/jpeg")},
        {QStringLiteral("/tmp/me.heic"), QStringLiteral("image/heif")},
        {QStringLiteral("/tmp/me.unknownext"), QStringLiteral("image/png")},
        {QStringLiteral("/tmp/me"), QStringLiteral("image/png")},
    };
    for (const auto &[path, mime] : mimeCases)
        EXPECT_EQ(SettingsView::mimeTypeForFile(path), mime) << path.toStdString();
    // The version line is "Version ", the version, a middle dot set between two spaces, then the
    // platform name.
    EXPECT_EQ(SettingsView::versionLine(), QStringLiteral("Version ") + AppInfo::version() +
                                               QStringLiteral(" \u00B7 ") +
                                               AppInfo::platformName());
}

TEST_F(Settings, ProfileFieldAndAvatarName)
{
    auto sheet = openSheet();
    const Session session = *alice->auth.session();
    // The field starts with the session's display name, or with the user name when the session has
    // no display name.
    EXPECT_EQ(sheet->displayNameField()->text(), session.displayName.value_or(session.username));
    EXPECT_EQ(sheet->size(), QSize(480, 650));
    sheet->displayNameField()->clear();
    // With the field emptied the avatar falls back to the user name, and typed keys update it as
    // they arrive.
    EXPECT_EQ(sheet->avatar()->name(), QStringLiteral("alice")) << "empty field: the user name";
    QTest::keyClicks(sheet->displayNameField(), QStringLiteral("Zed"));
    EXPECT_EQ(sheet->avatar()->name(), QStringLiteral("Zed"));

    // Saved exactly as typed.
    sheet->displayNameField()->setText(QStringLiteral(" Alice A. "));
    // The spy is made before the click so that a quick sessionChanged is not missed.
    QSignalSpy changed(&alice->auth, &AuthStore::sessionChanged);
    QTest::mouseClick(sheet->saveProfileButton(), Qt::LeftButton);
    // The save button turns off at once, while the request is still in flight.
    EXPECT_FALSE(sheet->saveProfileButton()->isEnabled()) << "one change at a time";
    ASSERT_TRUE(changed.wait(5000));
    // The stored name keeps its leading and trailing blanks, so nothing is trimmed on this path.
    EXPECT_EQ(alice->auth.session()->displayName, QStringLiteral(" Alice A. "));
    EXPECT_FALSE(sheet->profileStatus()->isVisible());
    // The button comes back only after the answer has been handled, so it is polled rather than
    // checked once.
    EXPECT_TRUE(eventually([&] { return sheet->saveProfileButton()->isEnabled(); }));
}

TEST_F(Settings, AvatarUploadSendsTheFileAndIgnoresUnreadableOnes)
{
    auto sheet = openSheet();
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("me.png"));
    // A real 32×32 PNG is written inside a temporary folder that is removed when dir goes out of
    // scope.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(png));
    // A path that names no file makes uploadAvatarFile return false.
    EXPECT_FALSE(sheet->uploadAvatarFile(dir.filePath(QStringLiteral("missing.png"))));

    QSignalSpy changed(&alice->auth, &AuthStore::sessionChanged);
    EXPECT_TRUE(sheet->uploadAvatarFile(png));
    ASSERT_TRUE(changed.wait(5000));
    ASSERT_TRUE(alice->auth.session()->avatarUrl.has_value());
    // After the upload the avatar shows the URL the client builds from the session's new
    // avatarUrl.
    EXPECT_EQ(sheet->avatar()->url(), (*alice)->avatarURL(alice->auth.session()->avatarUrl));

    // The chooser is window-modal over the sheet and offers image types only.
    QTest::mouseClick(sheet->uploadAvatarButton(), Qt::LeftButton);
    // The chooser exists only after the upload button has been clicked; reject at the end closes
    // it so no modal dialog outlives the test.
    ASSERT_TRUE(sheet->imageChooser());
    EXPECT_TRUE(sheet->imageChooser()->isVisible());
    EXPECT_TRUE(sheet->imageChooser()->nameFilters().first().contains(QStringLiteral("*.png")));
    EXPECT_FALSE(sheet->imageChooser()->nameFilters().first().contains(QStringLiteral("*.txt")));
    sheet->imageChooser()->reject();
}

TEST_F(Settings, ARefusedProfileChangeIsShownInTheSheet)
{
    auto sheet = openSheet();
    // A 300-character name is refused by the server, and the sheet's status label shows exactly
    // the auth store's error text.
    sheet->displayNameField()->setText(QString(300, QLatin1Char('x')));
    QSignalSpy error(&alice->auth, &AuthStore::errorChanged);
    QTest::mouseClick(sheet->saveProfileButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return alice->auth.error().has_value(); }));
    EXPECT_TRUE(sheet->profileStatus()->isVisible());
    EXPECT_EQ(sheet->profileStatus()->text(), *alice->auth.error());
}

TEST_F(Settings, ThemePickerStoresAndSwitchesOnlyOnAChange)
{
    auto &appearance = AppearanceController::instance();
    // The system is dark while the stored choice is "light": opening the sheet checks Light from
    // storage, yet the controller keeps System and the theme stays dark.
    appearance.setSystemAppearance(Theme::Appearance::Dark);
    userSettings().setValue(QStringLiteral("theme"), QStringLiteral("light"));
    QSignalSpy switched(&appearance, &AppearanceController::appearanceChanged);

    // Opening the sheet changes nothing: the window still follows the system.
    auto sheet = openSheet();
    EXPECT_TRUE(sheet->lightButton()->isChecked());
    EXPECT_EQ(appearance.choice(), AppearanceController::Choice::System);
    EXPECT_TRUE(Theme::isDark());
    // Choosing what is already shown is no change either.
    QTest::mouseClick(sheet->lightButton(), Qt::LeftButton);
    EXPECT_EQ(switched.size(), 0);

    // Dark stores "dark" and sets the choice, but the window was already dark through the system,
    // so appearanceChanged does not fire here.
    QTest::mouseClick(sheet->darkButton(), Qt::LeftButton);
    EXPECT_EQ(userSettings().value(QStringLiteral("theme")).toString(), QStringLiteral("dark"));
    EXPECT_EQ(appearance.choice(), AppearanceController::Choice::Dark);
    QTest::mouseClick(sheet->lightButton(), Qt::LeftButton);
    EXPECT_EQ(userSettings().value(QStringLiteral("theme")).toString(), QStringLiteral("light"));
    EXPECT_FALSE(Theme::isDark());
    // Of the three clicks only the last Light one changed what is shown, so the count is 1 and not
    // 2.
    EXPECT_EQ(switched.size(), 1);
    EXPECT_TRUE(sheet->lightButton()->isChecked());
    EXPECT_FALSE(sheet->darkButton()->isChecked());
}

TEST_F(Settings, MediaRowsSlotAndClosing)
{
    auto sheet = openSheet();
    // The "mediaRows" container stays hidden until addMediaRows gives it a widget, which it
    // reparents; the label made with new has no parent until then.
    auto *media = sheet->findChild<QWidget *>(QStringLiteral("mediaRows"));
    ASSERT_TRUE(media);
    EXPECT_FALSE(media->isVisible());
    auto *rows = new QLabel(QStringLiteral("Audio"));
    sheet->addMediaRows(rows);
    EXPECT_TRUE(media->isVisible());
    EXPECT_EQ(rows->parentWidget(), media);

    QSignalSpy finished(sheet.get(), &QDialog::finished);
    // Return in the name field finishes the dialog, so Done is its default button; reopening it
    // lets Escape finish it a second time, giving a count of 2.
    QTest::keyClick(sheet->displayNameField(), Qt::Key_Return);
    EXPECT_EQ(finished.size(), 1) << "Done is the default action";
    sheet->open();
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_EQ(finished.size(), 2);
}

TEST_F(Settings, PicturesInBothAppearances)
{
    for (const auto &[choice, name] : {std::pair{AppearanceController::Choice::Dark, "dark"},
                                       std::pair{AppearanceController::Choice::Light, "light"}}) {
        AppearanceController::instance().setChoice(choice);
        auto sheet = openSheet();
        // The short wait lets queued layout and style requests run before the grab.
        QTest::qWait(20);
        const QImage picture = sheet->grab().toImage();
        // The grab is the logical 480×650 multiplied by the device pixel ratio, for example
        // 960×1300 at a ratio of 2.
        EXPECT_EQ(picture.size(), QSize(480, 650) * picture.devicePixelRatio());
        EXPECT_EQ(picture.pixelColor(2, 2), Theme::bg());
        const QString dir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR");
        // Pictures are written only when the environment variable names a folder, for example as
        // sheet-settings-dark.png.
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            picture.save(QDir(dir).filePath(
                QStringLiteral("sheet-settings-%1.png").arg(QLatin1String(name))));
        }
    }
}

} // namespace
