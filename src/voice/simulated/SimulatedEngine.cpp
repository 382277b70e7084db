/*
 * Rooms made here are owned by the caller, while the engine keeps weak pointers to them so
 * lastRoom() and rooms() never hand out a dangling room. release() is the other half of
 * SimulatedRoom::wait(): a room suspended on a held operation resumes only after this signal.
 * demo() builds an engine preset with animation, a connect delay and people already present. It
 * also adds a timer that rotates who is speaking in the newest connected room.
 */
#include "voice/simulated/SimulatedEngine.h"

#include "voice/simulated/SimulatedRoom.h"

#include <QTimer>

SimulatedAudioDevices::SimulatedAudioDevices()
{
    inputs = {{QStringLiteral("sim-mic-builtin"), QStringLiteral("Built-in Microphone")},
              {QStringLiteral("sim-mic-usb"), QStringLiteral("USB Headset Microphone")}};
    outputs = {{QStringLiteral("sim-out-speakers"), QStringLiteral("Built-in Speakers")},
               {QStringLiteral("sim-out-usb"), QStringLiteral("USB Headset")}};
}

SimulatedEngine::SimulatedEngine() = default;
SimulatedEngine::~SimulatedEngine() = default;

std::unique_ptr<RoomClient> SimulatedEngine::createRoom()
{
    auto room = std::make_unique<SimulatedRoom>(*this);
    // Only a QPointer is stored, so once the returned room is destroyed its entry reads as null
    // instead of dangling.
    m_rooms.append(room.get());
    return room;
}

SimulatedRoom *SimulatedEngine::lastRoom() const
{
    // Only the newest entry is looked at: if that room is gone this returns nullptr even when
    // older rooms still exist.
    return m_rooms.isEmpty() ? nullptr : m_rooms.last().data();
}

void SimulatedEngine::release(const QString &operation)
{
    // The name leaves `held` before the signal fires because waiters re-check `held` on wake-up.
    // The other order would send them back to sleep.
    held.remove(operation);
    emit released(operation);
}

std::unique_ptr<SimulatedEngine> SimulatedEngine::demo()
{
    auto engine = std::make_unique<SimulatedEngine>();
    engine->animate = true;
    engine->connectDelayMs = 400;
    engine->alreadyInRoom = {
        {QStringLiteral("ava"),
         QStringLiteral("Ava Lindqvist"),
         {TrackSource::Camera, TrackSource::Microphone},
         false},
        {QStringLiteral("ben"),
         QStringLiteral("Ben Okafor"),
         {TrackSource::ScreenShareVideo, TrackSource::Camera, TrackSource::Microphone,
          TrackSource::ScreenShareAudio},
         false,
         true},
        {QStringLiteral("chloe"), QStringLiteral("Chloé Martin"), {TrackSource::Microphone}, true},
    };
    // Now and then someone else speaks.
    auto *timer = new QTimer(engine.get());
    timer->start(2500);
    // The timer is a child of the engine, so it stops with the engine.
    QObject::connect(timer, &QTimer::timeout, engine.get(), [e = engine.get()] {
        // `turn` is a function-local static, so every demo engine in the process shares one
        // counter.
        static int turn = 0;
        const QStringList speakers[] = {{QStringLiteral("chloe")},
                                        {QStringLiteral("ava")},
                                        {},
                                        {QStringLiteral("ava"), QStringLiteral("chloe")}};
        // With no room, or a room not connected, the tick is skipped and `turn` does not advance.
        // Ticks 0..4 give chloe, ava, nobody, ava and chloe, then chloe again.
        if (SimulatedRoom *room = e->lastRoom(); room && room->isConnected())
            room->setSpeakers(speakers[turn++ % 4]);
    });
    return engine;
}
