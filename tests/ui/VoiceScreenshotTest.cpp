// Draws the voice view with four simulated people, the volume controls, the
// share picker and the full-screen window, checks that the video is drawn,
// and saves the pictures when CORVALEN_SCREENSHOT_DIR names a folder.
#include "VoiceUiFixture.h"

#include "theme/Theme.h"
#include "ui/voice/FullscreenStreamHost.h"
#include "ui/voice/FullscreenVideoWindowController.h"
#include "ui/voice/ParticipantStreamTile.h"
#include "ui/voice/ScreenSharePicker.h"
#include "ui/voice/StreamGrid.h"
#include "ui/voice/VoicePanel.h"
#include "ui/voice/VoicePanelBody.h"

#include <QDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Does nothing when the variable is unset or empty, so normal runs write no files; mkpath also
// creates missing parent folders.
void save(QWidget &widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    widget.grab().save(QDir(dir).filePath(name));
}

// Share of pixels in the image that are neither black nor the panel colour.
double colourful(const QImage &image)
{
    // Samples every fourth pixel in each direction; a sample counts when saturation exceeds 60 and
    // value exceeds 40, so black, greys and dark panels fall out.
    qint64 n = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            const QColor c = image.pixelColor(x, y);
            n += c.saturation() > 60 && c.value() > 40;
        }
    // The divisor is the number of samples per side: for a width of 10, x is 0, 4 and 8, and 10 /
    // 4 + 1 is 3.
    return double(n) / ((image.height() / 4 + 1) * (image.width() / 4 + 1));
}

// Each parameter pairs an appearance choice with the suffix used in saved file names.
class VoiceScreenshots
    : public ::testing::TestWithParam<std::pair<AppearanceController::Choice, const char *>> {
protected:
    void TearDown() override
    {
        // The appearance controller is a global instance, so it is reset here to keep later tests
        // from inheriting dark or light.
        AppearanceController::instance().setChoice(AppearanceController::Choice::System);
    }
};

} // namespace

TEST_P(VoiceScreenshots, FourPeopleWithCamerasAScreenShareAndASpeaker)
{
    AppearanceController::instance().setChoice(GetParam().first);
    const QString suffix = QString::fromLatin1(GetParam().second);
    VoiceUiFixture f;
    // Set before joining so the local tile shows this name.
    f.engine.localName = QStringLiteral("Dana Reyes");
    VoicePanel panel(*f.state,
                     VoiceUiFixture::channel(QStringLiteral("v1"), QStringLiteral("Lounge")), true);
    panel.resize(1000, 720);
    panel.show();
    ASSERT_TRUE(f.join());
    // Turning the local camera on makes three video senders: the local user, ava and ben.
    QCoro::waitFor(f.voice().toggleCamera());
    SimulatedRoom *room = f.room();
    room->addParticipant(QStringLiteral("ava"), QStringLiteral("Ava Lindqvist"));
    room->publish(QStringLiteral("ava"), TrackSource::Camera);
    room->publish(QStringLiteral("ava"), TrackSource::Microphone);
    room->addParticipant(QStringLiteral("ben"), QStringLiteral("Ben Okafor"));
    room->publish(QStringLiteral("ben"), TrackSource::ScreenShareVideo);
    room->publish(QStringLiteral("ben"), TrackSource::Camera);
    room->publish(QStringLiteral("ben"), TrackSource::Microphone);
    room->publish(QStringLiteral("ben"), TrackSource::ScreenShareAudio);
    room->addParticipant(QStringLiteral("chloe"), QStringLiteral("Chloé Martin"));
    room->publish(QStringLiteral("chloe"), TrackSource::Microphone);
    room->setSpeakers({QStringLiteral("ava"), QStringLiteral("chloe")});
    VoiceUiFixture::settle();
    // Sets ben's screen-share audio to 0.6 so the saved picture of his tile shows a lowered
    // volume.
    f.voice().setVolume(0.6, QStringLiteral("ben"), VoiceAudioSource::Screen);
    StreamGrid *grid = panel.body()->grid();
    ASSERT_EQ(grid->tiles().size(), 3); // Chloé sends no video
    // The speaking ring grows over time, so this waits for the second tile's to reach full
    // strength before anything is drawn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->tiles()[1]->ringStrength() == 1; }));
    VoiceUiFixture::settle();

    for (ParticipantStreamTile *tile : grid->tiles())
        EXPECT_GT(colourful(tile->grab().toImage()), 0.2) << tile->person().name.toStdString();
    save(panel, QStringLiteral("voice-panel-%1.png").arg(suffix));

    ParticipantStreamTile *bens = grid->tile(QStringLiteral("ben"));
    ASSERT_NE(bens, nullptr);
    // ben sends both a screen share and a camera, so his tile has a picture-in-picture area.
    EXPECT_FALSE(bens->pipRect().isEmpty());
    save(*bens, QStringLiteral("voice-volume-%1.png").arg(suffix));

    // The share picker.
    ScreenCaptureSource main;
    // Two screens and three windows; the last window has an empty title, so the picker must label
    // it some other way.
    main.id = 1;
    main.width = 2560;
    main.height = 1440;
    ScreenCaptureSource second = main;
    second.id = 2;
    second.width = 1920;
    second.height = 1080;
    ScreenCaptureSource doc;
    doc.kind = ScreenCaptureSource::Kind::Window;
    doc.id = 0x3a00007;
    doc.title = QStringLiteral("Quarterly plan.odt — LibreOffice Writer");
    doc.applicationName = QStringLiteral("soffice.bin");
    ScreenCaptureSource term = doc;
    term.id = 0x2c00003;
    term.title = QStringLiteral("~/src/corvalen — bash");
    term.applicationName = QStringLiteral("gnome-terminal-server");
    ScreenCaptureSource untitled = doc;
    untitled.id = 0x4100012;
    untitled.title = QString();
    untitled.applicationName = QStringLiteral("gimp-2.10");
    f.screens.answer = ScreenListing{{main, second, doc, term, untitled}, 1};
    // The listing is asynchronous, so the picker exists only after it completes, hence the wait
    // below.
    panel.body()->shareButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.body()->picker() != nullptr; }));
    ScreenSharePicker *picker = panel.body()->picker();
    VoiceUiFixture::settle();
    EXPECT_EQ(picker->rows().size(), 5);
    save(*picker, QStringLiteral("voice-picker-%1.png").arg(suffix));
    // Closes the picker without starting a share.
    picker->reject();

    // The full-screen window, drawn at a laptop's size.
    bens->fullscreenButton()->click();
    FullscreenStreamHost *window = panel.body()->fullscreen()->window();
    ASSERT_NE(window, nullptr);
    // showNormal keeps the window out of full screen so the resize gives a fixed 1280 by 720
    // picture.
    window->showNormal();
    window->resize(1280, 720);
    VoiceUiFixture::settle();
    ASSERT_NE(window->tile(), nullptr);
    EXPECT_GT(colourful(window->grab().toImage()), 0.2);
    save(*window, QStringLiteral("voice-fullscreen-%1.png").arg(suffix));
    // Closed here so the window does not outlive the panel at the end of the test.
    panel.body()->fullscreen()->close();
}

// Runs the test once per appearance, saving dark and light pictures under their own names.
INSTANTIATE_TEST_SUITE_P(Appearances, VoiceScreenshots,
                         ::testing::Values(std::pair{AppearanceController::Choice::Dark, "dark"},
                                           std::pair{AppearanceController::Choice::Light,
                                                     "light"}));
