#include "voice/MediaEngineFactory.h"

#include "voice/UnavailableMediaEngine.h"

std::unique_ptr<MediaEngine> createDefaultMediaEngine()
{
    return std::make_unique<UnavailableMediaEngine>();
}
