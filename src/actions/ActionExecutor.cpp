#include "actions/ActionExecutor.h"

#include "actions/ActionExecutorError.h"
#include "actions/TypedTextMask.h"
#include "core/Text.h"

namespace diruzu {

namespace {

constexpr const char* kSharedErrorDomain = "ActionExecutor";

struct SharedExecutorState {
    std::unique_ptr<ActionExecutor> executor;
    ActionExecutor::Factory factory;
    // Advanced by every configuration, installation and release.
    std::uint64_t generation = 0;
    bool isCreating = false;
};

SharedExecutorState& sharedState()
{
    static SharedExecutorState state;
    return state;
}

ActionExecutor::SharedConfiguration replaceShared(std::unique_ptr<ActionExecutor> executor,
                                                  ActionExecutor::Factory factory)
{
    SharedExecutorState& state = sharedState();
    // Moved out first: an executor whose destruction asks for the shared
    // one finds the new state, not a half-destroyed object.
    std::unique_ptr<ActionExecutor> previous = std::move(state.executor);
    state.executor = std::move(executor);
    state.factory = std::move(factory);
    ++state.generation;
    previous.reset();
    return ActionExecutor::SharedConfiguration{state.generation};
}

QString formatCoordinate(double value)
{
    return text::formatFixed(value, 1);
}

void merge(EventMetadata& into, const EventMetadata& from)
{
    for (auto it = from.begin(); it != from.end(); ++it) {
        into.insert(it.key(), it.value());
    }
}

}  // namespace

struct ActionExecutor::Logged {
    QString name;
    EventMetadata metadata;
    ErrorTextRule rule;
};

ActionExecutor::ActionExecutor(std::unique_ptr<DiruzuActionDriver> actionDriver, EventRecorder& recorder)
    : m_actionDriver(std::move(actionDriver)), m_recorder(recorder)
{
}

ActionExecutor::~ActionExecutor() = default;

ActionExecutor::SharedConfiguration ActionExecutor::configureShared(Factory factory)
{
    return replaceShared(nullptr, std::move(factory));
}

ActionExecutor::SharedConfiguration ActionExecutor::installShared(std::unique_ptr<ActionExecutor> executor)
{
    return replaceShared(std::move(executor), {});
}

bool ActionExecutor::isSharedConfigured()
{
    const SharedExecutorState& state = sharedState();
    return state.executor || state.factory;
}

bool ActionExecutor::isSharedInstalled()
{
    return sharedState().executor != nullptr;
}

ActionExecutor& ActionExecutor::shared()
{
    SharedExecutorState& state = sharedState();
    if (state.executor) {
        return *state.executor;
    }
    const QString domain = QString::fromLatin1(kSharedErrorDomain);
    if (!state.factory) {
        throw GenericError(domain,
                           QStringLiteral("The action executor was used before the application "
                                          "configured it."));
    }
    if (state.isCreating) {
        throw GenericError(domain, QStringLiteral("The action executor was asked for while it was being made."));
    }
    // Called from a copy: a factory that reconfigures the shared executor
    // must not destroy the function that is running.
    const Factory factory = state.factory;
    const std::uint64_t generation = state.generation;
    state.isCreating = true;
    std::unique_ptr<ActionExecutor> made;
    try {
        made = factory();
    } catch (...) {
        state.isCreating = false;
        throw;
    }
    state.isCreating = false;
    if (!made) {
        throw GenericError(domain, QStringLiteral("The action executor could not be made."));
    }
    if (state.generation != generation) {
        throw GenericError(domain, QStringLiteral("The action executor was replaced while it was being made."));
    }
    state.executor = std::move(made);
    return *state.executor;
}

void ActionExecutor::releaseShared()
{
    replaceShared(nullptr, {});
}

bool ActionExecutor::releaseShared(SharedConfiguration configuration)
{
    if (static_cast<std::uint64_t>(configuration) != sharedState().generation) {
        return false;
    }
    releaseShared();
    return true;
}

void ActionExecutor::setActionDriverEnabledProvider(EnabledProvider provider)
{
    m_isActionDriverEnabledProvider = std::move(provider);
}

bool ActionExecutor::hasActionDriverEnabledProviderAnsweringTrue() const
{
    return m_isActionDriverEnabledProvider && m_isActionDriverEnabledProvider();
}

bool ActionExecutor::isDriverEnabled() const
{
    return !m_isActionDriverEnabledProvider || m_isActionDriverEnabledProvider();
}

void ActionExecutor::requireDriverEnabled() const
{
    if (!isDriverEnabled()) {
        throw ActionExecutorError::actionDriverDisabled(m_actionDriverDisplayName);
    }
}

void ActionExecutor::begin(const Logged& logged)
{
    m_recorder.record(kEventCategory, logged.name, QStringLiteral("started"), std::nullopt, logged.metadata);
    if (!isDriverEnabled()) {
        const auto error = ActionExecutorError::actionDriverDisabled(m_actionDriverDisplayName);
        m_recorder.record(kEventCategory, logged.name, QStringLiteral("failed"), error.message(), logged.metadata);
        throw error;
    }
}

void ActionExecutor::succeed(const Logged& logged, const std::optional<QString>& message,
                             const EventMetadata& extraMetadata)
{
    EventMetadata metadata = logged.metadata;
    merge(metadata, extraMetadata);
    m_recorder.record(kEventCategory, logged.name, QStringLiteral("ok"), message, metadata);
}

void ActionExecutor::fail(const Logged& logged, const std::exception_ptr& error)
{
    const QString text =
        logged.rule == ErrorTextRule::describeError ? describeError(error) : localizedDescription(error);
    m_recorder.record(kEventCategory, logged.name, QStringLiteral("failed"), text, logged.metadata);
}

EventMetadata ActionExecutor::pointerMetadata(Point pointBottomLeft, const QStringList& modifiers)
{
    EventMetadata metadata{
        {QStringLiteral("x"), formatCoordinate(pointBottomLeft.x)},
        {QStringLiteral("y"), formatCoordinate(pointBottomLeft.y)},
    };
    if (!modifiers.isEmpty()) {
        metadata.insert(QStringLiteral("modifiers"), modifiers.join(QLatin1Char('+')));
    }
    return metadata;
}

EventMetadata ActionExecutor::targetMetadata(const TargetApplication& targetApp)
{
    if (!targetApp) {
        return {};
    }
    const QString unknown = QStringLiteral("unknown");
    return {
        {QStringLiteral("target_app"), targetApp->localizedName.value_or(unknown)},
        {QStringLiteral("target_bundle"), targetApp->bundleIdentifier.value_or(unknown)},
        {QStringLiteral("target_pid"), QString::number(targetApp->pid)},
    };
}

EventMetadata ActionExecutor::typedTextMetadata(const QString& text)
{
    return {
        {QStringLiteral("character_count"), QString::number(text::graphemeCount(text))},
        {QStringLiteral("preview"), maskedTypedText(text)},
    };
}

// --- logged operations ------------------------------------------------------

// The driver's task is made only after `begin`, so with the switch off it
// never starts.
Task<void> ActionExecutor::finishLogged(Logged logged, Task<void> driverTask)
{
    try {
        co_await driverTask;
    } catch (...) {
        fail(logged, std::current_exception());
        throw;
    }
    succeed(logged);
}

Task<void> ActionExecutor::clickLike(QString eventName, ErrorTextRule rule, ClickOperation operation,
                                     Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers)
{
    Logged logged{eventName, pointerMetadata(pointBottomLeft, modifiers), rule};
    merge(logged.metadata, targetMetadata(targetApp));
    begin(logged);
    co_await finishLogged(logged, (m_actionDriver.get()->*operation)(pointBottomLeft, targetApp, modifiers));
}

Task<void> ActionExecutor::click(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers)
{
    return clickLike(QStringLiteral("click"), ErrorTextRule::localizedDescription, &DiruzuActionDriver::click,
                     pointBottomLeft, std::move(targetApp), std::move(modifiers));
}

Task<void> ActionExecutor::rightClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers)
{
    return clickLike(QStringLiteral("right_click"), ErrorTextRule::localizedDescription,
                     &DiruzuActionDriver::rightClick, pointBottomLeft, std::move(targetApp), std::move(modifiers));
}

Task<void> ActionExecutor::doubleClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers)
{
    return clickLike(QStringLiteral("double_click"), ErrorTextRule::localizedDescription,
                     &DiruzuActionDriver::doubleClick, pointBottomLeft, std::move(targetApp), std::move(modifiers));
}

Task<void> ActionExecutor::tripleClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers)
{
    return clickLike(QStringLiteral("triple_click"), ErrorTextRule::describeError, &DiruzuActionDriver::tripleClick,
                     pointBottomLeft, std::move(targetApp), std::move(modifiers));
}

Task<void> ActionExecutor::hover(Point pointBottomLeft, TargetApplication targetApp)
{
    Logged logged{QStringLiteral("hover"), pointerMetadata(pointBottomLeft, {}), ErrorTextRule::describeError};
    merge(logged.metadata, targetMetadata(targetApp));
    begin(logged);
    co_await finishLogged(logged, m_actionDriver->hover(pointBottomLeft, targetApp));
}

Task<void> ActionExecutor::drag(Point startBottomLeft, Point endBottomLeft, TargetApplication targetApp)
{
    Logged logged{QStringLiteral("drag"), pointerMetadata(startBottomLeft, {}), ErrorTextRule::describeError};
    logged.metadata.insert(QStringLiteral("to_x"), formatCoordinate(endBottomLeft.x));
    logged.metadata.insert(QStringLiteral("to_y"), formatCoordinate(endBottomLeft.y));
    merge(logged.metadata, targetMetadata(targetApp));
    begin(logged);
    co_await finishLogged(logged, m_actionDriver->drag(startBottomLeft, endBottomLeft, targetApp));
}

Task<void> ActionExecutor::pressKeyboardShortcut(QString shortcut, TargetApplication targetApp)
{
    Logged logged{QStringLiteral("keyboard_shortcut"),
                  {{QStringLiteral("shortcut"), shortcut}},
                  ErrorTextRule::localizedDescription};
    merge(logged.metadata, targetMetadata(targetApp));
    begin(logged);
    co_await finishLogged(logged, m_actionDriver->pressKeyboardShortcut(shortcut, targetApp));
}

Task<void> ActionExecutor::pressKey(QString key, TargetApplication targetApp)
{
    Logged logged{QStringLiteral("press_key"), {{QStringLiteral("key"), key}}, ErrorTextRule::localizedDescription};
    merge(logged.metadata, targetMetadata(targetApp));
    begin(logged);
    co_await finishLogged(logged, m_actionDriver->pressKey(key, targetApp));
}

Task<void> ActionExecutor::prepareFocusedField(InputDeliveryRules::ExistingTextPolicy policy, RunningApplication app)
{
    requireDriverEnabled();
    co_await m_actionDriver->prepareFocusedField(policy, app);
}

Task<void> ActionExecutor::focusTargetWindow(RunningApplication app)
{
    requireDriverEnabled();
    co_await m_actionDriver->focusTargetWindow(app);
}

Task<QString> ActionExecutor::setControlValue(QString requestedValue, AXElement element, QString role,
                                              TargetApplication targetApp)
{
    // The executor cannot tell at "started" what the control will accept, and
    // a requested value is whatever the caller asked to enter: like typed
    // text it is recorded as a mask with its length, never its characters.
    Logged logged{QStringLiteral("set_control_value"),
                  {{QStringLiteral("role"), role}, {QStringLiteral("requested"), maskedTypedText(requestedValue)}},
                  ErrorTextRule::describeError};
    merge(logged.metadata, targetMetadata(targetApp));
    begin(logged);
    QString report;
    try {
        report = co_await m_actionDriver->setControlValue(requestedValue, element, role, targetApp);
    } catch (...) {
        // The driver's sentence may quote the request back.
        m_recorder.record(kEventCategory, logged.name, QStringLiteral("failed"),
                          withQuotedTypedTextMasked(describeError(std::current_exception()), requestedValue),
                          logged.metadata);
        throw;
    }
    succeed(logged, report);
    co_return report;
}

Task<TextEntryMethod> ActionExecutor::typeText(QString text, TargetApplication targetApp,
                                               TextEntryMethodSet forbiddenMethods)
{
    Logged logged{QStringLiteral("type_text"), typedTextMetadata(text), ErrorTextRule::localizedDescription};
    merge(logged.metadata, targetMetadata(targetApp));
    begin(logged);
    TextEntryMethod method = TextEntryMethod::keystrokes;
    try {
        method = co_await m_actionDriver->typeText(text, targetApp, forbiddenMethods);
    } catch (...) {
        fail(logged, std::current_exception());
        throw;
    }
    succeed(logged, std::nullopt, {{QStringLiteral("method"), rawValue(method)}});
    co_return method;
}

Task<void> ActionExecutor::setFocusedValue(QString text, TargetApplication targetApp)
{
    Logged logged{QStringLiteral("set_focused_value"), typedTextMetadata(text), ErrorTextRule::localizedDescription};
    merge(logged.metadata, targetMetadata(targetApp));
    begin(logged);
    co_await finishLogged(logged, m_actionDriver->setFocusedValue(text, targetApp));
}

Task<std::optional<RunningApplication>> ActionExecutor::openApplication(QString applicationName)
{
    Logged logged{QStringLiteral("open_application"),
                  {{QStringLiteral("application"), applicationName}},
                  ErrorTextRule::localizedDescription};
    begin(logged);
    std::optional<RunningApplication> opened;
    try {
        opened = co_await m_actionDriver->openApplication(applicationName);
    } catch (...) {
        fail(logged, std::current_exception());
        throw;
    }
    succeed(logged);
    co_return opened;
}

Task<void> ActionExecutor::openURL(QString url, std::optional<QString> preferredApplicationName)
{
    Logged logged{QStringLiteral("open_url"), {{QStringLiteral("url"), url}}, ErrorTextRule::localizedDescription};
    if (preferredApplicationName) {
        logged.metadata.insert(QStringLiteral("preferred_application"), *preferredApplicationName);
    }
    begin(logged);
    co_await finishLogged(logged, m_actionDriver->openURL(url, preferredApplicationName));
}

Task<void> ActionExecutor::scroll(QString direction, std::optional<std::int64_t> amount, QString granularity,
                                  std::optional<Point> pointBottomLeft, TargetApplication targetApp)
{
    const std::int64_t resolvedAmount = amount.value_or(kDefaultScrollAmount);
    Logged logged{QStringLiteral("scroll"),
                  {{QStringLiteral("direction"), direction},
                   {QStringLiteral("amount"), QString::number(resolvedAmount)},
                   {QStringLiteral("granularity"), granularity}},
                  ErrorTextRule::localizedDescription};
    if (pointBottomLeft) {
        merge(logged.metadata, pointerMetadata(*pointBottomLeft, {}));
    }
    merge(logged.metadata, targetMetadata(targetApp));
    begin(logged);
    co_await finishLogged(logged,
                          m_actionDriver->scroll(direction, resolvedAmount, granularity, pointBottomLeft, targetApp));
}

void ActionExecutor::armTextReplacement(ProcessId processIdentifier, std::int64_t location, std::int64_t length)
{
    m_actionDriver->armTextReplacement(processIdentifier, location, length);
    m_recorder.record(kEventCategory, QStringLiteral("arm_text_replacement"), QStringLiteral("ok"), std::nullopt,
                      {{QStringLiteral("target_pid"), QString::number(processIdentifier)},
                       {QStringLiteral("location"), QString::number(location)},
                       {QStringLiteral("length"), QString::number(length)}});
}

}  // namespace diruzu
