#pragma once

// A virtual desktop for the perception tests: one 1440 × 900 display, Diruzu
// itself (an accessory app), the system-wide messaging timeout at 0.4 s as the
// coordinator sets it at start, and a tree resolver whose accessibility calls
// pass through a counting wrapper. The registry, the flags and the set of
// processes switched to web accessibility are fresh for every test; console
// lines are captured.

#include "core/Console.h"
#include "QtPrinters.h"
#include "perception/AccessibilityMarkRegistry.h"
#include "perception/AccessibilityTreeResolver.h"
#include "perception/NoAXTreeFlags.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace diruzu {
namespace testing {

namespace vd = diruzu::platform::virtualdesktop;

// Names a table's cases after their `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& caseInfo) const
    {
        return caseInfo.param.name;
    }
};

// Forwards every call to the desktop and remembers what was asked, when.
class CountingAccessibilityService final : public AccessibilityService {
public:
    struct Call {
        QString operation;
        // The attribute (or the attributes joined by ",") asked for.
        QString attribute;
        vd::ElementKey element = 0;
        MonotonicTime startedAt{};
        AXValue parameter;
    };

    CountingAccessibilityService(AccessibilityService& inner, const Clock& clock) : m_inner(inner), m_clock(clock) {}

    std::vector<Call> calls;

    std::size_t count(const QString& operation, const QString& attribute = {}) const
    {
        std::size_t total = 0;
        for (const Call& call : calls) {
            total += call.operation == operation && (attribute.isEmpty() || call.attribute == attribute) ? 1 : 0;
        }
        return total;
    }
    std::vector<Call> callsOf(const QString& operation) const
    {
        std::vector<Call> matching;
        for (const Call& call : calls) {
            if (call.operation == operation) {
                matching.push_back(call);
            }
        }
        return matching;
    }

    bool isProcessTrusted() override { return m_inner.isProcessTrusted(); }
    bool isProcessTrustedWithPrompt(bool prompt) override { return m_inner.isProcessTrustedWithPrompt(prompt); }
    AXElement systemWideElement() override { return m_inner.systemWideElement(); }
    AXElement applicationElement(ProcessId pid) override { return m_inner.applicationElement(pid); }
    AXError setMessagingTimeout(const AXElement& element, double timeoutSeconds) override
    {
        note("setMessagingTimeout", QString::number(timeoutSeconds), element);
        return m_inner.setMessagingTimeout(element, timeoutSeconds);
    }
    AXResult<AXValue> copyAttributeValue(const AXElement& element, const QString& attribute) override
    {
        note("copyAttributeValue", attribute, element);
        return m_inner.copyAttributeValue(element, attribute);
    }
    AXResult<AXValueList> copyMultipleAttributeValues(const AXElement& element, const QStringList& attributes,
                                                      AXCopyMultipleOptions options) override
    {
        note("copyMultipleAttributeValues", attributes.join(u','), element);
        return m_inner.copyMultipleAttributeValues(element, attributes, options);
    }
    AXResult<std::int64_t> attributeValueCount(const AXElement& element, const QString& attribute) override
    {
        note("attributeValueCount", attribute, element);
        return m_inner.attributeValueCount(element, attribute);
    }
    AXResult<QStringList> copyAttributeNames(const AXElement& element) override
    {
        note("copyAttributeNames", {}, element);
        return m_inner.copyAttributeNames(element);
    }
    AXResult<bool> isAttributeSettable(const AXElement& element, const QString& attribute) override
    {
        note("isAttributeSettable", attribute, element);
        return m_inner.isAttributeSettable(element, attribute);
    }
    AXError setAttributeValue(const AXElement& element, const QString& attribute, const AXValue& value) override
    {
        note("setAttributeValue", attribute, element, value);
        return m_inner.setAttributeValue(element, attribute, value);
    }
    AXResult<QStringList> copyParameterizedAttributeNames(const AXElement& element) override
    {
        note("copyParameterizedAttributeNames", {}, element);
        return m_inner.copyParameterizedAttributeNames(element);
    }
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element, const QString& attribute,
                                                      const AXValue& parameter) override
    {
        note("copyParameterizedAttributeValue", attribute, element, parameter);
        return m_inner.copyParameterizedAttributeValue(element, attribute, parameter);
    }
    AXResult<QStringList> copyActionNames(const AXElement& element) override
    {
        note("copyActionNames", {}, element);
        return m_inner.copyActionNames(element);
    }
    AXError performAction(const AXElement& element, const QString& action) override
    {
        note("performAction", action, element);
        return m_inner.performAction(element, action);
    }
    AXResult<AXElement> copyElementAtPosition(const AXElement& applicationOrSystemWide, Point pointTopLeft) override
    {
        note("copyElementAtPosition", {}, applicationOrSystemWide);
        return m_inner.copyElementAtPosition(applicationOrSystemWide, pointTopLeft);
    }
    AXResult<ProcessId> pid(const AXElement& element) override { return m_inner.pid(element); }
    AXResult<WindowId> windowNumber(const AXElement& element) override
    {
        note("windowNumber", {}, element);
        return m_inner.windowNumber(element);
    }
    AXResult<std::shared_ptr<AXObserver>> createObserver(ProcessId pid, AXObserver::Callback callback) override
    {
        return m_inner.createObserver(pid, std::move(callback));
    }

private:
    void note(const char* operation, const QString& attribute, const AXElement& element, AXValue parameter = {})
    {
        calls.push_back(
            {QString::fromLatin1(operation), attribute, element.elementKey(), m_clock.now(), std::move(parameter)});
    }

    AccessibilityService& m_inner;
    const Clock& m_clock;
};

// Members are public so that tables of cases can arrange the desktop.
class PerceptionDesktop : public ::testing::Test {
public:
    static constexpr double kScreenHeight = 900;
    static inline const QString kOwnBundleIdentifier = QStringLiteral("ai.corvane.diruzu");

    PerceptionDesktop()
    {
        AccessibilityTreeResolver::resetWebAccessibilityForTesting();
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1440, kScreenHeight);
        display.name = QStringLiteral("Built-in Display");
        desktop.addDisplay(display);
        desktop.setMainScreen(1);
        desktop.setSystemWideMessagingTimeout(0.4);

        vd::VirtualApp self;
        self.name = QStringLiteral("Diruzu");
        self.bundleIdentifier = kOwnBundleIdentifier;
        self.activationPolicy = ActivationPolicy::accessory;
        self.isSelf = true;
        selfPid = desktop.addApp(self);

        DesktopServices services = mac.services();
        services.accessibility = &counting;
        AccessibilityTreeResolver::Environment environment;
        environment.driver = DriverEnvironment{services, &clock};
        environment.ownBundleIdentifier = kOwnBundleIdentifier;
        environment.lastExternalApplication = [this] { return lastExternalApplication; };
        environment.markRegistry = &registry;
        environment.noAXTreeFlags = &flags;
        resolver = std::make_unique<AccessibilityTreeResolver>(environment);
    }

    ProcessId addApp(const QString& name, const std::optional<QString>& bundleIdentifier,
                     std::optional<QDateTime> launchDate = std::nullopt)
    {
        vd::VirtualApp app;
        app.name = name;
        app.bundleIdentifier = bundleIdentifier;
        app.launchDate = launchDate;
        return desktop.addApp(app);
    }

    WindowId addWindow(ProcessId pid, Rect boundsTopLeft, const QString& title = QStringLiteral("Untitled"))
    {
        vd::VirtualWindow window;
        window.pid = pid;
        window.title = title;
        window.boundsTopLeft = boundsTopLeft;
        return desktop.addWindow(window);
    }

    vd::ElementKey windowElement(WindowId window) { return desktop.window(window)->element; }
    vd::ElementKey appElement(ProcessId pid) { return desktop.app(pid)->element; }
    vd::ElementKey menuBarElement(ProcessId pid) { return desktop.app(pid)->menuBar; }

    // An element under `parent`; `frameTopLeft` absent gives one without a frame.
    vd::ElementKey addElement(vd::ElementKey parent, const QString& role, const QString& title,
                              std::optional<Rect> frameTopLeft = std::nullopt)
    {
        vd::VirtualElement element;
        element.attributes[QStringLiteral("AXRole")] = role;
        if (!title.isEmpty()) {
            element.attributes[QStringLiteral("AXTitle")] = title;
        }
        element.hasFrame = frameTopLeft.has_value();
        element.frameTopLeft = frameTopLeft.value_or(Rect());
        return desktop.addElement(parent, element);
    }

    void setAttribute(vd::ElementKey key, const QString& attribute, AXValue value)
    {
        desktop.updateElement(key, [&](vd::VirtualElement& element) { element.attributes[attribute] = value; });
    }

    // A chain of groups below `parent`, one per level; the innermost group.
    vd::ElementKey addGroupChain(vd::ElementKey parent, int levels, Rect frameTopLeft)
    {
        vd::ElementKey current = parent;
        for (int level = 0; level < levels; ++level) {
            current = addElement(current, QStringLiteral("AXGroup"), {}, frameTopLeft);
        }
        return current;
    }

    RunningApplication running(ProcessId pid) { return *mac.services().workspace->runningApplication(pid); }

    // An app whose children list only its windows: its menu-bar items are
    // then reached by the menu-bar walk alone, not by the window walk too.
    void listOnlyWindowsAmongChildren(ProcessId pid)
    {
        const vd::ElementKey menuBar = menuBarElement(pid);
        desktop.updateElement(appElement(pid),
                              [menuBar](vd::VirtualElement& app) { std::erase(app.children, menuBar); });
    }

    // The centre of a top-left frame in AppKit points.
    static Point appKitCenter(Rect frameTopLeft) { return {frameTopLeft.midX(), kScreenHeight - frameTopLeft.midY()}; }

    ManualClock clock;
    vd::VirtualMac mac{clock};
    vd::VirtualDesktopControl& desktop = mac.control();
    CountingAccessibilityService counting{*mac.services().accessibility, clock};
    AccessibilityMarkRegistry registry{clock};
    NoAXTreeFlags flags{clock};
    std::optional<RunningApplication> lastExternalApplication;
    console::Capture console;
    std::unique_ptr<AccessibilityTreeResolver> resolver;
    ProcessId selfPid = 0;
};

}  // namespace testing
}  // namespace diruzu
