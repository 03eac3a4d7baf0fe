#pragma once

// The audio services an application instance is given, chosen once in main
// (or in a test) and injected: the microphone's engines and the player nodes
// (host devices) and the processes that play audio (the desktop's). The
// capture of the system's mix is a desktop service (`ContentCapture`), and
// the media key goes through the desktop's EventPoster. Non-owning: whoever
// made the services keeps them alive.

#include "platform/AudioEngine.h"
#include "platform/AudioOutputProcesses.h"
#include "platform/AudioPlayerNode.h"

namespace diruzu {

struct AudioServices {
    AudioEngineFactory makeEngine;
    AudioPlayerNodeFactory makePlayerNode;
    AudioOutputProcesses* outputProcesses = nullptr;
};

}  // namespace diruzu
