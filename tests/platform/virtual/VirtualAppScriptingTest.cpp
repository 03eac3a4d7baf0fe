// App scripting on the virtual desktop: the fixed script texts answered from
// the desktop, each app only while it runs and lets itself be scripted; and
// the document and file attributes the scenario gives windows and elements.

#include "VirtualDesktopTestSupport.h"

#include "platform/virtual/VirtualMac.h"

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

const char* const kScenario = "tests/fixtures/desktops/highlight-sources.json";

struct ScriptCase {
    const char* label;
    QString script;
    std::optional<QString> answer;
};

void PrintTo(const ScriptCase& testCase, std::ostream* out)
{
    *out << testCase.label;
}


class VirtualAppScriptingAnswers : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(VirtualAppScriptingAnswers, AnswersFromTheDesktop)
{
    LoadedDesktop loaded(QString::fromLatin1(kScenario));
    EXPECT_EQ(loaded.services.appScripting->runScript(GetParam().script), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, VirtualAppScriptingAnswers,
    ::testing::Values(
        ScriptCase{"textEditDocument", appscript::textEditFrontDocument,
                   QStringLiteral("/Users/alex/Documents/Quarterly Report.txt")},
        ScriptCase{"previewDocument", appscript::previewFrontDocument,
                   QStringLiteral("/Users/alex/Documents/Budget.pdf")},
        ScriptCase{"finderSelection", appscript::finderFirstSelection, QStringLiteral("/Users/alex/Documents/Plan.md")},
        ScriptCase{"chromeTab", appscript::chromeFrontTabURL, QStringLiteral("https://example.com/images/chart.png")},
        // Safari does not run on this desktop.
        ScriptCase{"safariNotRunning", appscript::safariFrontTabURL, std::nullopt},
        // Anything but the exact texts: another indent, another line break.
        ScriptCase{"otherIndent",
                   QString(appscript::previewFrontDocument).replace(QStringLiteral("  "), QStringLiteral("\t")),
                   std::nullopt},
        ScriptCase{"otherLineBreak",
                   QString(appscript::textEditFrontDocument).replace(QLatin1Char('\n'), QLatin1Char('\r')),
                   std::nullopt},
        ScriptCase{"unknown", QStringLiteral("tell application \"Mail\" to get name"), std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST(VirtualAppScripting, AnAppThatRefusesOrQuitAnswersNothing)
{
    LoadedDesktop loaded(QString::fromLatin1(kScenario));
    AppScripting& scripting = *loaded.services.appScripting;
    loaded.control().updateApp(634, [](VirtualApp& app) { app.refusesScripting = true; });
    EXPECT_EQ(scripting.runScript(appscript::textEditFrontDocument), std::nullopt);
    // Other apps still answer.
    EXPECT_TRUE(scripting.runScript(appscript::finderFirstSelection));

    loaded.control().updateApp(301, [](VirtualApp& app) { app.isTerminated = true; });
    EXPECT_EQ(scripting.runScript(appscript::finderFirstSelection), std::nullopt);
}

TEST(VirtualAppScripting, DocumentAndFileAttributesFromTheScenario)
{
    LoadedDesktop loaded(QString::fromLatin1(kScenario));
    AccessibilityService& accessibility = *loaded.services.accessibility;
    const AXElement window = loaded.control().reference(loaded.window("textedit-window").element);
    const auto document = accessibility.copyAttributeValue(window, QStringLiteral("AXDocument"));
    ASSERT_TRUE(document.ok());
    EXPECT_EQ(document.value.text(), QStringLiteral("file:///Users/alex/Documents/Quarterly%20Report.txt"));

    const auto filename =
        accessibility.copyAttributeValue(loaded.reference("viewer-image"), QStringLiteral("AXFilename"));
    ASSERT_TRUE(filename.ok());
    EXPECT_EQ(filename.value.text(), QStringLiteral("/Users/alex/Pictures/Chart.png"));

    // An element that names no file does not have the attributes.
    EXPECT_EQ(accessibility.copyAttributeValue(loaded.reference("textedit-text"), QStringLiteral("AXDocument")).error,
              AXError::attributeUnsupported);
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
