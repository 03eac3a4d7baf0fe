// Tiered resolution over a fixture desktop with the real accessibility
// search, inspector and local perception cache: checking Gemini's point,
// the tier order and the trust of each tier's answer, and the last resort.

#include "grounding/ElementResolver.h"

#include "GroundingDesktop.h"

namespace diruzu {
namespace {

using namespace diruzu::testing;
using Source = ElementResolver::ResolutionSource;

Point offset(Point point, double dx, double dy)
{
    return {point.x + dx, point.y + dy};
}

class TieredResolution : public GroundingDesktop {
public:
    QString joinedConsole() const { return console.lines().join(u'\n'); }
    bool printed(const QString& line) const { return console.lines().contains(line); }
    qsizetype countLines(const QString& fragment) const { return console.lines().filter(fragment).size(); }
};

TEST_F(TieredResolution, SaveAsUnderThePointVerifiesItForSave)
{
    const auto found = resolve(QStringLiteral("Save"), offset(topLeftCenter("save-as"), 30, 5), mainCapture());
    ASSERT_TRUE(found.has_value()) << joinedConsole().toStdString();
    EXPECT_EQ(found->source, Source::llmRawCoordinates);
    EXPECT_EQ(found->globalScreenPoint, appKitCenter("save-as")) << "the centre of what lies under the point";
    EXPECT_EQ(found->globalScreenRect, appKitFrame("save-as"));
    EXPECT_EQ(found->matchedTitle, QStringLiteral("Save As"));
    EXPECT_EQ(found->matchedRole, QStringLiteral("AXButton"));
    EXPECT_EQ(found->label, QStringLiteral("Save"));
    EXPECT_TRUE(printed(QStringLiteral("[ElementResolver] ✓ point verified: \"Save As\" (accessibility) is under "
                                       "Gemini's point for \"Save\"")));
    EXPECT_EQ(countLines(QStringLiteral("[AX] searching")), 0) << "no tier runs";
}

// Agreement 1: the label shares a word with what lies under the point.
TEST_F(TieredResolution, SharedWordAcceptsThePointWhenTheMatchIsTheElementUnderIt)
{
    const auto found = resolve(QStringLiteral("Copy file"), topLeftCenter("copy-link"), mainCapture());
    ASSERT_TRUE(found.has_value()) << joinedConsole().toStdString();
    EXPECT_TRUE(printed(QStringLiteral("[ElementResolver] ✓ AX matched \"Copy file\" → \"Copy link\" [AXButton] at ")
                        + describePoint(appKitCenter("copy-link"))))
        << joinedConsole().toStdString();
    EXPECT_EQ(found->source, Source::llmRawCoordinates);
    EXPECT_EQ(found->globalScreenPoint, appKitCenter("copy-link"));
    EXPECT_TRUE(printed(QStringLiteral("[ElementResolver] ✓ point accepted: \"Copy link\" (accessibility) shares part "
                                       "of \"Copy file\" and nothing nearby carries it exactly")));
}

TEST_F(TieredResolution, SharedWordPrefersANearbyElementCarryingTheLabelExactly)
{
    const auto found = resolve(QStringLiteral("Save Draft"), topLeftCenter("save-as"), mainCapture());
    ASSERT_TRUE(found.has_value()) << joinedConsole().toStdString();
    EXPECT_EQ(found->source, Source::accessibilityTree);
    EXPECT_EQ(found->matchedTitle, QStringLiteral("Save Draft"));
    EXPECT_EQ(found->globalScreenPoint, appKitCenter("save-draft"));
    EXPECT_EQ(found->accessibilityElement->elementKey(), element("save-draft").key);
    EXPECT_TRUE(printed(QStringLiteral("[ElementResolver] ✓ \"Save Draft\" near Gemini's point carries the label "
                                       "exactly — using it instead of \"Save As\" under the point")));
}

TEST_F(TieredResolution, JevRejectionOnAClickUsesGeminisPointItself)
{
    const Point pixel = offset(topLeftCenter("save-as"), 30, 5);
    const auto found =
        resolve(QStringLiteral("Save"), pixel, mainCapture(), QStringLiteral("Editor"), false, false, true);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->source, Source::llmRawCoordinates);
    EXPECT_EQ(found->globalScreenPoint, flipPointY(pixel, kMainHeight)) << "g itself, not the centre under it";
    EXPECT_EQ(found->matchedTitle, QStringLiteral("Save As"));
    EXPECT_EQ(found->globalScreenRect, appKitFrame("save-as"));
    EXPECT_TRUE(printed(QStringLiteral("[ElementResolver] JEV rejected every match for \"Save\" — using Gemini's point "
                                       "(on \"Save As\")")));
}

// A typing step whose point lies on a button looks for the field by its
// label, also after JEV rejected every match.
TEST_F(TieredResolution, TypingOnAButtonLooksForTheField)
{
    for (const bool jevRejected : {false, true}) {
        SCOPED_TRACE(jevRejected);
        const auto found = resolve(QStringLiteral("Name"), topLeftCenter("save"), mainCapture(),
                                   QStringLiteral("Editor"), false, true, jevRejected);
        ASSERT_TRUE(found.has_value()) << joinedConsole().toStdString();
        EXPECT_EQ(found->source, Source::accessibilityTree);
        EXPECT_EQ(found->matchedRole, QStringLiteral("AXTextField"));
        EXPECT_EQ(found->globalScreenPoint, appKitCenter("name-field"));
    }
    EXPECT_EQ(
        countLines(QStringLiteral("[ElementResolver] Gemini's point for \"Name\" is on \"Save\" (AXButton), which "
                                  "cannot take text — looking for the field by its label")),
        2);
    EXPECT_EQ(countLines(QStringLiteral("JEV rejected every match")), 0);
}

TEST_F(TieredResolution, PreferredLocalPerceptionWithoutAPointIsReturnedUnchecked)
{
    storeTargets({target(Rect(1000, 600, 120, 30), "Save changes")});
    const auto found = resolve(QStringLiteral("Save"), std::nullopt, mainCapture(), QStringLiteral("Editor"), true);
    ASSERT_TRUE(found.has_value()) << joinedConsole().toStdString();
    EXPECT_EQ(found->source, Source::localPerceptionCache);
    EXPECT_EQ(found->label, QStringLiteral("Save changes"));
    EXPECT_EQ(found->matchedTitle, QStringLiteral("Save changes"));
    EXPECT_EQ(countLines(QStringLiteral("[AX] searching")), 0) << "the exact Save button is never looked for";
}

TEST_F(TieredResolution, VisionOnlyAppAsksTheCacheTwiceAndSkipsTreeAndPage)
{
    // The target lies far from Gemini's point, which is on empty desktop.
    storeTargets({target(Rect(1200, 100, 100, 30), "Render")});
    const QString app = QStringLiteral("Blender in Chrome");
    const auto found = resolve(QStringLiteral("Render"), Point{300, 850}, mainCapture(), app, true);
    ASSERT_TRUE(found.has_value()) << joinedConsole().toStdString();
    EXPECT_EQ(found->source, Source::localPerceptionCache);
    EXPECT_EQ(countLines(QStringLiteral("[ElementResolver] ✓ local perception resolved \"Render\"")), 2);
    EXPECT_TRUE(
        printed(QStringLiteral("[ElementResolver] ⏭ vision-only app \"Blender in Chrome\" — skipping AX/CDP for "
                               "\"Render\"")));
    EXPECT_TRUE(printed(QStringLiteral("[ElementResolver] ✓ trusting exact localPerceptionCache match \"Render\" over "
                                       "Gemini's point (nothing known under the point)")));
    EXPECT_EQ(countLines(QStringLiteral("[AX]")), 0);
    EXPECT_EQ(countLines(QStringLiteral("[BrowserResolver]")), 0);
}

struct AgeCase {
    std::string name;
    std::chrono::milliseconds age;
    bool expectedLine;
    friend void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.name; }
};

class ScreenshotAge : public TieredResolution, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(ScreenshotAge, WarnsOnlyPastOneSecond)
{
    auto capture = mainCapture();
    capture.captureTimestamp = clock.wallNow().addMSecs(-GetParam().age.count());
    resolve(QStringLiteral("Save"), std::nullopt, capture);
    EXPECT_EQ(printed(QStringLiteral("[ElementResolver] ⚠ screenshot is 1.50s old — coords may have drifted for "
                                     "\"Save\"")),
              GetParam().expectedLine);
    EXPECT_EQ(countLines(QStringLiteral("screenshot is")), GetParam().expectedLine ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Ages, ScreenshotAge,
                         ::testing::Values(AgeCase{"OneAndAHalfSeconds", 1500ms, true},
                                           AgeCase{"ExactlyOneSecond", 1000ms, false}),
                         CaseName());

// ---------------------------------------------------------------- the last resort

TEST_F(TieredResolution, PointOnEmptyDesktopIsUsedRaw)
{
    const auto found = resolve(QStringLiteral("Publish"), Point{1200, 800}, mainCapture());
    ASSERT_TRUE(found.has_value()) << joinedConsole().toStdString();
    EXPECT_EQ(found->source, Source::llmRawCoordinates);
    EXPECT_EQ(found->globalScreenPoint, (Point{1200, 100}));
    EXPECT_EQ(found->globalScreenRect, std::nullopt);
    EXPECT_EQ(resolver->lastResolutionFailureExplanation, std::nullopt);
    EXPECT_EQ(
        console.lines().last(),
        QStringLiteral("[ElementResolver] ⚠ using raw LLM coords for \"Publish\" → screenshotPixel=(1200.0, "
                       "800.0), capture=1440x900, displayFrame=(0.0, 0.0, 1440.0, 900.0), screen=(1200.0, 100.0)"));
}

TEST_F(TieredResolution, PointOnAnotherLabelledElementIsRefusedWithAnExplanation)
{
    resolver->lastJevNoneFitsExplanation = QStringLiteral("kept");
    const auto found = resolve(QStringLiteral("Publish"), topLeftCenter("save"), mainCapture());
    EXPECT_EQ(found, std::nullopt);
    EXPECT_EQ(resolver->lastResolutionFailureExplanation,
              QStringLiteral("Gemini's point is on \"Save\", not on \"Publish\", and no exact \"Publish\" was found "
                             "elsewhere"));
    EXPECT_EQ(console.lines().last(),
              QStringLiteral("[ElementResolver] ✗ refusing Gemini's point for \"Publish\": it "
                             "is on \"Save\" and no exact label match exists"));
    EXPECT_EQ(resolver->lastJevNoneFitsExplanation, QStringLiteral("kept")) << "resolve never touches it";

    // The next call starts afresh.
    ASSERT_TRUE(resolve(QStringLiteral("Save"), std::nullopt, mainCapture()).has_value())
        << joinedConsole().toStdString();
    EXPECT_EQ(resolver->lastResolutionFailureExplanation, std::nullopt);
}

TEST_F(TieredResolution, NothingFoundWithoutAPointExplainsTheDisabledMatch)
{
    desktop.updateElement(element("copy-link").key,
                          [](vd::VirtualElement& e) { e.attributes[QStringLiteral("AXEnabled")] = false; });
    const auto found = resolve(QStringLiteral("Copy link"), std::nullopt, mainCapture());
    EXPECT_EQ(found, std::nullopt) << joinedConsole().toStdString();
    const QString expected =
        QStringLiteral("\"Copy link\" is on screen but disabled (greyed out), so it cannot be used "
                       "yet; something else has to be done first");
    EXPECT_EQ(resolver->lastResolutionFailureExplanation, expected);
    EXPECT_EQ(console.lines().last(),
              QStringLiteral("[ElementResolver] ✗ could not resolve \"Copy link\" — ") + expected);
}

TEST_F(TieredResolution, WithoutACaptureGivesUpWithoutExplanation)
{
    EXPECT_EQ(resolve(QStringLiteral("Publish"), Point{10, 10}, std::nullopt), std::nullopt);
    EXPECT_EQ(resolver->lastResolutionFailureExplanation, std::nullopt);
    EXPECT_EQ(console.lines().last(),
              QStringLiteral("[ElementResolver] ✗ no AX/local match and no screenshot capture "
                             "— giving up on \"Publish\""));
}

}  // namespace
}  // namespace diruzu
