/*
 * Builds an application state whose voice service runs on the simulated engine, with a loopback
 * HTTP server answering the join-voice request, two fixed cameras and a screen lister whose answer
 * the test sets. The constructor wires these in order: routes and API configuration first, then
 * media preferences stored in an INI file in a temporary folder, then the AppState built from the
 * collected services. Tests call join, which waits for joinVoice and pumps events, then drive the
 * room returned by room() and call settle after each change so widgets catch up. The members are
 * destroyed in reverse declaration order, so state and prefs go before the engine, cameras and
 * screens they were handed.
 */
#pragma once

#include "FakeHttpServer.h"
#include "core/APIClient.h"
#include "core/AuthStore.h"
#include "core/Latch.h"
#include "state/AppState.h"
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

// An application state whose voice service talks to the simulated room, a
// loopback server that hands out room credentials, and fixed devices.
struct VoiceUiFixture {
    // Two fixed cameras: the default is the first, and access is always granted, so no test meets
    // a permission prompt.
    struct Cameras : CameraDevices {
        QList<CameraDevice> list() const override
        {
            return {{QStringLiteral("/dev/video0"), QStringLiteral("Integrated Camera")},
                    {QStringLiteral("/dev/video2"), QStringLiteral("USB Webcam C920")}};
        }
        std::optional<CameraDevice> defaultCamera() const override { return list().first(); }
        CameraAccess access(const CameraDevice &) const override { return CameraAccess::Granted; }
    };
    struct Screens : ScreenSourceLister {
        // Returned by every list call; tests replace it before opening the picker.
        MediaResult<ScreenListing> answer = ScreenListing{};
        bool hasPermission() const override { return true; }
        void requestPermission() override {}
        // Set: the answer waits until it opens (a dialog of the desktop's still open).
        Latch *gate = nullptr;
        // Counts calls, including those still waiting at the gate.
        int lists = 0;
        QCoro::Task<MediaResult<ScreenListing>> list() override
        {
            ++lists;
            if (gate)
                co_await gate->wait();
            co_return answer;
        }
    };

    VoiceUiFixture()
    {
        // Both channel ids get the same credentials, so join works for either.
        for (const char *id : {"v1", "v2"})
            server.route(
                "POST", QStringLiteral("/api/v1/channels/%1/join-voice").arg(id),
                FakeHttpResponse::json(
                    200, R"({"token":"t","livekit_url":"wss://media.test","room_name":"r"})"));
        auth.api()->configure(server.baseUrl(), QStringLiteral("tok"), QStringLiteral("ref"));
        prefs = std::make_unique<MediaPreferences>(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("media.ini")),
                                        QSettings::IniFormat),
            engine.devices(), cameras, &engine);
        AppStateServices services;
        // No saved session.
        services.session = [] { return std::optional<Session>(); };
        services.voice.engine = &engine;
        services.voice.preferences = prefs.get();
        services.voice.screens = &screens;
        // The chime does nothing, and the permission pause is 1 ms to keep tests fast.
        services.voice.chime = [](bool) {};
        services.voice.permissionPause = std::chrono::milliseconds(1);
        state = std::make_unique<AppState>(auth, services);
    }

    static Channel channel(const QString &id, const QString &name)
    {
        Channel c;
        c.id = id;
        c.serverId = QStringLiteral("s1");
        c.name = name;
        c.type = QStringLiteral("voice");
        return c;
    }

    static void settle()
    {
        // Three rounds, because handling one event may post further ones.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    bool join(const QString &id = QStringLiteral("v1"))
    {
        QCoro::waitFor(state->joinVoice(channel(id, QStringLiteral("Lounge"))));
        settle();
        // Returns the connection state so callers can wrap join in ASSERT_TRUE.
        return voice().isConnected();
    }

    VoiceService &voice() const { return state->voice(); }
    // The room of the most recent join, so tests call it after join.
    SimulatedRoom *room() const { return engine.lastRoom(); }

    // Declared before prefs so the INI folder outlives the preferences that write into it.
    QTemporaryDir dir;
    FakeHttpServer server;
    AuthStore auth;
    SimulatedEngine engine;
    Cameras cameras;
    Screens screens;
    std::unique_ptr<MediaPreferences> prefs;
    std::unique_ptr<AppState> state;
};
