#include "voice/MediaEngineFactory.h"

#include "voice/UnavailableMediaEngine.h"
#include "voice/simulated/SimulatedEngine.h"

std::unique_ptr<MediaEngine> createDefaultMediaEngine()
{
    if (qEnvironmentVariable("CORVALEN_SIMULATED_ROOM") == QLatin1String("1"))
        return SimulatedEngine::demo();
    return std::make_unique<UnavailableMediaEngine>();
}

MediaEngine &defaultMediaEngine()
{
    static MediaEngine *engine = createDefaultMediaEngine().release();
    return *engine;
}
