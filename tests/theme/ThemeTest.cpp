#include "theme/Theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

struct HexCase {
    const char *text;
    int red, green, blue, alpha;
};

class ThemeHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(ThemeHex, ParsesLikeTheScanner)
{
    const HexCase &c = GetParam();
    const QColor color = Theme::hex(QString::fromUtf8(c.text));
    EXPECT_EQ(color.red(), c.red) << c.text;
    EXPECT_EQ(color.green(), c.green) << c.text;
    EXPECT_EQ(color.blue(), c.blue) << c.text;
    EXPECT_EQ(color.alpha(), c.alpha) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThemeHex,
    ::testing::Values(HexCase{"#1264A3", 0x12, 0x64, 0xA3, 255},
                      HexCase{"1264A3", 0x12, 0x64, 0xA3, 255},
                      HexCase{"#1264A380", 0x12, 0x64, 0xA3, 128},
                      // Three digits are not shorthand: 0xFFF read as RRGGBB.
                      HexCase{"#FFF", 0, 15, 255, 255},
                      // No digit at all: opaque black.
                      HexCase{"zzz", 0, 0, 0, 255}, HexCase{"", 0, 0, 0, 255},
                      // Ten digits: the lowest 24 bits.
                      HexCase{"#AABBCCDDEE", 0xCC, 0xDD, 0xEE, 255},
                      // Hashes go from both ends only; reading stops at an inner one.
                      HexCase{"##12#34##", 0, 0, 0x12, 255},
                      // Scanner rules: leading blanks and a 0x prefix are read, and every character
                      // counts, so "0x1264A3" (eight of them) is RRGGBBAA.
                      HexCase{" 0x1264A3", 0x12, 0x64, 0xA3, 255},
                      HexCase{"0x1264A3", 0x00, 0x12, 0x64, 0xA3},
                      HexCase{"12G4A3zz", 0, 0, 0, 0x12}));

TEST(Theme, FixedColoursAreTheSameInBothAppearances)
{
    auto &appearance = AppearanceController::instance();
    appearance.setChoice(AppearanceController::Choice::Light);
    const QColor lightAccent = Theme::accent();
    appearance.setChoice(AppearanceController::Choice::Dark);
    EXPECT_EQ(Theme::accent(), lightAccent);
    EXPECT_EQ(Theme::accent(), QColor(0x12, 0x64, 0xA3));
    EXPECT_EQ(Theme::red(), QColor(0xE0, 0x1D, 0x5A));
    appearance.setChoice(AppearanceController::Choice::System);
}

// A view that takes its colour while drawing, as every screen does.
class Swatch : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Theme::bg()); }
};

TEST(Theme, SwitchingAppearanceRedrawsTheSameView)
{
    auto &appearance = AppearanceController::instance();
    appearance.setChoice(AppearanceController::Choice::Light);
    Swatch swatch;
    swatch.resize(8, 8);
    EXPECT_EQ(swatch.grab().toImage().pixelColor(4, 4), QColor(0xFF, 0xFF, 0xFF));

    QSignalSpy changed(&appearance, &AppearanceController::appearanceChanged);
    appearance.setChoice(AppearanceController::Choice::Dark);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(swatch.grab().toImage().pixelColor(4, 4), QColor(0x1A, 0x1D, 0x21));

    // Forcing the appearance the system already has changes nothing visible.
    appearance.setChoice(AppearanceController::Choice::System);
    appearance.setSystemAppearance(Theme::Appearance::Dark);
    changed.clear();
    appearance.setChoice(AppearanceController::Choice::Dark);
    EXPECT_EQ(changed.count(), 0);
    appearance.setChoice(AppearanceController::Choice::System);
    appearance.setSystemAppearance(Theme::Appearance::Light);
}

TEST(Theme, DynamicColourParsesItsTextsForEachAppearance)
{
    const Theme::DynamicColor color =
        Theme::dynamic(QStringLiteral("#010203"), QStringLiteral("#0A0B0C80"));
    EXPECT_EQ(color.resolve(Theme::Appearance::Light), QColor(1, 2, 3));
    EXPECT_EQ(color.resolve(Theme::Appearance::Dark), QColor(10, 11, 12, 128));
}

// Stands in for the desktop portal's settings interface on the test bus.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 1;
public slots:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        if (group == QLatin1String("org.freedesktop.appearance") &&
            key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        return QDBusVariant(QVariant());
    }
signals:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

TEST(Theme, FollowsThePortalColourScheme)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    // The portal is another process on the bus: give it its own connection.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
    FakePortalSettings portal;
    ASSERT_TRUE(
        bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    auto &appearance = AppearanceController::instance();
    appearance.setChoice(AppearanceController::Choice::System);
    appearance.followSystem();
    EXPECT_TRUE(QTest::qWaitFor([&] { return appearance.isDark(); }, 3000));

    // The user switches the desktop to light while the program runs.
    QDBusMessage changed = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(2u));
    ASSERT_TRUE(bus.send(changed));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !appearance.isDark(); }, 3000));

    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
}

#include "ThemeTest.moc"
