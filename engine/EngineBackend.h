// The real engine behind TXaudioPlayer.
#pragma once

#include "PlayerBackend.h"

#include <memory>

std::unique_ptr<PlayerBackend> CreateEngineBackend();
