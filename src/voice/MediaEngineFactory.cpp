#include "voice/MediaEngineFactory.h"

#include "voice/livekit/LiveKitEngine.h"
#include "voice/simulated/SimulatedEngine.h"

std::unique_ptr<MediaEngine> createDefaultMediaEngine()
{
    if (qEnvironmentVariable("CORVALEN_SIMULATED_ROOM") == QLatin1String("1"))
        return SimulatedEngine::demo();
    // GStreamer starts with the first call (LiveKitRoom::connectToRoom), not
    // here: the engine is made when the program starts, and loading every
    // plugin then would slow the start for people who never call. A machine
    // lacking an element learns it from the call's error message.
    MediaIO io;
    io.testMedia = testMediaRequested();
    return std::make_unique<LiveKitEngine>(io);
}

MediaEngine &defaultMediaEngine()
{
    static MediaEngine *engine = createDefaultMediaEngine().release();
    return *engine;
}

bool testMediaRequested()
{
    return qEnvironmentVariable("CORVALEN_TEST_MEDIA") == QLatin1String("1");
}

CameraDevices &defaultCameraDevices()
{
    static TestPatternCameraDevices testPattern;
    if (testMediaRequested())
        return testPattern;
    return SystemCameraDevices::shared();
}
