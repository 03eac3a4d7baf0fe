#include "RazovaDriverCore/AXEnablementAssertion.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"

namespace diruzu {
namespace {

class EnablementAssertion : public testing::DriverDesktop {
protected:
    // How the app answers the two switches.
    void answers(ProcessId pid, AXError manual, AXError enhanced)
    {
        control.updateApp(pid, [manual, enhanced](testing::vd::VirtualApp& app) {
            app.manualAccessibilityResult = manual;
            app.enhancedUserInterfaceResult = enhanced;
        });
    }
    bool assertApp(ProcessId pid)
    {
        return assertion.assertEnabled(pid, environment.accessibility().applicationElement(pid));
    }
    // The attributes written to the app element since the last call.
    QStringList takeWrites()
    {
        QStringList names;
        for (const auto& write : control.attributeWrites()) {
            names << write.attribute;
        }
        control.clearAttributeWrites();
        return names;
    }

    AXEnablementAssertion assertion{environment};
    const QStringList bothSwitches{QStringLiteral("AXManualAccessibility"), QStringLiteral("AXEnhancedUserInterface")};
};

TEST_F(EnablementAssertion, aProcessThatRefusesBothIsNeverWrittenAgain)
{
    const ProcessId pid = addApp(QStringLiteral("Slack"), QStringLiteral("com.tinyspeck.slackmacgap"));
    answers(pid, AXError::cannotComplete, AXError::attributeUnsupported);
    EXPECT_FALSE(assertion.isAsserted(pid));
    EXPECT_FALSE(assertion.isNonAssertable(pid));

    EXPECT_FALSE(assertApp(pid));
    EXPECT_EQ(takeWrites(), bothSwitches);
    EXPECT_TRUE(assertion.isNonAssertable(pid));

    // Even once the app would take them, nothing is written to it again.
    answers(pid, AXError::success, AXError::success);
    EXPECT_FALSE(assertApp(pid));
    EXPECT_EQ(takeWrites(), QStringList());
}

TEST_F(EnablementAssertion, oneAcceptedSwitchAssertsAndAnAssertedProcessStaysAsserted)
{
    const ProcessId pid = addApp(QStringLiteral("Code"), QStringLiteral("com.microsoft.VSCode"));
    answers(pid, AXError::cannotComplete, AXError::success);
    EXPECT_TRUE(assertApp(pid));
    EXPECT_TRUE(assertion.isAsserted(pid));
    EXPECT_TRUE(control.app(pid)->enhancedUserInterface);

    // Later refusals change nothing, but every call still writes both.
    answers(pid, AXError::cannotComplete, AXError::cannotComplete);
    takeWrites();
    EXPECT_TRUE(assertApp(pid));
    EXPECT_EQ(takeWrites(), bothSwitches);
    EXPECT_TRUE(assertion.isAsserted(pid));
    EXPECT_FALSE(assertion.isNonAssertable(pid));
}

}  // namespace
}  // namespace diruzu
