#include "groundingrules/ChromiumBundleIdentifierPrefixes.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

TEST(ChromiumBundleIdentifierTest, MatchesPrefixesInAnyCase)
{
    EXPECT_EQ(chromiumBundleIdentifierPrefixes().size(), 7);
    EXPECT_TRUE(hasChromiumBundleIdentifierPrefix("com.google.Chrome"));
    EXPECT_TRUE(hasChromiumBundleIdentifierPrefix("COM.GOOGLE.CHROME.CANARY"));
    EXPECT_TRUE(hasChromiumBundleIdentifierPrefix("company.thebrowser.Browser"));
    EXPECT_TRUE(hasChromiumBundleIdentifierPrefix("com.operasoftware.Opera"));
    EXPECT_FALSE(hasChromiumBundleIdentifierPrefix("com.apple.Safari"));
    EXPECT_FALSE(hasChromiumBundleIdentifierPrefix(""));
}

}  // namespace
}  // namespace diruzu
