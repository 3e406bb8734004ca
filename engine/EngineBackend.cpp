/*
 * Creates the engine and passes its ownership to the caller as a PlayerBackend.
 */
#include "EngineBackend.h"

#include "PlayerEngine.h"

std::unique_ptr<PlayerBackend> CreateEngineBackend()
{
    return std::make_unique<engine::PlayerEngine>();
}
