// The point inspector over a fixture desktop: climbing from the element at a
// point to the nearest labelled one, the label rules, frames on displays
// above and below the main one, and the local perception fallback.

#include "grounding/ScreenPointInspector.h"

#include "GroundingDesktop.h"

namespace diruzu {
namespace {

using namespace diruzu::testing;

class Inspector : public GroundingDesktop {
public:
    const ScreenPointInspector& inspector() const { return resolver->inspector(); }
    std::optional<ScreenPointInspector::Inspection> inspectCenterOf(const char* scenarioId) const
    {
        return inspector().inspect(appKitCenter(scenarioId));
    }
};

struct ClimbCase {
    std::string name;
    // Where the point is: the centre of this element.
    const char* pointOn;
    // The labelled element expected, or none.
    const char* expectedElement;
    QString expectedLabel;
    int expectedLevel = 0;
    friend void PrintTo(const ClimbCase& c, std::ostream* os) { *os << c.name; }
};

class Climb : public Inspector, public ::testing::WithParamInterface<ClimbCase> {};

TEST_P(Climb, FindsTheNearestLabelledElementOrGivesUp)
{
    const ClimbCase& c = GetParam();
    const auto inspection = inspectCenterOf(c.pointOn);
    if (!c.expectedElement) {
        EXPECT_EQ(inspection, std::nullopt);
        return;
    }
    ASSERT_TRUE(inspection.has_value());
    EXPECT_EQ(inspection->label, c.expectedLabel);
    EXPECT_EQ(inspection->levelsClimbedToLabel, c.expectedLevel);
    EXPECT_EQ(inspection->source, QStringLiteral("accessibility"));
    EXPECT_EQ(inspection->element->elementKey(), element(c.expectedElement).key);
    EXPECT_EQ(inspection->frame, appKitFrame(c.expectedElement));
}

INSTANTIATE_TEST_SUITE_P(
    Points, Climb,
    ::testing::Values(ClimbCase{"ButtonLendsItsLabelToItsText", "send-text", "send", QStringLiteral("Send"), 1},
                      // The group's own title is never read: it is no control.
                      ClimbCase{"GroupIsClimbedUnlabelled", "options-image", "options", QStringLiteral("Options"), 2},
                      ClimbCase{"ContainerAboveEndsTheClimb", "document-image", nullptr, {}, 0},
                      ClimbCase{"PointOnATitledContainerGivesNothing", "document", nullptr, {}, 0},
                      ClimbCase{"OverlongTitleGivesWayToTheDescription", "long", "long", QStringLiteral("Long one"), 0},
                      ClimbCase{"LabelledElementAtThePoint", "save-as", "save-as", QStringLiteral("Save As"), 0}),
    CaseName());

TEST_F(Inspector, LabelListsDistinctTextsInOrderAndSkipsNonText)
{
    const vd::ElementKey save = element("save").key;
    const auto setText = [&](const char* attribute, AXValue value) {
        desktop.updateElement(save,
                              [&](vd::VirtualElement& e) { e.attributes[QString::fromLatin1(attribute)] = value; });
    };
    setText("AXDescription", QStringLiteral("  Save  "));
    setText("AXValue", std::int64_t(1));
    setText("AXPlaceholderValue", QStringLiteral("Keep it"));
    EXPECT_EQ(inspector().label(desktop.reference(save)), QStringLiteral("Save · Keep it"));
}

TEST_F(Inspector, UnreadablePositionGivesALabelWithoutFrame)
{
    desktop.setAttributeReadError(element("save").key, QStringLiteral("AXPosition"), AXError::cannotComplete);
    const auto inspection = inspectCenterOf("save");
    ASSERT_TRUE(inspection.has_value());
    EXPECT_EQ(inspection->label, QStringLiteral("Save"));
    EXPECT_EQ(inspection->frame, std::nullopt);
}

// The element under a point and its frame on displays stacked above and
// below the main one: both spaces flip about the main display's height.
TEST_F(Inspector, FindsElementsAndFramesOnDisplaysAboveAndBelow)
{
    for (const char* id : {"upload", "download"}) {
        SCOPED_TRACE(id);
        const Point point = appKitCenter(id);
        EXPECT_FALSE(Rect(0, 0, 1440, 900).contains(point)) << "the element is meant to be off the main display";
        const auto inspection = inspector().inspect(point);
        ASSERT_TRUE(inspection.has_value());
        EXPECT_EQ(inspection->element->elementKey(), element(id).key);
        EXPECT_EQ(inspection->frame, appKitFrame(id));
    }
    EXPECT_EQ(flipScreenPointY(Point{210, 1635}, *mac->services().displays), (Point{210, -735}));
}

TEST_F(Inspector, WithoutScreensALabelComesWithoutFrame)
{
    const AXElement save = desktop.reference(element("save").key);
    desktop.removeAllDisplays();
    EXPECT_EQ(inspector().frame(save), std::nullopt);
    EXPECT_EQ(inspector().label(save), QStringLiteral("Save"));
    EXPECT_EQ(flipScreenPointY(Point{3, 4}, *mac->services().displays), (Point{3, 4}));
}

// ---------------------------------------------------------------- the fallback

TEST_F(Inspector, FallbackTakesTheSmallestCachedTargetHoldingThePoint)
{
    storeTargets({target(Rect(100, 100, 400, 200), "Panel", "yolo"), target(Rect(150, 150, 60, 30), "Play"),
                  target(Rect(600, 100, 50, 50), "Elsewhere")});
    const auto inspection = inspector().inspectLocalPerception(Point{170, 900 - 160});
    ASSERT_TRUE(inspection.has_value());
    EXPECT_EQ(inspection->label, QStringLiteral("Play"));
    EXPECT_EQ(inspection->frame, (Rect(150, 900 - 180, 60, 30)));
    EXPECT_EQ(inspection->source, QStringLiteral("local perception"));
    EXPECT_EQ(inspection->element, std::nullopt);
    EXPECT_EQ(inspector().inspectLocalPerception(Point{1000, 10}), std::nullopt);
}

TEST_F(Inspector, StaleCacheGivesNothing)
{
    storeTargets({target(Rect(150, 150, 60, 30), "Play")});
    makeCacheStale();
    EXPECT_EQ(inspector().inspectLocalPerception(Point{170, 900 - 160}), std::nullopt);
}

}  // namespace
}  // namespace diruzu
