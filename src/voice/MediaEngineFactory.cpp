#include "voice/MediaEngineFactory.h"

#include "voice/UnavailableMediaEngine.h"
#include "voice/livekit/LiveKitEngine.h"
#include "voice/simulated/SimulatedEngine.h"

std::unique_ptr<MediaEngine> createDefaultMediaEngine()
{
    if (qEnvironmentVariable("CORVALEN_SIMULATED_ROOM") == QLatin1String("1"))
        return SimulatedEngine::demo();
    if (LiveKitEngine::isAvailable()) {
        // CORVALEN_TEST_MEDIA=1: a tone and a test pattern instead of the
        // microphone and the camera (machines without them, demos).
        MediaIO io;
        io.testMedia = qEnvironmentVariable("CORVALEN_TEST_MEDIA") == QLatin1String("1");
        return std::make_unique<LiveKitEngine>(io);
    }
    return std::make_unique<UnavailableMediaEngine>();
}

MediaEngine &defaultMediaEngine()
{
    static MediaEngine *engine = createDefaultMediaEngine().release();
    return *engine;
}
