/*
 * Drives the voice panel against a simulated room: PanelFixture builds a VoicePanel over the
 * fixture's state for channel v1, gives it a fixed 900×640 size and shows it; each test then
 * joins, adds people or publishes and removes tracks through f.room(), and calls settle() before
 * reading the panel's widgets. The cases cover the join and leave controls, stream tiles with
 * their volume controls and speaking ring, screen-share permission and picking, full screen, the
 * picture-in-picture inset and its size rules, the sizes each video track is told it is shown at,
 * and the media settings rows stored through f.prefs.
 */
#include "VoiceUiFixture.h"

#include "ui/voice/FullscreenStreamHost.h"
#include "ui/voice/FullscreenVideoWindowController.h"
#include "ui/voice/MediaSettingsRows.h"
#include "ui/voice/ParticipantStreamTile.h"
#include "ui/voice/ScreenSharePicker.h"
#include "ui/voice/StreamGrid.h"
#include "ui/voice/VoicePanel.h"
#include "ui/voice/VoicePanelBody.h"
#include "ui/voice/VoiceVolumeControl.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStandardItemModel>
#include <QToolButton>
#include <QtMath>

#include <gtest/gtest.h>

namespace {

// Participant identities shared by the tests; ben's also matches the identity the full-screen
// controller reports.
const QString ava = QStringLiteral("ava");
const QString ben = QStringLiteral("ben");

// The panel member is constructed after the VoiceUiFixture base, so the state and channel it is
// built from already exist.
struct PanelFixture : VoiceUiFixture {
    PanelFixture() : panel(*state, channel(QStringLiteral("v1"), QStringLiteral("Lounge")), true)
    {
        // A fixed size gives every test the same starting layout, which the tile size and
        // scrolling checks rely on.
        panel.resize(900, 640);
        panel.show();
        settle();
    }
    // Dereferences panel.body() unchecked; the panel must already hold a body.
    VoicePanelBody &body() { return *panel.body(); }
    // Tiles in grid order, as the grid currently holds them after the latest rebuild.
    QList<ParticipantStreamTile *> tiles() { return body().grid()->tiles(); }
    VoicePanel panel;
};

} // namespace

TEST(VoicePanel, NotJoinedShowsOnlyTheJoinButton)
{
    PanelFixture f;
    EXPECT_EQ(f.body().statusLabel()->text(), QStringLiteral("Voice channel"));
    EXPECT_TRUE(f.body().joinButton()->isVisible());
    EXPECT_EQ(f.body().joinButton()->toolTip(), QStringLiteral("Join voice"));
    // Each pointer is cast to QWidget * so the braced list has a single element type.
    for (QWidget *w : {(QWidget *)f.body().micButton(), (QWidget *)f.body().cameraButton(),
                       (QWidget *)f.body().shareButton(), (QWidget *)f.body().leaveButton(),
                       (QWidget *)f.body().masterSlider(), (QWidget *)f.body().chatButton()})
        EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(f.body().emptyLabel()->isVisible());
    EXPECT_FALSE(f.body().gridArea()->isVisible());
    EXPECT_FALSE(f.body().errorBanner()->isVisible());
}

TEST(VoicePanel, JoinButtonJoinsAndNobodyStreamingIsSaid)
{
    PanelFixture f;
    f.body().joinButton()->click();
    // Joining completes asynchronously, so the test waits until the body reports a connection to
    // this channel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.body().isConnectedHere(); }));
    VoiceUiFixture::settle();
    EXPECT_EQ(f.body().statusLabel()->text(), QStringLiteral("Connected"));
    EXPECT_FALSE(f.body().joinButton()->isVisible());
    EXPECT_TRUE(f.body().leaveButton()->isVisible());
    EXPECT_EQ(f.body().micButton()->toolTip(), QStringLiteral("Mute microphone"));
    EXPECT_EQ(f.body().cameraButton()->toolTip(), QStringLiteral("Turn camera on"));
    EXPECT_EQ(f.body().shareButton()->toolTip(), QStringLiteral("Share screen"));
    EXPECT_EQ(f.body().chatButton()->toolTip(), QStringLiteral("Hide chat"));
    EXPECT_TRUE(f.body().emptyLabel()->isVisible());
    EXPECT_EQ(f.body().emptyLabel()->text(), QStringLiteral("No one is streaming yet."));

    f.body().micButton()->click();
    // The mic click goes through the voice service, so its muted state is awaited before reading
    // the new tooltip.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.voice().isMuted(); }));
    EXPECT_EQ(f.body().micButton()->toolTip(), QStringLiteral("Unmute microphone"));

    bool chat = true;
    // chat starts true, so only a showChatChanged(false) emitted by the click makes the check
    // below pass.
    QObject::connect(&f.panel, &VoicePanel::showChatChanged, [&](bool show) { chat = show; });
    f.body().chatButton()->click();
    EXPECT_FALSE(chat);
    EXPECT_EQ(f.body().chatButton()->toolTip(), QStringLiteral("Show chat"));

    f.body().leaveButton()->click();
    // Leaving is awaited on the state, since the active voice channel clears asynchronously.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.state->activeVoiceChannel().has_value(); }));
    VoiceUiFixture::settle();
    EXPECT_TRUE(f.body().joinButton()->isVisible());
}

TEST(VoicePanel, ConnectedElsewhereShowsJoinHere)
{
    PanelFixture f;
    // Joining v2 rather than the panel's v1 connects to voice elsewhere, so this panel still
    // offers to join and shows no grid.
    ASSERT_TRUE(f.join(QStringLiteral("v2")));
    EXPECT_EQ(f.body().statusLabel()->text(), QStringLiteral("Voice channel"));
    EXPECT_TRUE(f.body().joinButton()->isVisible());
    EXPECT_FALSE(f.body().gridArea()->isVisible());
    EXPECT_FALSE(f.body().emptyLabel()->isVisible());
}

TEST(VoicePanel, TilesForCamerasAndScreenShares)
{
    PanelFixture f;
    ASSERT_TRUE(f.join());
    // QCoro::waitFor blocks until the camera toggle coroutine has finished.
    QCoro::waitFor(f.voice().toggleCamera());
    f.room()->addParticipant(ben, QStringLiteral("Ben"));
    f.room()->publish(ben, TrackSource::ScreenShareVideo);
    // Ben's microphone gives his tile a visible mic control; his screen-audio control exists but
    // stays hidden until ScreenShareAudio is published.
    f.room()->publish(ben, TrackSource::Microphone);
    VoiceUiFixture::settle();
    ASSERT_EQ(f.tiles().size(), 2);
    ParticipantStreamTile *mine = f.tiles()[0];
    ParticipantStreamTile *bens = f.tiles()[1];
    EXPECT_EQ(mine->nameLabel()->text(), QStringLiteral("Me (you)"));
    // The own camera tile is 170 tall while Ben's screen-share tile is 260.
    EXPECT_EQ(mine->height(), 170);
    EXPECT_TRUE(mine->volumeControls().isEmpty());
    EXPECT_EQ(bens->nameLabel()->text(), QStringLiteral("Ben"));
    EXPECT_EQ(bens->height(), 260);
    ASSERT_EQ(bens->volumeControls().size(), 2);
    EXPECT_TRUE(bens->volumeControls()[0]->isVisible());  // microphone
    EXPECT_FALSE(bens->volumeControls()[1]->isVisible()); // no screen audio yet
    f.room()->publish(ben, TrackSource::ScreenShareAudio);
    VoiceUiFixture::settle();
    EXPECT_TRUE(bens->volumeControls()[1]->isVisible());
    EXPECT_GE(mine->width(), 280);

    // The mute button and the slider act on the service.
    bens->volumeControls()[0]->muteButton()->click();
    EXPECT_TRUE(f.voice().isMuted(ben, VoiceAudioSource::Mic));
    // The slider works in percent, so 150 sets the mic volume to 1.5.
    bens->volumeControls()[0]->slider()->setValue(150);
    EXPECT_DOUBLE_EQ(f.voice().volume(ben, VoiceAudioSource::Mic), 1.5);

    // The same tile object lives on across rebuilds.
    f.room()->setTrackMuted(ben, TrackSource::Microphone, true);
    VoiceUiFixture::settle();
    EXPECT_EQ(f.tiles()[1], bens);
}

TEST(VoicePanel, SpeakingRingFollowsTheSpeakers)
{
    PanelFixture f;
    ASSERT_TRUE(f.join());
    f.room()->addParticipant(ava, QStringLiteral("Ava"));
    f.room()->publish(ava, TrackSource::Camera);
    VoiceUiFixture::settle();
    ParticipantStreamTile *tile = f.tiles().first();
    EXPECT_EQ(tile->ringStrength(), 0);
    f.room()->setSpeakers({ava});
    // The ring changes over time, so the test waits until it reaches full strength, and later
    // until it is back at zero.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->ringStrength() == 1; }));
    // Drawn in green on the tile's edge.
    const QImage image = tile->grab().toImage();
    // A pixel in the tile's top row must be strongly green, showing the ring is actually drawn and
    // not only stored.
    EXPECT_EQ(image.pixelColor(tile->width() / 2, 1).green() > 150, true);
    f.room()->setSpeakers({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->ringStrength() == 0; }));
}

TEST(VoicePanel, ErrorBannerAndNoPickerWithoutSources)
{
    PanelFixture f;
    ASSERT_TRUE(f.join());
    // Answering the source listing with a MediaError makes the share fail; the banner shows the
    // service's permission text and no picker is created.
    f.screens.answer = MediaError{QStringLiteral("denied")};
    f.body().shareButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.body().errorBanner()->isVisible(); }));
    EXPECT_EQ(f.body().errorLabel()->text(), VoiceService::screenPermissionText());
    EXPECT_EQ(f.body().picker(), nullptr);
}

// While the desktop's own share dialog is open the button cannot ask again,
// and the panel says where the choice is made.
TEST(VoicePanel, ShareButtonWaitsForTheAnswer)
{
    PanelFixture f;
    ASSERT_TRUE(f.join());
    // The latch holds the source listing open until gate.open(), which keeps the request in
    // flight.
    Latch gate;
    f.screens.gate = &gate;
    f.body().shareButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.screens.lists == 1; }));
    EXPECT_FALSE(f.body().shareButton()->isEnabled());
    EXPECT_TRUE(f.body().shareHint()->isVisible());
    EXPECT_EQ(f.body().shareHint()->text(),
              QStringLiteral("Choose what to share in the desktop's dialog."));
    // This click lands while the button is disabled; the lists count staying at 1 shows no second
    // listing was started.
    f.body().shareButton()->click();
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.body().shareButton()->isEnabled(); }));
    EXPECT_EQ(f.screens.lists, 1);
    EXPECT_FALSE(f.body().shareHint()->isVisible());
}

TEST(VoicePanel, PickerListsByKindAndStartsTheShare)
{
    PanelFixture f;
    ASSERT_TRUE(f.join());
    ScreenCaptureSource display;
    display.id = 1;
    display.width = 2560;
    display.height = 1440;
    ScreenCaptureSource window;
    window.kind = ScreenCaptureSource::Kind::Window;
    window.id = 99;
    window.title = QStringLiteral("Quarterly plan.odt");
    window.applicationName = QStringLiteral("soffice");
    // The window is listed before the display, yet the picker shows the display first, so rows are
    // grouped by kind.
    f.screens.answer = ScreenListing{{window, display}, 1};
    f.body().shareButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.body().picker() != nullptr; }));
    ScreenSharePicker *picker = f.body().picker();
    ASSERT_EQ(picker->rows().size(), 2);
    EXPECT_EQ(picker->rows()[0]->accessibleName(), QStringLiteral("Main display, 2560 × 1440"));
    EXPECT_EQ(picker->rows()[1]->accessibleName(), QStringLiteral("Quarterly plan.odt, soffice"));
    // QPointer guards against the picker being deleted after the choice; the wait accepts either
    // deletion or hiding.
    QPointer<ScreenSharePicker> watched(picker);
    picker->rows()[1]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watched || !watched->isVisible(); }));
    EXPECT_TRUE(f.voice().isScreenSharing());
    VoiceUiFixture::settle();
    EXPECT_EQ(f.body().shareButton()->toolTip(), QStringLiteral("Stop screen share"));
    ASSERT_EQ(f.tiles().size(), 1);
    // The own screen share fills a 260-tall tile, the same height as another person's screen
    // share.
    EXPECT_EQ(f.tiles()[0]->height(), 260);
}

TEST(VoicePanel, FullScreenOpensClosesAndFollowsThePerson)
{
    PanelFixture f;
    ASSERT_TRUE(f.join());
    f.room()->addParticipant(ben, QStringLiteral("Ben"));
    f.room()->publish(ben, TrackSource::ScreenShareVideo);
    f.room()->publish(ben, TrackSource::Camera);
    VoiceUiFixture::settle();
    FullscreenVideoWindowController *controller = f.body().fullscreen();

    // The first tile is Ben's, since this user publishes nothing.
    f.tiles().first()->fullscreenButton()->click();
    ASSERT_TRUE(controller->isShown());
    FullscreenStreamHost *window = controller->window();
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->windowState() & Qt::WindowFullScreen);
    ASSERT_NE(window->tile(), nullptr);
    EXPECT_EQ(window->tile()->fullscreenButton()->toolTip(), QStringLiteral("Exit fullscreen"));
    EXPECT_EQ(controller->identity(), ben);

    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(controller->isShown());
    f.tiles().first()->fullscreenButton()->click();
    // Reopening reuses the same window object rather than creating a new one.
    EXPECT_EQ(controller->window(), window); // reused
    window->closeButton()->click();
    EXPECT_FALSE(controller->isShown());

    // Stopping only the screen keeps it open on the camera; stopping both closes it.
    f.tiles().first()->fullscreenButton()->click();
    // Removing the screen share leaves the camera, so the full-screen view stays open and switches
    // to it.
    f.room()->unpublishTrack(ben, TrackSource::ScreenShareVideo);
    VoiceUiFixture::settle();
    EXPECT_TRUE(controller->isShown());
    EXPECT_FALSE(window->tile()->person().screen);
    f.room()->unpublishTrack(ben, TrackSource::Camera);
    VoiceUiFixture::settle();
    EXPECT_FALSE(controller->isShown());
}

// ---- picture-in-picture ----

struct PipSizeCase {
    // One PiP sizing case: the tile width, whether the tile is in full screen, and the expected
    // inset size.
    int width;
    bool fullscreen;
    QSizeF size;
};

class PipSize : public ::testing::TestWithParam<PipSizeCase> {};

// Every expected height is width × 9/16. At 300 wide a quarter is 75, raised to 120; at 1000 a
// quarter is 250, capped to 190; in full screen 1000 gives 260 and 2000 gives 360 instead of 500.
TEST_P(PipSize, WidthIsAQuarterCappedAndFloored)
{
    VoiceUiFixture f;
    VoicePerson person;
    // A default VoicePerson with no tracks is enough here, since pipSize is read from the width
    // and the full-screen flag.
    ParticipantStreamTile tile(person, f.voice(), GetParam().fullscreen, {});
    tile.resize(GetParam().width, 600);
    EXPECT_EQ(tile.pipSize(), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Cases, PipSize,
                         ::testing::Values(PipSizeCase{1000, false, {190, 106.875}},
                                           PipSizeCase{1000, true, {260, 146.25}},
                                           PipSizeCase{300, false, {120, 67.5}},
                                           PipSizeCase{2000, true, {360, 202.5}}));

TEST(PictureInPicture, DragMovesItAndKeepsItInside)
{
    PanelFixture f;
    ASSERT_TRUE(f.join());
    f.room()->addParticipant(ben, QStringLiteral("Ben"));
    f.room()->publish(ben, TrackSource::ScreenShareVideo);
    f.room()->publish(ben, TrackSource::Camera);
    VoiceUiFixture::settle();
    ParticipantStreamTile *tile = f.tiles().first();
    const QRectF start = tile->pipRect();
    ASSERT_FALSE(start.isEmpty());
    // The inset starts at least 6 px inside the tile's left and right edges.
    EXPECT_GE(start.left(), 6);
    EXPECT_LE(start.right(), tile->width() - 6);

    // A small movement is not a drag yet.
    const QPoint from = start.center().toPoint();
    QTest::mousePress(tile, Qt::LeftButton, {}, from);
    // The move is sent directly with the left button held; a 4, 3 offset is below the drag
    // threshold, so pipDrag stays zero.
    QMouseEvent small(QEvent::MouseMove, QPointF(from + QPoint(4, 3)),
                      tile->mapToGlobal(QPointF(from + QPoint(4, 3))), Qt::NoButton, Qt::LeftButton,
                      {});
    QCoreApplication::sendEvent(tile, &small);
    EXPECT_EQ(tile->pipDrag(), QPointF());
    QMouseEvent far(QEvent::MouseMove, QPointF(from + QPoint(-400, -300)),
                    tile->mapToGlobal(QPointF(from + QPoint(-400, -300))), Qt::NoButton,
                    Qt::LeftButton, {});
    QCoreApplication::sendEvent(tile, &far);
    // Once past the threshold, pipDrag holds the full offset from the press point.
    EXPECT_EQ(tile->pipDrag(), QPointF(-400, -300));
    QTest::mouseRelease(tile, Qt::LeftButton, {}, from + QPoint(-400, -300));
    // Dragged far up-left: stored at the lower bounds of the allowed fractions.
    EXPECT_DOUBLE_EQ(tile->pipPosition().x(), 0.14);
    EXPECT_DOUBLE_EQ(tile->pipPosition().y(), 0.16);
    // The release clears the drag offset; the position lives on only as the stored fractions.
    EXPECT_EQ(tile->pipDrag(), QPointF());
    const QRectF after = tile->pipRect();
    EXPECT_GE(after.left(), 6);
    EXPECT_GE(after.top(), 6);

    // The position survives a rebuild of the people list.
    f.room()->setSpeakers({ben});
    VoiceUiFixture::settle();
    EXPECT_EQ(f.tiles().first(), tile);
    EXPECT_DOUBLE_EQ(tile->pipPosition().x(), 0.14);
}

// Each track hears the size its tile draws it at, so that the engine converts
// and receives no more; a hidden panel shows nothing.
TEST(StreamTile, TellsItsTracksTheSizeTheyAreShownAt)
{
    PanelFixture f;
    ASSERT_TRUE(f.join());
    f.room()->addParticipant(ben, QStringLiteral("Ben"));
    f.room()->publish(ben, TrackSource::ScreenShareVideo);
    f.room()->publish(ben, TrackSource::Camera);
    VoiceUiFixture::settle();
    ParticipantStreamTile *tile = f.tiles().first();
    const auto screen = tile->person().screen;
    const auto camera = tile->person().camera;
    ASSERT_TRUE(screen && camera);
    const QSizeF pip = tile->pipSize();
    // The screen fills the tile, while the camera in the inset is told the PiP size rounded up to
    // whole pixels with qCeil.
    EXPECT_EQ(screen->shownSize(), tile->size());
    EXPECT_EQ(camera->shownSize(), QSize(qCeil(pip.width()), qCeil(pip.height())));

    f.panel.resize(1400, 640);
    VoiceUiFixture::settle();
    EXPECT_EQ(screen->shownSize(), tile->size());

    // Hiding the panel reports 0×0 for both tracks; showing it again restores the tile size.
    f.panel.hide();
    EXPECT_EQ(screen->shownSize(), QSize(0, 0));
    EXPECT_EQ(camera->shownSize(), QSize(0, 0));
    f.panel.show();
    VoiceUiFixture::settle();
    EXPECT_EQ(screen->shownSize(), tile->size());

    // The screen share ends: the camera fills the tile.
    f.room()->unpublishTrack(ben, TrackSource::ScreenShareVideo);
    VoiceUiFixture::settle();
    // The camera track object is kept, and it now reports the full tile size.
    ASSERT_EQ(f.tiles().first()->person().camera, camera);
    EXPECT_EQ(camera->shownSize(), f.tiles().first()->size());
}

// Tiles scrolled out of the grid's view show nothing until scrolled back.
TEST(StreamTile, ScrolledOutOfViewShowsNothing)
{
    PanelFixture f;
    ASSERT_TRUE(f.join());
    // Twelve screen-sharing people make the grid taller than the 640-high panel, so the last tile
    // starts out of view.
    for (int i = 0; i < 12; ++i) {
        const QString id = QStringLiteral("p%1").arg(i);
        f.room()->addParticipant(id, id);
        f.room()->publish(id, TrackSource::ScreenShareVideo);
    }
    VoiceUiFixture::settle();
    ASSERT_EQ(f.tiles().size(), 12);
    const auto first = f.tiles().first()->person().screen;
    const auto last = f.tiles().last()->person().screen;
    EXPECT_EQ(first->shownSize(), f.tiles().first()->size());
    EXPECT_EQ(last->shownSize(), QSize(0, 0));

    QScrollBar *bar = f.body().gridArea()->verticalScrollBar();
    // Scrolling to the bottom swaps the cases: the first tile reports 0×0 and the last reports its
    // size.
    bar->setValue(bar->maximum());
    VoiceUiFixture::settle();
    EXPECT_EQ(first->shownSize(), QSize(0, 0));
    EXPECT_EQ(last->shownSize(), f.tiles().last()->size());
}

// ---- the settings rows ----

TEST(MediaSettingsRows, ListsDevicesAndStoresChoices)
{
    VoiceUiFixture f;
    // Stores an output id that matches no listed device; the speaker picker then shows index -1
    // rather than selecting the default entry.
    f.prefs->setAudioOutputId(QStringLiteral("unplugged-speaker"));
    MediaSettingsRows rows(*f.prefs);
    QComboBox *mic = rows.microphonePicker();
    ASSERT_EQ(mic->count(), 3);
    EXPECT_EQ(mic->itemText(0), QStringLiteral("System default"));
    EXPECT_EQ(mic->itemText(2), QStringLiteral("USB Headset Microphone"));
    EXPECT_EQ(mic->currentIndex(), 0);
    EXPECT_EQ(rows.speakerPicker()->currentIndex(), -1); // stored device is gone
    EXPECT_EQ(rows.cameraPicker()->itemText(2), QStringLiteral("USB Webcam C920"));
    EXPECT_EQ(rows.codecPicker()->itemText(3), QStringLiteral("AV1"));
    EXPECT_EQ(rows.frameRatePicker()->currentText(), QStringLiteral("30 FPS"));

    mic->setCurrentIndex(2);
    // activated is emitted by hand because setCurrentIndex alone does not emit it, and the rows
    // store a choice only on activation.
    emit mic->activated(2);
    EXPECT_EQ(f.prefs->audioInputId(), QStringLiteral("sim-mic-usb"));
    EXPECT_EQ(f.engine.devices().currentInput, QStringLiteral("sim-mic-usb"));
    // Frame-rate index 1 stores 60, codec index 1 stores "h264", and camera index 0 stores an
    // empty id.
    emit rows.frameRatePicker()->activated(1);
    EXPECT_EQ(f.prefs->fps(), 60);
    emit rows.codecPicker()->activated(1);
    EXPECT_EQ(f.prefs->codec(), QStringLiteral("h264"));
    emit rows.cameraPicker()->activated(0);
    EXPECT_EQ(f.prefs->cameraId(), QString());
}

TEST(MediaSettingsRows, ACodecThatCannotBeSentIsGreyedOutWithItsReason)
{
    VoiceUiFixture f;
    // AV1 is stored before the rows are built, so the rows must show a stored choice that cannot
    // be sent.
    f.prefs->setCodec(QStringLiteral("av1")); // chosen before it was known unsendable
    MediaSettingsRows rows(*f.prefs);
    // The per-item enabled state, tooltip and description are read from QStandardItems, so the
    // picker's model must be a QStandardItemModel.
    auto *codecs = qobject_cast<QStandardItemModel *>(rows.codecPicker()->model());
    ASSERT_TRUE(codecs);
    ASSERT_EQ(codecs->rowCount(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(codecs->item(i)->isEnabled()) << i;
    QStandardItem *av1 = codecs->item(3);
    EXPECT_EQ(av1->text(), QStringLiteral("AV1"));
    EXPECT_FALSE(av1->isEnabled());
    EXPECT_TRUE(av1->toolTip().contains(QStringLiteral("no AV1 RTP payloader")));
    // The accessible description repeats the tooltip, so screen readers get the same reason.
    EXPECT_EQ(av1->data(Qt::AccessibleDescriptionRole).toString(), av1->toolTip());

    // The stored choice stays visible, and what is sent instead is said.
    EXPECT_EQ(rows.codecPicker()->currentIndex(), 3);
    EXPECT_FALSE(rows.codecNote()->isHidden());
    EXPECT_TRUE(rows.codecNote()->text().endsWith(QStringLiteral("VP8 is sent instead.")));
    // Choosing VP9 at index 2 stores "vp9" and hides the note, since that codec can be sent.
    rows.codecPicker()->setCurrentIndex(2);
    emit rows.codecPicker()->activated(2);
    EXPECT_EQ(f.prefs->codec(), QStringLiteral("vp9"));
    EXPECT_TRUE(rows.codecNote()->isHidden());
}
