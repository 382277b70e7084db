#include "voice/MediaEngineFactory.h"

#include "voice/UnavailableMediaEngine.h"
#include "voice/livekit/LiveKitEngine.h"
#include "voice/simulated/SimulatedEngine.h"

std::unique_ptr<MediaEngine> createDefaultMediaEngine()
{
    if (qEnvironmentVariable("CORVALEN_SIMULATED_ROOM") == QLatin1String("1"))
        return SimulatedEngine::demo();
    if (LiveKitEngine::isAvailable()) {
        MediaIO io;
        io.testMedia = testMediaRequested();
        return std::make_unique<LiveKitEngine>(io);
    }
    return std::make_unique<UnavailableMediaEngine>();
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
