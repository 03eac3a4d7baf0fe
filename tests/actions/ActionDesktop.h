#pragma once

// A virtual desktop for the action executor's scenario tests: one 1440 × 900
// display, Diruzu itself, TextEdit in front with a focused text field, and
// Notes in the background with a Save button that marks a status text when
// it is pressed. The executor records into a list; console lines and
// notifications are captured.

#include "actions/ActionExecutor.h"
#include "actions/RazovaActionDriver.h"
#include "core/Console.h"
#include "core/NotificationCenter.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/VirtualMac.h"
#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace diruzu::testing {

namespace vd = diruzu::platform::virtualdesktop;

struct RecordedActionEvent {
    QString category;
    QString name;
    QString status;
    std::optional<QString> message;
    EventMetadata metadata;
};

class RecordedActionEvents : public EventRecorder {
public:
    void record(const QString& category, const QString& name, const QString& status,
                const std::optional<QString>& message, const EventMetadata& metadata) override
    {
        events.push_back({category, name, status, message, metadata});
    }
    QStringList statuses() const
    {
        QStringList result;
        for (const auto& event : events) {
            result.append(event.name + "/" + event.status);
        }
        return result;
    }
    std::vector<RecordedActionEvent> events;
};

class ActionDesktop : public ::testing::Test {
protected:
    static constexpr double kScreenHeight = 900;

    ActionDesktop()
    {
        RazovaActionDriver::isWheelDirectionReversed = false;
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1440, kScreenHeight);
        display.name = QStringLiteral("Built-in Display");
        control.addDisplay(display);
        control.setMainScreen(1);

        vd::VirtualApp self;
        self.name = QStringLiteral("Diruzu");
        self.bundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        self.isSelf = true;
        control.addApp(self);

        textEditPid = addApp(QStringLiteral("TextEdit"), QStringLiteral("com.apple.TextEdit"));
        textEditWindow = addWindow(textEditPid, Rect(100, 100, 800, 600));
        fieldKey =
            addElement(textEditWindow, QStringLiteral("AXTextArea"), QStringLiteral("field"), Rect(120, 160, 700, 400));
        control.updateElement(fieldKey, [](vd::VirtualElement& field) {
            field.attributes[QStringLiteral("AXValue")] = QStringLiteral("hello world");
            field.selectedRange = {11, 0};
        });
        control.setFocusedElement(textEditPid, fieldKey);

        notesPid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
        notesWindow = addWindow(notesPid, Rect(200, 150, 600, 400));
        statusKey =
            addElement(notesWindow, QStringLiteral("AXStaticText"), QStringLiteral("status"), Rect(220, 200, 200, 20));
        control.updateElement(statusKey, [](vd::VirtualElement& status) {
            status.attributes[QStringLiteral("AXValue")] = QStringLiteral("idle");
        });
        saveKey = addElement(notesWindow, QStringLiteral("AXButton"), QStringLiteral("save"), Rect(300, 300, 80, 24));
        control.updateElement(saveKey, [](vd::VirtualElement& save) {
            save.attributes[QStringLiteral("AXTitle")] = QStringLiteral("Save");
            save.onPress = json::Json::parse(R"([{"setValue": {"element": "status", "value": "pressed"}}])");
        });

        control.setFrontmostApp(textEditPid);
        control.raiseWindow(textEditWindow);

        notificationCenter.addObserver(kUserInterfaceActionExecutedNotification, nullptr,
                                       [this](const QString&, const QVariantMap&) { ++notifications; });

        RazovaActionDriver::Environment environment;
        environment.driver = DriverEnvironment{services, &clock};
        environment.settings = &settings;
        environment.notificationCenter = &notificationCenter;
        environment.lastExternalApplication = [this] { return lastExternalApplication; };
        auto ownedDriver = std::make_unique<RazovaActionDriver>(environment);
        driver = ownedDriver.get();
        executor = std::make_unique<ActionExecutor>(std::move(ownedDriver), events);
    }

    ProcessId addApp(const QString& name, const QString& bundleIdentifier)
    {
        vd::VirtualApp app;
        app.name = name;
        app.bundleIdentifier = bundleIdentifier;
        app.bundlePath = QStringLiteral("/Applications/%1.app").arg(name);
        return control.addApp(app);
    }

    WindowId addWindow(ProcessId pid, Rect boundsTopLeft)
    {
        vd::VirtualWindow window;
        window.pid = pid;
        window.title = QStringLiteral("Untitled");
        window.boundsTopLeft = boundsTopLeft;
        return control.addWindow(window);
    }

    vd::ElementKey addElement(WindowId window, const QString& role, const QString& id, Rect frameTopLeft)
    {
        vd::VirtualElement element;
        element.scenarioId = id;
        element.attributes[QStringLiteral("AXRole")] = role;
        element.frameTopLeft = frameTopLeft;
        return control.addElement(control.window(window)->element, element);
    }

    RunningApplication app(ProcessId pid) { return *services.workspace->runningApplication(pid); }

    // The global AppKit point (bottom-left origin) of a top-left point.
    static Point appKit(Point topLeft) { return {topLeft.x, kScreenHeight - topLeft.y}; }

    QString valueOf(vd::ElementKey key) { return vd::textAttribute(*control.element(key), QStringLiteral("AXValue")); }

    // Runs a task to its end, advancing the manual clock as its waits need.
    template <typename T>
    T finish(Task<T> task)
    {
        EXPECT_TRUE(advanceUntilDone(clock, task, std::chrono::milliseconds(10), std::chrono::seconds(30)));
        return task.result();
    }

    std::vector<vd::PostedEvent> postedOfType(std::initializer_list<EventType> types) const
    {
        std::vector<vd::PostedEvent> result;
        for (const auto& posted : control.postedEvents()) {
            if (std::find(types.begin(), types.end(), posted.event.type) != types.end()) {
                result.push_back(posted);
            }
        }
        return result;
    }

    ManualClock clock;
    vd::VirtualMac desktop{clock};
    vd::VirtualDesktopControl& control = desktop.control();
    DesktopServices services = desktop.services();
    InMemorySettingsStore settings;
    NotificationCenter notificationCenter;
    int notifications = 0;
    std::optional<RunningApplication> lastExternalApplication;
    console::Capture console;
    RecordedActionEvents events;
    RazovaActionDriver* driver = nullptr;
    std::unique_ptr<ActionExecutor> executor;

    ProcessId textEditPid = 0;
    ProcessId notesPid = 0;
    WindowId textEditWindow = 0;
    WindowId notesWindow = 0;
    vd::ElementKey fieldKey = 0;
    vd::ElementKey statusKey = 0;
    vd::ElementKey saveKey = 0;
};

}  // namespace diruzu::testing
