/*
 * Tests the voice service's screen sharing through VoiceFixture, whose f.screens supplies listings
 * and errors and whose engine hands out simulated rooms. The mapping cases run a ScreenListing
 * through screenSourceOptions and compare each option flattened to one string. The listing tests
 * cover how errors, empty results, missing permission and a portal that picks the source itself
 * reach error() and screenSources(). The sharing tests start and stop shares, check the capture
 * and publish options, and use held or failing engine calls to show that overlapping starts,
 * stops, leaves and desktop endings leave at most one publication.
 */
#include "VoiceFixture.h"

#include <gtest/gtest.h>

namespace {

// Joining every field into one string lets a whole list be compared as a QStringList, and a
// mismatch prints all four fields.
QStringList titles(const QList<ScreenSourceOption> &options)
{
    QStringList out;
    for (const auto &o : options)
        out << o.title + QStringLiteral(" | ") + o.subtitle + QStringLiteral(" | ") + o.id +
                   QStringLiteral(" | ") + o.kind;
    return out;
}

} // namespace

// ---- mapping ----

struct MappingCase {
    const char *name;
    ScreenListing listing;
    QStringList expected;
};

class ScreenSourceMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ScreenSourceMapping, TitlesSubtitlesAndIds)
{
    EXPECT_EQ(titles(screenSourceOptions(GetParam().listing)), GetParam().expected);
}

// The listing's second value names the main display: with {display 7, display 9} and 7, display 7
// becomes "Main display" and display 9 "Display 2", while with {3, 4} and 4, display 3 becomes
// "Display 1". Windows keep their place in the list; an empty title falls back to the app name
// ("gimp"), and a missing title or app name becomes "Application".
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenSourceMapping,
    ::testing::Values(
        MappingCase{"main display first",
                    {{FakeScreens::display(7, 2560, 1440), FakeScreens::display(9, 1920, 1080)}, 7},
                    {"Main display | 2560 × 1440 | display-7 | Screens",
                     "Display 2 | 1920 × 1080 | display-9 | Screens"}},
        MappingCase{"main display second",
                    {{FakeScreens::display(3, 1280, 800), FakeScreens::display(4, 2560, 1440)}, 4},
                    {"Display 1 | 1280 × 800 | display-3 | Screens",
                     "Main display | 2560 × 1440 | display-4 | Screens"}},
        MappingCase{
            "windows",
            {{FakeScreens::window(77, QStringLiteral("Plan.odt"), QStringLiteral("soffice")),
              FakeScreens::display(1, 800, 600),
              FakeScreens::window(78, QString(), QStringLiteral("gimp")),
              FakeScreens::window(79, std::nullopt, std::nullopt),
              FakeScreens::window(80, QStringLiteral("Untitled"), std::nullopt)},
             1},
            {"Plan.odt | soffice | window-77 | Windows",
             "Main display | 800 × 600 | display-1 | Screens", "gimp | gimp | window-78 | Windows",
             "Application | Application | window-79 | Windows",
             "Untitled | Application | window-80 | Windows"}}));

// ---- listing ----

TEST(ScreenShare, LoadingListsSourcesAndClearsTheError)
{
    VoiceFixture f;
    // A message from a plain listing is replaced by the service's permission text, and this first
    // failure lets the second load be seen clearing the error.
    f.screens.answer = MediaError{QStringLiteral("denied")};
    VoiceFixture::wait(f.voice->loadScreenSources());
    ASSERT_EQ(f.voice->error(), VoiceService::screenPermissionText());

    f.screens.answer = ScreenListing{{FakeScreens::display(1, 800, 600)}, 1};
    VoiceFixture::wait(f.voice->loadScreenSources());
    EXPECT_FALSE(f.voice->error().has_value());
    EXPECT_EQ(f.voice->screenSources().size(), 1);
}

TEST(ScreenShare, AFailedListingClearsTheOldSources)
{
    VoiceFixture f;
    f.screens.answer = ScreenListing{{FakeScreens::display(1, 800, 600)}, 1};
    VoiceFixture::wait(f.voice->loadScreenSources());
    ASSERT_EQ(f.voice->screenSources().size(), 1);
    f.screens.answer = MediaError{QStringLiteral("denied")};
    VoiceFixture::wait(f.voice->loadScreenSources());
    // A failed load drops the previous sources instead of leaving the old list on screen.
    EXPECT_TRUE(f.voice->screenSources().isEmpty());
    EXPECT_EQ(f.voice->error(), VoiceService::screenPermissionText());
}

TEST(ScreenShare, AnEmptyListingExplainsWhy)
{
    VoiceFixture f;
    // No answer is set on f.screens here, and the empty result is reported with
    // noScreenSourcesText rather than left without an error.
    VoiceFixture::wait(f.voice->loadScreenSources());
    EXPECT_TRUE(f.voice->screenSources().isEmpty());
    EXPECT_EQ(f.voice->error(), VoiceService::noScreenSourcesText());
}

TEST(ScreenShare, MissingPermissionIsRequestedAndTheListingStillTried)
{
    VoiceFixture f;
    // With permission missing, exactly one request is made and the listing still runs once.
    f.screens.permission = false;
    f.screens.answer = ScreenListing{{FakeScreens::display(1, 800, 600)}, 1};
    VoiceFixture::wait(f.voice->loadScreenSources());
    EXPECT_EQ(f.screens.requests, 1);
    EXPECT_EQ(f.screens.lists, 1);
    EXPECT_EQ(f.voice->screenSources().size(), 1);
}

TEST(ScreenShare, APortalThatChoosesItselfSharesAtOnceOrReportsCancel)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    // With picksItself, the portal's own dialog chooses, so a successful load starts sharing
    // directly instead of filling the picker.
    f.screens.picksItself = true;
    // A refusal the portal gives no words for: the service's own text.
    f.screens.answer = MediaError{QString()};
    VoiceFixture::wait(f.voice->loadScreenSources());
    EXPECT_EQ(f.voice->error(), VoiceService::screenPermissionText());
    EXPECT_FALSE(f.voice->isScreenSharing());

    f.screens.answer = ScreenListing{{FakeScreens::window(5, QStringLiteral("Doc"), {})}, 0};
    VoiceFixture::wait(f.voice->loadScreenSources());
    EXPECT_TRUE(f.voice->screenSources().isEmpty()); // no picker of ours
    EXPECT_TRUE(f.voice->isScreenSharing());
}

// The user closing the portal's dialog is no error; a portal that cannot be
// reached says so in its own words.
TEST(ScreenShare, APortalsCancelIsQuietAndItsReasonIsShown)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    f.screens.picksItself = true;
    f.screens.answer = MediaError{QStringLiteral("Screen sharing needs the desktop portal.")};
    VoiceFixture::wait(f.voice->loadScreenSources());
    EXPECT_EQ(f.voice->error(), QStringLiteral("Screen sharing needs the desktop portal."));

    // An empty listing from a self-choosing portal is the user's cancel: it clears the earlier
    // error and starts nothing.
    f.screens.answer = ScreenListing{};
    VoiceFixture::wait(f.voice->loadScreenSources());
    EXPECT_FALSE(f.voice->error().has_value());
    EXPECT_TRUE(f.voice->screenSources().isEmpty());
    EXPECT_FALSE(f.voice->isScreenSharing());
}

// ---- sharing ----

class ScreenShareFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before joining; these settings reappear below as the capture's fps, the screen-share
        // encoding and the preferred codec.
        f.prefs->setFps(60);
        f.prefs->setCodec(QStringLiteral("h264"));
        ASSERT_TRUE(f.join().joined());
        // option(0) is display 1, the main display at 1920 × 1080, and option(1) is window 42.
        f.screens.answer = ScreenListing{{FakeScreens::display(1, 1920, 1080),
                                          FakeScreens::window(42, QStringLiteral("Doc"), {})},
                                         1};
        VoiceFixture::wait(f.voice->loadScreenSources());
        ASSERT_EQ(f.voice->screenSources().size(), 2);
    }
    ScreenSourceOption option(int i) const { return f.voice->screenSources().at(i); }
    VoiceFixture f;
};

TEST_F(ScreenShareFixture, StartPublishesWithTheOptionsAndShowsTheLocalTile)
{
    VoiceFixture::wait(f.voice->startScreenShare(option(0)));
    EXPECT_TRUE(f.voice->isScreenSharing());
    ASSERT_TRUE(f.voice->screenPublication().has_value());
    EXPECT_TRUE(f.voice->people()[0].screen);
    EXPECT_EQ(f.room()->screenCaptures(), 1);
    const auto capture = f.room()->lastScreenCapture();
    ASSERT_TRUE(capture);
    // The capture takes its size from the chosen source, display 1 at 1920 × 1080.
    EXPECT_EQ(capture->dimensions, QSize(1920, 1080));
    EXPECT_EQ(capture->fps, 60);
    EXPECT_TRUE(capture->showCursor);
    EXPECT_FALSE(capture->appAudio);
    const auto publish = f.room()->lastPublishOptions();
    EXPECT_EQ(publish->screenShareEncoding, (VideoEncoding{5'000'000, 60}));
    // Only the screen-share encoding is set; the general encoding stays empty.
    EXPECT_FALSE(publish->encoding);
    EXPECT_EQ(publish->preferredCodec, VideoCodec::H264);

    VoiceFixture::wait(f.voice->stopScreenShare());
    EXPECT_FALSE(f.voice->isScreenSharing());
    EXPECT_FALSE(f.voice->people()[0].screen);
    EXPECT_EQ(f.room()->screenCaptures(), 0);
    EXPECT_EQ(f.room()->unpublished().size(), 1);
}

TEST_F(ScreenShareFixture, StartingAgainReplacesTheFirstShare)
{
    VoiceFixture::wait(f.voice->startScreenShare(option(0)));
    const auto first = *f.voice->screenPublication();
    // Holding publish pauses the second start; after settle, the first share is already
    // unpublished and isScreenSharing is false until publish is released.
    f.engine.held.insert(QStringLiteral("publish"));
    auto task = f.voice->startScreenShare(option(1));
    VoiceFixture::settle();
    EXPECT_FALSE(f.voice->isScreenSharing()); // in between
    EXPECT_EQ(f.room()->unpublished(), QList<LocalPublication>{first});
    f.engine.release(QStringLiteral("publish"));
    VoiceFixture::wait(std::move(task));
    EXPECT_TRUE(f.voice->isScreenSharing());
    EXPECT_EQ(f.room()->screenCaptures(), 1);
}

TEST_F(ScreenShareFixture, PublishFailureReportsAndStaysNotSharing)
{
    // The engine's failure text is shown after the service's own prefix.
    f.engine.failures.insert(QStringLiteral("publish"), QStringLiteral("window closed"));
    VoiceFixture::wait(f.voice->startScreenShare(option(1)));
    EXPECT_FALSE(f.voice->isScreenSharing());
    EXPECT_EQ(f.voice->error(), QStringLiteral("Screen share failed: window closed"));
}

TEST_F(ScreenShareFixture, StopWithNothingPublishedStillResets)
{
    // With no share running, stop still clears the sharing state and unpublishes nothing.
    VoiceFixture::wait(f.voice->stopScreenShare());
    EXPECT_FALSE(f.voice->isScreenSharing());
    EXPECT_TRUE(f.room()->unpublished().isEmpty());
}

// The desktop's own "stop sharing" control ends the share here as the stop
// button would; the end of a share that was already replaced changes nothing.
TEST_F(ScreenShareFixture, TheDesktopEndingTheCaptureStopsTheShare)
{
    VoiceFixture::wait(f.voice->startScreenShare(option(0)));
    VoiceFixture::wait(f.voice->startScreenShare(option(1)));
    const auto second = *f.voice->screenPublication();
    // Display 1 was replaced by window 42, so its ending is ignored; ending 42 then stops the
    // share, and the second publication is at index 1 in unpublished, after the replaced first.
    f.screens.end(1);
    VoiceFixture::settle();
    EXPECT_TRUE(f.voice->isScreenSharing());
    EXPECT_EQ(f.room()->screenCaptures(), 1);

    f.screens.end(42);
    VoiceFixture::settle();
    EXPECT_FALSE(f.voice->isScreenSharing());
    EXPECT_FALSE(f.voice->screenPublication().has_value());
    EXPECT_FALSE(f.voice->people()[0].screen);
    EXPECT_EQ(f.room()->screenCaptures(), 0);
    EXPECT_EQ(f.room()->unpublished().value(1), second);
}

struct OvertakeCase {
    const char *name;
    int overtaker; // 0: a newer start, 1: a stop, 2: a leave, 3: the desktop ending the capture
};

class ScreenShareOvertaken : public ScreenShareFixture,
                             public ::testing::WithParamInterface<OvertakeCase> {};

TEST_P(ScreenShareOvertaken, ALateStartWithdrawsItsOwnPublication)
{
    // The late start stays stuck in publish while the overtaker runs; once released, it must
    // withdraw what it published instead of showing it.
    f.engine.held.insert(QStringLiteral("publish"));
    auto late = f.voice->startScreenShare(option(0));
    VoiceFixture::settle();
    // Held through QPointer because leaving may destroy the room, hence the check before using it
    // below.
    QPointer<SimulatedRoom> room = f.room();
    std::optional<QCoro::Task<>> newer;
    switch (GetParam().overtaker) {
    case 0:
        newer.emplace(f.voice->startScreenShare(option(1)));
        break;
    case 1:
        newer.emplace(f.voice->stopScreenShare());
        break;
    case 2:
        newer.emplace(f.voice->leave());
        break;
    default:
        f.screens.end(1); // option(0)'s display
        // Ending by the desktop starts no task of its own, so a finished one keeps the two waits
        // below alike.
        newer.emplace([]() -> QCoro::Task<> { co_return; }());
        break;
    }
    f.engine.release(QStringLiteral("publish"));
    VoiceFixture::wait(std::move(late));
    VoiceFixture::wait(std::move(*newer));

    if (GetParam().overtaker == 0) {
        // Only the newer share is published and shown.
        EXPECT_TRUE(f.voice->isScreenSharing());
        EXPECT_EQ(room->screenCaptures(), 1);
        // The late start's publication is the only one withdrawn.
        EXPECT_EQ(room->unpublished().size(), 1);
    } else {
        EXPECT_FALSE(f.voice->isScreenSharing());
        EXPECT_FALSE(f.voice->screenPublication().has_value());
        if (room) {
            EXPECT_EQ(room->screenCaptures(), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenShareOvertaken,
                         ::testing::Values(OvertakeCase{"newer start", 0}, OvertakeCase{"stop", 1},
                                           OvertakeCase{"leave", 2},
                                           OvertakeCase{"ended by the desktop", 3}));

TEST(ScreenShare, WithoutARoomStartAndStopDoNothing)
{
    VoiceFixture f;
    f.screens.answer = ScreenListing{{FakeScreens::display(1, 800, 600)}, 1};
    // Listing needs no room, but starting without one publishes nothing and creates no room.
    VoiceFixture::wait(f.voice->loadScreenSources()); // works without a room
    ASSERT_EQ(f.voice->screenSources().size(), 1);
    VoiceFixture::wait(f.voice->startScreenShare(f.voice->screenSources().first()));
    EXPECT_FALSE(f.voice->isScreenSharing());
    EXPECT_TRUE(f.engine.rooms().isEmpty());
}
