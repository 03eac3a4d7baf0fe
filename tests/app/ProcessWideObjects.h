#pragma once

// The application's process-wide objects (listed at the top of main.cpp),
// put back to none between tests, so that no test sees what an earlier one
// left behind.

#include "actions/ActionExecutor.h"
#include "actions/RazovaActionDriver.h"
#include "eventlog/PipelineLogStore.h"
#include "companion/LastExternalApplication.h"
#include "grounding/JevClient.h"
#include "grounding/JevVoiceAssist.h"
#include "settings/DiruzuUpdater.h"
#include "Skills/MarkdownAppSkillRegistry.h"

namespace diruzu::testing {

inline void releaseProcessWideObjects()
{
    ActionExecutor::releaseShared();
    JevVoiceAssist::releaseShared();
    JevClient::releaseShared();
    DiruzuUpdater::releaseShared();
    MarkdownAppSkillRegistry::releaseShared();
    PipelineLogStore::releaseShared();
    LastExternalApplication::resetForTesting();
    RazovaActionDriver::isWheelDirectionReversed = false;
}

}  // namespace diruzu::testing
