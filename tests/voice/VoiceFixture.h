/*
 * Builds the whole voice stack for tests from fakes: a loopback HTTP server answering join and
 * leave requests, an API client pointed at it, the simulated engine and its devices, preferences
 * kept in a temporary INI file, fake cameras and screen lister, and a chime callback that records
 * instead of playing. Tests drive the service through its coroutines. wait and settle run the
 * event loop so queued room events are applied before a test checks state. The service is declared
 * last, so it is destroyed before everything it uses.
 */
#pragma once

#include "FakeHttpServer.h"
#include "core/APIClient.h"
#include "voice/MediaPreferences.h"
#include "voice/ScreenSources.h"
#include "voice/VoiceService.h"
#include "voice/simulated/SimulatedEngine.h"
#include "voice/simulated/SimulatedRoom.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Cameras the test decides on.
struct FakeCameras : CameraDevices {
    // By default one camera exists and access is granted. Tests empty the list or change the
    // answer to simulate a missing or refused camera.
    QList<CameraDevice> cameras{{QStringLiteral("/dev/video0"), QStringLiteral("Webcam")}};
    CameraAccess answer = CameraAccess::Granted;
    QList<CameraDevice> list() const override { return cameras; }
    std::optional<CameraDevice> defaultCamera() const override
    {
        // The first listed camera is the default; an empty list gives no default.
        return cameras.isEmpty() ? std::nullopt : std::optional(cameras.first());
    }
    CameraAccess access(const CameraDevice &) const override { return answer; }
};

// A screen lister whose answer the test sets.
struct FakeScreens : ScreenSourceLister {
    // list() returns this answer, either a listing or an error, and counts each call in lists.
    // requestPermission only counts in requests.
    MediaResult<ScreenListing> answer = ScreenListing{};
    bool permission = true;
    bool picksItself = false;
    int requests = 0;
    int lists = 0;
    bool hasPermission() const override { return permission; }
    void requestPermission() override { ++requests; }
    QCoro::Task<MediaResult<ScreenListing>> list() override
    {
        ++lists;
        co_return answer;
    }
    bool choosesItself() const override { return picksItself; }
    void whenEnded(const ScreenCaptureSource &source, std::function<void()> ended) override
    {
        // Only remembers the callback with the source id; nothing calls it until a test calls end.
        endWatchers.append({source.id, std::move(ended)});
    }
    // The desktop ending the capture of the source `id`.
    void end(quint32 id)
    {
        // Takes the whole watcher list out before running any callback, so a callback that
        // registers a new watcher cannot change the list being walked. Watchers for other ids are
        // put back, and each matching one runs once and is dropped.
        const auto watchers = std::exchange(endWatchers, {});
        for (const auto &[watched, ended] : watchers)
            if (watched == id)
                ended();
            else
                endWatchers.append({watched, ended});
    }
    QList<std::pair<quint32, std::function<void()>>> endWatchers;

    // Builds a display source whose geometry starts at the origin with the given size.
    static ScreenCaptureSource display(quint32 id, int w, int h)
    {
        ScreenCaptureSource s;
        s.kind = ScreenCaptureSource::Kind::Display;
        s.id = id;
        s.width = w;
        s.height = h;
        s.geometry = QRect(0, 0, w, h);
        return s;
    }
    static ScreenCaptureSource window(quint32 id, std::optional<QString> title,
                                      std::optional<QString> app)
    {
        ScreenCaptureSource s;
        s.kind = ScreenCaptureSource::Kind::Window;
        s.id = id;
        s.title = std::move(title);
        s.applicationName = std::move(app);
        return s;
    }
};

// A voice service against the simulated room, a loopback server answering
// the join request, fake cameras and screens, and recorded chimes.
struct VoiceFixture {
    // `cameraDevices`: other cameras than the fake ones.
    explicit VoiceFixture(CameraDevices *cameraDevices = nullptr)
    {
        // Routes for channels c1 and c2 exist before the service does, so a join to either is
        // answered at once unless a test replaces the route.
        api.configure(server.baseUrl(), QStringLiteral("tok"), QStringLiteral("ref"));
        answerJoin(QStringLiteral("c1"));
        answerJoin(QStringLiteral("c2"));
        // The preferences need the engine's devices and the cameras, so they are made here in the
        // body, after those members exist. A camera source passed by the caller is not owned and
        // must outlive the fixture.
        prefs = std::make_unique<MediaPreferences>(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("media.ini")),
                                        QSettings::IniFormat),
            engine.devices(), cameraDevices ? *cameraDevices : cameras);
        VoiceServiceServices services;
        services.engine = &engine;
        services.preferences = prefs.get();
        services.screens = &screens;
        // Each chime the service asks for is appended as join or leave, so tests can check which
        // chimes played and in what order.
        services.chime = [this](bool arrived) { chimes.append(arrived ? "join" : "leave"); };
        // The permission pause is one millisecond, so waits on it take almost no real time in
        // tests.
        services.permissionPause = std::chrono::milliseconds(1);
        voice = std::make_unique<VoiceService>(api, services);
    }

    void answerJoin(const QString &channel)
    {
        // Leave answers 204 with no body. Join answers with a token, a media URL and a room name
        // derived from the channel: for c1 the token is lk-c1 and the room is room-c1, since both
        // %1 markers take the same argument.
        server.route("POST", QStringLiteral("/api/v1/channels/%1/leave-voice").arg(channel),
                     FakeHttpResponse{204, {}, {}, false});
        server.route("POST", QStringLiteral("/api/v1/channels/%1/join-voice").arg(channel),
                     FakeHttpResponse::json(
                         200, QStringLiteral(R"({"token":"lk-%1","livekit_url":"wss://media.test",)"
                                             R"("room_name":"room-%1"})")
                                  .arg(channel)
                                  .toUtf8()));
    }

    // Runs the queued room events.
    static void settle()
    {
        // Runs three rounds, so events posted while handling earlier ones are delivered too, not
        // only those queued before the call.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // Blocks on the task with QCoro's waitFor, then settles. The void branch exists because a void
    // task has no value to return.
    template <class T> static T wait(QCoro::Task<T> task)
    {
        if constexpr (std::is_void_v<T>) {
            QCoro::waitFor(std::move(task));
            settle();
        } else {
            T value = QCoro::waitFor(std::move(task));
            settle();
            return value;
        }
    }

    VoiceJoinOutcome join(const QString &channel = QStringLiteral("c1"))
    {
        return wait(voice->join(channel));
    }

    // The room the engine made last, which may be one the service has already left.
    SimulatedRoom *room() const { return engine.lastRoom(); }

    QStringList names() const
    {
        QStringList out;
        for (const VoicePerson &p : voice->people())
            out << p.name;
        return out;
    }

    QTemporaryDir dir;
    FakeHttpServer server;
    APIClient api;
    SimulatedEngine engine;
    FakeCameras cameras;
    FakeScreens screens;
    QStringList chimes;
    std::unique_ptr<MediaPreferences> prefs;
    std::unique_ptr<VoiceService> voice;
};
