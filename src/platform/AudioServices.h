#pragma once

// The audio services an application instance is given, chosen once in main
// (or in a test) and injected: the microphone's engines and the player nodes
// (host devices), the processes that play audio and the capture of the
// system's mix (the desktop's). The media key goes through the desktop's
// EventPoster. Non-owning: whoever made the services keeps them alive.

#include "platform/AudioEngine.h"
#include "platform/AudioOutputProcesses.h"
#include "platform/AudioPlayerNode.h"
#include "platform/SystemAudioCapture.h"

namespace diruzu {

struct AudioServices {
    AudioEngineFactory makeEngine;
    AudioPlayerNodeFactory makePlayerNode;
    AudioOutputProcesses* outputProcesses = nullptr;
    SystemAudioCapture* mixCapture = nullptr;
};

}  // namespace diruzu
