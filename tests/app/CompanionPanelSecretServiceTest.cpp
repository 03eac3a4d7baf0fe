// The panel's setup steps on the real Secret Service: a key saved through the
// key entry refreshes the coordinator's flags, which decide whether the
// step's "Continue" can be pressed; switching the JEV provider reads the
// other provider's item.
#include "companion/CompanionManager.h"
#include "eventlog/KeychainStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/linux/LibsecretSecretStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"
#include "ui/CompanionPanelView.h"
#include "ui/ProviderKeyEntry.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;

TEST(CompanionPanelSecretServiceTest, SavedKeysEnableContinueStepByStep)
{
    LibsecretSecretStore secrets;
    if (secrets.servicesWithAccount(QStringLiteral("diruzu-probe")).isFailed()) {
        GTEST_SKIP() << "no Secret Service here; run under ./scripts/with-test-session";
    }
    ManualClock clock;
    auto loaded = vd::loadDesktopScenarioText(
        R"({"displays": [{"id": 1, "frame": [0, 0, 800, 600], "scale": 1, "name": "Built-in Display"}],
            "apps": [{"pid": 100, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "self": true}]})",
        QStringLiteral("panel-keys"), clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    InMemorySettingsStore settings;
    // A service of its own, so that no real key is touched.
    KeychainStore keychain(
        secrets, QStringLiteral("ai.corvane.diruzu.panel-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    CompanionManager::Environment environment;
    environment.clock = &clock;
    environment.settings = &settings;
    environment.keychain = &keychain;
    environment.desktop = loaded.desktop->services();
    CompanionManager coordinator(environment);
    const auto continueDisabled = [&coordinator](CompanionPanelView::SetupStep step) {
        return CompanionPanelView::isPrimaryButtonDisabled(step, coordinator.hasGeminiKey(), coordinator.hasJevKey(),
                                                           coordinator.isSetupComplete());
    };
    const auto refreshKeys = [&coordinator] { coordinator.refreshKeyState(); };

    coordinator.refreshKeyState();
    EXPECT_TRUE(continueDisabled(CompanionPanelView::SetupStep::geminiKey));
    ProviderKeyEntry gemini(keychain, geminiKeyIdentity(), refreshKeys);
    gemini.setKeyInput(QStringLiteral(" AIza-panel-key "));
    gemini.saveKey();
    EXPECT_FALSE(continueDisabled(CompanionPanelView::SetupStep::geminiKey));

    EXPECT_TRUE(continueDisabled(CompanionPanelView::SetupStep::jevKey));
    ProviderKeyEntry openRouter(keychain, jevKeyIdentity(JevProvider::openRouter), refreshKeys);
    openRouter.setKeyInput(QStringLiteral("sk-or-v1-panel"));
    openRouter.saveKey();
    EXPECT_TRUE(continueDisabled(CompanionPanelView::SetupStep::jevKey)) << "TypeSafe is still the provider";
    coordinator.persistJevProvider(JevProvider::openRouter);
    EXPECT_FALSE(continueDisabled(CompanionPanelView::SetupStep::jevKey));
    coordinator.persistJevProvider(JevProvider::typeSafe);
    EXPECT_TRUE(continueDisabled(CompanionPanelView::SetupStep::jevKey));

    gemini.removeKey();
    openRouter.removeKey();
    EXPECT_TRUE(continueDisabled(CompanionPanelView::SetupStep::geminiKey));
    EXPECT_EQ(keychain.read(QStringLiteral("openRouterAPIKey")), std::nullopt);
}

}  // namespace
}  // namespace diruzu
