// The test programs' shared precompiled header: the common one and the test
// framework.
#pragma once

#include "Common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
