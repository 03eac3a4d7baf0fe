#pragma once

// The single entry through which the system performs one user-interface
// action. It delivers no input itself: it records "started" and then "ok" or
// "failed" for each logged operation, applies the desktop-control switch and
// forwards the call to its action driver. It has no lock and no queue:
// overlapping operations interleave at the driver's waits.

#include "actions/DiruzuActionDriver.h"
#include "core/EventRecorder.h"

#include <QSet>

#include <cstdint>
#include <functional>
#include <memory>

namespace diruzu {

class ActionExecutor {
public:
    static constexpr const char* kEventCategory = "action";
    static constexpr const char* kDefaultDriverDisplayName = "RAZOVA";
    static constexpr std::int64_t kDefaultScrollAmount = 3;

    // The desktop-control switch: asked before every operation but arming.
    using EnabledProvider = std::function<bool()>;

    ActionExecutor(std::unique_ptr<DiruzuActionDriver> actionDriver, EventRecorder& recorder);
    ~ActionExecutor();
    ActionExecutor(const ActionExecutor&) = delete;
    ActionExecutor& operator=(const ActionExecutor&) = delete;

    // Makes the process-wide executor when it is first asked for.
    using Factory = std::function<std::unique_ptr<ActionExecutor>()>;
    // Names one configuration (or installation) of the shared executor, so
    // that whoever made it releases exactly that one and never what a later
    // owner put in its place.
    enum class SharedConfiguration : std::uint64_t {};

    // The process-wide executor is created on its first use by the factory
    // configured here, and kept until released. Main thread only; replacing
    // or releasing it while its operations run is not allowed.
    // A later configuration replaces the earlier one and its executor.
    static SharedConfiguration configureShared(Factory factory);
    // Puts a ready-made executor in place (tests); null releases.
    static SharedConfiguration installShared(std::unique_ptr<ActionExecutor> executor);
    // Whether `shared` can answer: an executor exists or can be made.
    static bool isSharedConfigured();
    // Whether the shared executor exists already.
    static bool isSharedInstalled();
    // The shared executor, made on the first call. Throws a `GenericError`
    // when nothing was configured, when the factory gives no executor or
    // asks for the executor it is making; a factory's own error passes
    // through and the next call tries again.
    static ActionExecutor& shared();
    // Destroys the shared executor and forgets its factory.
    static void releaseShared();
    // The same, only while `configuration` is still the one in place;
    // returns whether it released.
    static bool releaseShared(SharedConfiguration configuration);

    DiruzuActionDriver& actionDriver() { return *m_actionDriver; }
    const QString& actionDriverDisplayName() const { return m_actionDriverDisplayName; }
    // A later installation replaces the earlier one; an empty function
    // removes the switch.
    void setActionDriverEnabledProvider(EnabledProvider provider);
    // What the switch answers now (no switch: enabled).
    bool isActionDriverEnabled() const { return isDriverEnabled(); }
    // True only when a switch is installed and answers that the driver may
    // act (a missing switch lets the driver act, but does not say so).
    bool hasActionDriverEnabledProviderAnsweringTrue() const;

    Task<void> click(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers);
    Task<void> rightClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers);
    Task<void> doubleClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers);
    Task<void> tripleClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers);
    Task<void> hover(Point pointBottomLeft, TargetApplication targetApp);
    Task<void> drag(Point startBottomLeft, Point endBottomLeft, TargetApplication targetApp);
    Task<void> pressKeyboardShortcut(QString shortcut, TargetApplication targetApp);
    Task<void> pressKey(QString key, TargetApplication targetApp);
    // Not logged: these two apply the switch and forward.
    Task<void> prepareFocusedField(InputDeliveryRules::ExistingTextPolicy policy, RunningApplication app);
    Task<void> focusTargetWindow(RunningApplication app);
    Task<QString> setControlValue(QString requestedValue, AXElement element, QString role, TargetApplication targetApp);
    Task<TextEntryMethod> typeText(QString text, TargetApplication targetApp, TextEntryMethodSet forbiddenMethods = {});
    Task<void> setFocusedValue(QString text, TargetApplication targetApp);
    // Returns the application it brought up (none when the launched process
    // is not among the running applications).
    Task<std::optional<RunningApplication>> openApplication(QString applicationName);
    Task<void> openURL(QString url, std::optional<QString> preferredApplicationName = std::nullopt);
    Task<void> scroll(QString direction, std::optional<std::int64_t> amount, QString granularity,
                      std::optional<Point> pointBottomLeft, TargetApplication targetApp);
    // Synchronous; ignores the switch; records only "ok".
    void armTextReplacement(ProcessId processIdentifier, std::int64_t location, std::int64_t length);

    // Metadata of the events. Pointer keys: "x", "y" ("%.1f") and
    // "modifiers" (joined with "+") when any. Target keys, only for an app
    // passed in: "target_app", "target_bundle" ("unknown" when missing) and
    // "target_pid".
    static EventMetadata pointerMetadata(Point pointBottomLeft, const QStringList& modifiers);
    static EventMetadata targetMetadata(const TargetApplication& targetApp);
    // "character_count" and "preview": the count of the text and its mask
    // (typed text may be a password; the characters are never recorded).
    static EventMetadata typedTextMetadata(const QString& text);

    // ---- the focused field, installed apps, settable roles ----
    struct FocusedFieldContents {
        std::optional<QString> role;
        std::optional<QString> subrole;
        std::optional<QString> value;  // never for a password field
        friend bool operator==(const FocusedFieldContents&, const FocusedFieldContents&) = default;
    };
    static const QSet<QString>& textInputRoles();
    static const QSet<QString>& valueSettableRoles();
    // The role ("AXTextField", or "AXTextField/AXSearchField") when the
    // focused element looks like a text input; otherwise nothing and a line.
    static std::optional<QString> focusedTextInputRole(AccessibilityService& accessibility, ProcessId pid);
    // At most 4000 characters.
    static std::optional<QString> focusedElementValue(AccessibilityService& accessibility, ProcessId pid);
    static FocusedFieldContents focusedFieldContents(AccessibilityService& accessibility, ProcessId pid);
    // Names of the ".app" entries of the application folders, in folder order.
    static QStringList installedApplicationNames(Workspace& workspace);
    // Whether the app is Diruzu's own process (NSRunningApplication's
    // current one): the same process or the same bundle identifier. Diruzu
    // never operates itself.
    static bool isOwnApplication(Workspace& workspace, const RunningApplication& application);

    // How a "failed" event's message is taken from the error.
    enum class ErrorTextRule { localizedDescription, describeError };

private:
    struct Logged;
    bool isDriverEnabled() const;
    // Records "started"; when the switch is off records "failed" and throws.
    void begin(const Logged& logged);
    void succeed(const Logged& logged, const std::optional<QString>& message = std::nullopt,
                 const EventMetadata& extraMetadata = {});
    void fail(const Logged& logged, const std::exception_ptr& error);
    void requireDriverEnabled() const;
    // Awaits the driver's operation and records "ok" or "failed".
    Task<void> finishLogged(Logged logged, Task<void> driverTask);

    using ClickOperation = Task<void> (DiruzuActionDriver::*)(Point, TargetApplication, QStringList);
    Task<void> clickLike(QString eventName, ErrorTextRule rule, ClickOperation operation, Point pointBottomLeft,
                         TargetApplication targetApp, QStringList modifiers);

    std::unique_ptr<DiruzuActionDriver> m_actionDriver;
    EventRecorder& m_recorder;
    EnabledProvider m_isActionDriverEnabledProvider;
    QString m_actionDriverDisplayName = QString::fromLatin1(kDefaultDriverDisplayName);
};

}  // namespace diruzu
