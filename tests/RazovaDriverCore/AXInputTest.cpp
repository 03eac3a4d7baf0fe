#include "RazovaDriverCore/AXInput.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"

namespace diruzu {
namespace {

using testing::vd::ElementKey;
using testing::vd::VirtualElement;

class AXInputDesktop : public testing::DriverDesktop {
protected:
    AXInputDesktop()
    {
        notes = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
        notesWindow = addWindow(notes, Rect(50, 50, 600, 500));
        const ElementKey windowElement = control.window(notesWindow)->element;
        button = addElement(windowElement, QStringLiteral("AXButton"), Rect(100, 100, 200, 100));
        control.updateElement(button, [](VirtualElement& element) {
            element.attributes[QStringLiteral("AXTitle")] = QStringLiteral("Save");
        });
        field = addElement(windowElement, QStringLiteral("AXTextField"), Rect(100, 300, 300, 30));
        checkbox = addElement(windowElement, QStringLiteral("AXCheckBox"), Rect(100, 400, 20, 20));
        control.updateElement(
            checkbox, [](VirtualElement& element) { element.attributes[QStringLiteral("AXValue")] = std::int64_t(1); });
        control.setFrontmostApp(notes);
    }

    ElementKey addElement(ElementKey parent, const QString& role, Rect frame)
    {
        VirtualElement element;
        element.attributes[QStringLiteral("AXRole")] = role;
        element.frameTopLeft = frame;
        return control.addElement(parent, element);
    }

    // A window of another app laid over part of the screen.
    void cover(Rect boundsTopLeft)
    {
        const ProcessId other = addApp(QStringLiteral("Cover"), QStringLiteral("a.cover"));
        addWindow(other, boundsTopLeft);
    }

    AXElement ref(ElementKey key) { return control.reference(key); }

    template <typename Fn>
    static QString errorOf(Fn&& action)
    {
        return errorText<AXInputError>(std::forward<Fn>(action));
    }

    ProcessId notes = 0;
    WindowId notesWindow = 0;
    ElementKey button = 0;
    ElementKey field = 0;
    ElementKey checkbox = 0;
    AXInput ax{environment};
};

TEST_F(AXInputDesktop, elementAtPointSeesTheWindowInFront)
{
    EXPECT_EQ(ax.elementAtPoint(Point{150, 150}), ref(button));
    cover(Rect(120, 120, 100, 100));
    const AXElement covered = ax.elementAtPoint(Point{150, 150});
    EXPECT_NE(covered, ref(button));
    EXPECT_NE(covered.pid(), notes);
    EXPECT_EQ(ax.elementAtPoint(Point{250, 150}), ref(button));

    EXPECT_EQ(errorOf([&] {
                  (void)ax.elementAtPoint(Point{10.7, -3.2});
              }),
              QStringLiteral("No AX element at (10, -3)."));
    EXPECT_EQ(errorOf([&] {
                  (void)ax.elementAtPoint(Point{-0.5, 2000});
              }),
              QStringLiteral("No AX element at (0, 2000)."));
}

TEST_F(AXInputDesktop, onlyTheLookupsCheckTrust)
{
    control.setAccessibilityTrusted(false);
    const QString notAuthorized = QStringLiteral(
        "Accessibility permission not granted \u2014 call `check_permissions` with `{\"prompt\": true}`.");
    EXPECT_EQ(errorOf([&] { ax.requireTrusted(); }), notAuthorized);
    // Not "no element": the permission is what is missing.
    EXPECT_EQ(errorOf([&] { (void)ax.elementAtPoint(Point{10.7, -3.2}); }), notAuthorized);
    EXPECT_EQ(errorOf([&] { (void)ax.focusedElement(notes); }), notAuthorized);
    EXPECT_EQ(errorOf([&] { (void)ax.systemFocusedElement(); }), notAuthorized);
    EXPECT_FALSE(ax.hitTest(ref(button), Point{150, 150}));
}

TEST_F(AXInputDesktop, focusedElementsOfAnAppAndOfTheSystem)
{
    EXPECT_EQ(errorOf([&] { (void)ax.focusedElement(notes); }),
              QStringLiteral("No element currently has keyboard focus."));
    control.setFocusedElement(notes, field);
    EXPECT_EQ(ax.focusedElement(notes), ref(field));
    EXPECT_EQ(ax.systemFocusedElement(), ref(field));

    const ProcessId other = addApp(QStringLiteral("Other"), QStringLiteral("a.other"));
    EXPECT_EQ(errorOf([&] { (void)ax.focusedElement(other); }),
              QStringLiteral("No element currently has keyboard focus."));
}

TEST_F(AXInputDesktop, failedWritesAndActionsCarryTheirCode)
{
    ax.setAttribute(QStringLiteral("AXValue"), ref(field), AXValue(QStringLiteral("hello")));
    EXPECT_EQ(ax.stringAttribute(QStringLiteral("AXValue"), ref(field)), QStringLiteral("hello"));

    control.setWriteBehaviour(field, testing::vd::WriteBehaviour::refuse, AXError::cannotComplete);
    EXPECT_EQ(errorOf([&] { ax.setAttribute(QStringLiteral("AXValue"), ref(field), AXValue(QStringLiteral("x"))); }),
              QStringLiteral("AX setAttribute AXValue failed with code -25204."));
    EXPECT_EQ(ax.stringAttribute(QStringLiteral("AXValue"), ref(field)), QStringLiteral("hello"));

    control.setActionError(button, QStringLiteral("AXPress"), AXError::actionUnsupported);
    EXPECT_EQ(errorOf([&] { ax.performAction(QStringLiteral("AXPress"), ref(button)); }),
              QStringLiteral("AX action AXPress failed with code -25206."));
    EXPECT_TRUE(ax.actionNames(ref(button)).contains(QStringLiteral("AXPress")));
}

TEST_F(AXInputDesktop, readsGiveNothingForFailuresAndOtherTypes)
{
    EXPECT_EQ(ax.stringAttribute(QStringLiteral("AXValue"), ref(checkbox)), std::nullopt);
    EXPECT_EQ(ax.stringAttribute(QStringLiteral("AXTitle"), ref(button)), QStringLiteral("Save"));
    EXPECT_EQ(ax.boolAttribute(QStringLiteral("AXEnabled"), ref(button)), true);
    EXPECT_EQ(ax.boolAttribute(QStringLiteral("AXTitle"), ref(button)), std::nullopt);
    control.setAttributeError(button, QStringLiteral("AXEnabled"), AXError::cannotComplete);
    EXPECT_EQ(axBoolAttribute(*services.accessibility, ref(button), QStringLiteral("AXEnabled")), std::nullopt);

    const auto children = ax.children(ref(control.window(notesWindow)->element));
    EXPECT_EQ(children, (std::vector<AXElement>{ref(button), ref(field), ref(checkbox)}));
    control.setAttributeError(control.window(notesWindow)->element, QStringLiteral("AXChildren"), AXError::failure);
    EXPECT_TRUE(ax.children(ref(control.window(notesWindow)->element)).empty());

    EXPECT_EQ(ax.describe(ref(button)),
              (TargetedElement{QStringLiteral("AXButton"), std::nullopt, QStringLiteral("Save"), std::nullopt}));
}

TEST_F(AXInputDesktop, frameNeedsAPositiveSize)
{
    EXPECT_EQ(ax.frame(ref(button)), Rect(100, 100, 200, 100));
    const ElementKey flat =
        addElement(control.window(notesWindow)->element, QStringLiteral("AXGroup"), Rect(80, 80, 0, 40));
    EXPECT_EQ(ax.frame(ref(flat)), std::nullopt);
    EXPECT_EQ(ax.hitPoint(ref(flat)), std::nullopt);
    control.setAttributeError(button, QStringLiteral("AXSize"), AXError::cannotComplete);
    EXPECT_EQ(ax.frame(ref(button)), std::nullopt);
}

TEST_F(AXInputDesktop, hitTestComparesTheElementAndFifteenAncestors)
{
    // A chain of nested groups over one spot; the innermost is under the point.
    std::vector<ElementKey> chain{control.window(notesWindow)->element};
    for (int depth = 0; depth < 20; ++depth) {
        chain.push_back(addElement(chain.back(), QStringLiteral("AXGroup"), Rect(500, 450, 50, 50)));
    }
    const Point spot{520, 470};
    const ElementKey innermost = chain.back();
    EXPECT_EQ(ax.elementAtPoint(spot), ref(innermost));
    EXPECT_TRUE(ax.hitTest(ref(innermost), spot));
    EXPECT_TRUE(ax.hitTest(ref(chain[chain.size() - 1 - 15]), spot));
    EXPECT_FALSE(ax.hitTest(ref(chain[chain.size() - 1 - 16]), spot));
    EXPECT_FALSE(ax.hitTest(ref(button), spot));
}

TEST_F(AXInputDesktop, hitPointPrefersTheCentreThenTheFirstUncoveredCell)
{
    EXPECT_EQ(ax.hitPoint(ref(button)), (Point{200, 150}));

    // Covered everywhere but the upper-middle cell, whose centre is (200, 110).
    cover(Rect(90, 120, 220, 90));
    cover(Rect(90, 95, 100, 25));
    cover(Rect(210, 95, 100, 25));
    EXPECT_EQ(ax.hitPoint(ref(button)), (Point{200, 110}));

    // Covered everywhere: the centre anyway.
    cover(Rect(90, 90, 230, 130));
    EXPECT_EQ(ax.hitPoint(ref(button)), (Point{200, 150}));
}

TEST(TargetedElementJson, absentFieldsAreLeftOut)
{
    const TargetedElement roleOnly{QStringLiteral("AXButton"), std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(json::encodeCompact(roleOnly.toJson()), R"({"role":"AXButton"})");
    EXPECT_EQ(TargetedElement::fromJson(json::parseStrict(R"({"role":"AXButton","extra":1})")), roleOnly);
    const TargetedElement full{QStringLiteral("r"), QStringLiteral("s"), QStringLiteral("t"), QStringLiteral("d")};
    EXPECT_EQ(json::encodeCompact(full.toJson()), R"({"role":"r","subrole":"s","title":"t","description":"d"})");
    EXPECT_EQ(TargetedElement::fromJson(json::parseStrict(json::encodeCompact(full.toJson()))), full);
    EXPECT_NE(TargetedElementHash()(roleOnly), TargetedElementHash()(full));
    EXPECT_THROW(TargetedElement::fromJson(json::parseStrict(R"({"role":3})")), json::JsonDecodeError);
}

}  // namespace
}  // namespace diruzu
