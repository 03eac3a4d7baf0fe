#pragma once

// Type, set-value and scroll steps on the text-fields desktop: the real
// executor acts on the virtual fields; the scripted resolver finds an element
// by its title, as the accessibility tree would, and answers with its centre.

#include "WorkflowTestSupport.h"

#include "actions/ActionExecutorError.h"

namespace diruzu::testing {

constexpr ProcessId kForm = 200;
constexpr ProcessId kStubborn = 300;

// The fields and controls of text-fields.json, by scenario id.
inline const QStringList kTextFieldIds{"name-field",  "search-field", "notes-area",   "email-field",  "password-field",
                                       "slow-field",  "volume",       "volume-thumb", "mute",         "size-popup",
                                       "send-button", "messages",     "deaf-field",   "locked-field", "fruit-field"};

// An action driver that passes everything on to the real one, except the
// typing it is given answers for (each may show a text in `field`, or throw
// when it has no method) and a key press that may hold on the clock first.
class ScriptedTypingDriver final : public DiruzuActionDriver {
public:
    struct Typing {
        std::optional<TextEntryMethod> method;
        std::optional<QString> fieldShows;
    };

    ScriptedTypingDriver(const RazovaActionDriver::Environment& environment, vd::VirtualDesktopControl& desktop,
                         Clock& clock)
        : m_real(environment), m_desktop(desktop), m_clock(clock)
    {
    }

    Task<TextEntryMethod> typeText(QString text, TargetApplication app, TextEntryMethodSet skipped) override
    {
        skippedSets.push_back(skipped);
        if (typings.empty()) {
            co_return co_await m_real.typeText(text, app, skipped);
        }
        const Typing next = typings.front();
        typings.pop_front();
        if (next.fieldShows) {
            m_desktop.setElementValue(field, *next.fieldShows);
        }
        if (!next.method) {
            throw ActionExecutorError::noTextEntryMethodLeft();
        }
        co_return *next.method;
    }
    Task<void> pressKey(QString key, TargetApplication app) override
    {
        pressedKeys.append(key);
        if (pressHold > Nanoseconds::zero()) {
            co_await m_clock.pauseFor(pressHold);
        }
        co_await m_real.pressKey(key, app);
    }
    Task<void> scroll(QString direction, std::int64_t amount, QString granularity, std::optional<Point> point,
                      TargetApplication app) override
    {
        if (scrollError) {
            throw GenericError(QStringLiteral("Scrolling"), *scrollError, 1);
        }
        return m_real.scroll(direction, amount, granularity, point, app);
    }

    Task<void> click(Point point, TargetApplication app, QStringList modifiers) override
    {
        return m_real.click(point, std::move(app), std::move(modifiers));
    }
    Task<void> rightClick(Point point, TargetApplication app, QStringList modifiers) override
    {
        return m_real.rightClick(point, std::move(app), std::move(modifiers));
    }
    Task<void> doubleClick(Point point, TargetApplication app, QStringList modifiers) override
    {
        return m_real.doubleClick(point, std::move(app), std::move(modifiers));
    }
    Task<void> tripleClick(Point point, TargetApplication app, QStringList modifiers) override
    {
        return m_real.tripleClick(point, std::move(app), std::move(modifiers));
    }
    Task<void> hover(Point point, TargetApplication app) override { return m_real.hover(point, std::move(app)); }
    Task<void> drag(Point from, Point to, TargetApplication app) override
    {
        return m_real.drag(from, to, std::move(app));
    }
    Task<void> pressKeyboardShortcut(QString shortcut, TargetApplication app) override
    {
        return m_real.pressKeyboardShortcut(std::move(shortcut), std::move(app));
    }
    Task<void> prepareFocusedField(InputDeliveryRules::ExistingTextPolicy policy, RunningApplication app) override
    {
        return m_real.prepareFocusedField(policy, std::move(app));
    }
    Task<void> focusTargetWindow(RunningApplication app) override { return m_real.focusTargetWindow(std::move(app)); }
    Task<QString> setControlValue(QString value, AXElement element, QString role, TargetApplication app) override
    {
        return m_real.setControlValue(std::move(value), std::move(element), std::move(role), std::move(app));
    }
    void armTextReplacement(ProcessId pid, std::int64_t location, std::int64_t length) override
    {
        m_real.armTextReplacement(pid, location, length);
    }
    Task<void> setFocusedValue(QString text, TargetApplication app) override
    {
        return m_real.setFocusedValue(std::move(text), std::move(app));
    }
    Task<std::optional<RunningApplication>> openApplication(QString name) override
    {
        return m_real.openApplication(std::move(name));
    }
    Task<void> openURL(QString url, std::optional<QString> preferred) override
    {
        return m_real.openURL(std::move(url), std::move(preferred));
    }

    std::deque<Typing> typings;
    vd::ElementKey field = 0;
    std::vector<TextEntryMethodSet> skippedSets;
    QStringList pressedKeys;
    Nanoseconds pressHold{};
    std::optional<QString> scrollError;

private:
    RazovaActionDriver m_real;
    vd::VirtualDesktopControl& m_desktop;
    Clock& m_clock;
};

class TextFieldSteps : public RunnerTest {
protected:
    explicit TextFieldSteps(const QString& scenario = QStringLiteral("text-fields.json")) : RunnerTest(scenario)
    {
        answerAppsFromDesktop();
        ridiruzar = true;
        perception.resolver = [this](const QString& label) { return elementTitled(label); };
        perception.treePoller = [this](const QString& label) { return elementTitled(label); };
    }
    ~TextFieldSteps() override { runner.reset(); }

    vd::ElementKey key(const QString& id) const { return desktop.elementById(id)->key; }
    QString valueOf(const QString& id) const
    {
        return desktop.element(key(id))->attributes.at(QStringLiteral("AXValue")).text().value_or(QString());
    }
    double numberOf(const QString& id) const
    {
        return desktop.element(key(id))->attributes.at(QStringLiteral("AXValue")).number().value_or(-1);
    }

    // The element's centre in bottom-left points, as the resolver finds it.
    ElementResolver::Resolution resolutionOf(const QString& id) const
    {
        const auto element = desktop.element(key(id));
        const Rect frame = element->frameTopLeft;
        ElementResolver::Resolution resolution;
        resolution.globalScreenPoint = {frame.minX() + frame.width() / 2,
                                        kScreenHeight - (frame.minY() + frame.height() / 2)};
        resolution.displayFrame = Rect(0, 0, 1440, kScreenHeight);
        resolution.label = vd::textAttribute(*element, QStringLiteral("AXTitle"));
        resolution.source = ElementResolver::ResolutionSource::accessibilityTree;
        resolution.globalScreenRect = Rect(frame.minX(), kScreenHeight - frame.maxY(), frame.width(), frame.height());
        if (!resolution.label.isEmpty()) {
            resolution.matchedTitle = resolution.label;
        }
        resolution.matchedRole = vd::roleOf(*element);
        resolution.accessibilityElement = desktop.reference(key(id));
        return resolution;
    }

    std::optional<ElementResolver::Resolution> elementTitled(const QString& title) const
    {
        for (const QString& id : kTextFieldIds) {
            if (vd::textAttribute(*desktop.element(key(id)), QStringLiteral("AXTitle")) == title) {
                return resolutionOf(id);
            }
        }
        return std::nullopt;
    }

public:
    static WorkflowStep stepOf(StepType type, std::optional<QString> label, std::optional<QString> value)
    {
        WorkflowStep step = makeStep(type, std::move(label), QStringLiteral("Fill it in"));
        step.value = std::move(value);
        return step;
    }

protected:
    void run(WorkflowStep step, std::optional<QString> app = QStringLiteral("Form"),
             Nanoseconds duration = std::chrono::seconds(6))
    {
        start(makePlan({std::move(step)}, std::move(app)));
        runFor(duration);
    }

    // Lets time pass in steps of 10 ms until `done` holds (or `limit`).
    bool runUntil(const std::function<bool()>& done, Nanoseconds limit = std::chrono::seconds(10))
    {
        pumpEvents();
        for (Nanoseconds passed{}; passed < limit && !done(); passed += std::chrono::milliseconds(10)) {
            advanceClock(clock, std::chrono::milliseconds(10));
        }
        return done();
    }

    // An executor over a scripted typing driver; the runner acts through it.
    ScriptedTypingDriver& useScriptedDriver()
    {
        RazovaActionDriver::Environment environment;
        environment.driver = DriverEnvironment{mac.services(), &clock};
        environment.settings = &settings;
        environment.notificationCenter = &notificationCenter;
        scriptedExecutor = std::make_unique<ActionExecutor>(
            std::make_unique<ScriptedTypingDriver>(environment, desktop, clock), events);
        makeRunner(scriptedExecutor.get());
        return static_cast<ScriptedTypingDriver&>(scriptedExecutor->actionDriver());
    }

    bool completed() const { return events.named("complete").size() == 1; }
    QString readbackStatus() const
    {
        const auto readbacks = events.named("typed_text_readback");
        return readbacks.size() == 1 ? readbacks[0].status : QStringLiteral("(%1 read-backs)").arg(readbacks.size());
    }
    int clicksPosted() const { return static_cast<int>(events.names("action").count("click/started")); }

    std::unique_ptr<ActionExecutor> scriptedExecutor;
};

}  // namespace diruzu::testing
