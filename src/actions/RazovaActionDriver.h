#pragma once

// The action driver: delivers each executor operation through the driver
// package's keyboard, mouse and accessibility input, falling back to plain
// Quartz events, accessibility writes and the clipboard. Before acting it
// settles on the target app, brings it forward and waits for its window to
// stop moving.
//
// Points handed in are global AppKit points (bottom-left origin, y up); the
// driver package takes global top-left points (`driverScreenPoint`).
// Every operation runs on the main thread; its waits are task sleeps.

#include "actions/DiruzuActionDriver.h"
#include "actions/PendingTextReplacementRanges.h"
#include "actions/QuartzKeyCodes.h"
#include "RazovaDriverCore/AppInfo.h"
#include "RazovaDriverCore/DriverEnvironment.h"
#include "RazovaDriverCore/MouseInput.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace diruzu {

class MarkdownAppSkillRegistry;
class NotificationCenter;
class Pasteboard;
struct PasteboardItem;
class SettingsStore;

// Posted on the injected notification center after every delivered action.
inline const QString kUserInterfaceActionExecutedNotification = QStringLiteral("diruzuUserInterfaceActionExecuted");

// The user-defaults key that forces a shortcut route.
inline const QString kShortcutRouteOverrideSettingKey = QStringLiteral("shortcutRouteOverride");
// The user-defaults key of the DevTools port given to browsers at launch.
inline const QString kBrowserRemoteDebuggingPortSettingKey = QStringLiteral("browserRemoteDebuggingPort");

class RazovaActionDriver : public DiruzuActionDriver {
public:
    struct Environment {
        // The desktop services and the clock the driver acts and waits on.
        DriverEnvironment driver;
        // The user defaults ("shortcutRouteOverride"); may be null.
        SettingsStore* settings = nullptr;
        // Where "diruzuUserInterfaceActionExecuted" is posted; may be null.
        NotificationCenter* notificationCenter = nullptr;
        // The companion coordinator's most recent external app, when it has
        // one; may be empty.
        std::function<std::optional<RunningApplication>()> lastExternalApplication;
        // The app skills that may ask for physical key typing, asked for at
        // each use so that a registry loading on first use loads only when
        // typing needs it; may be empty or give null (no skills).
        std::function<const MarkdownAppSkillRegistry*()> skills;
    };

    static constexpr double postActivationSettleSeconds = 0.08;
    static constexpr double postForegroundActivationSettleSeconds = 0.35;
    static constexpr double focusedWindowSettlePollSeconds = 0.1;
    static constexpr int focusedWindowSettleMaximumPolls = 12;

    explicit RazovaActionDriver(Environment environment);
    ~RazovaActionDriver() override;

    // ---- DiruzuActionDriver ----
    Task<void> click(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers) override;
    Task<void> rightClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers) override;
    Task<void> doubleClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers) override;
    Task<void> tripleClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers) override;
    Task<void> hover(Point pointBottomLeft, TargetApplication targetApp) override;
    Task<void> drag(Point startBottomLeft, Point endBottomLeft, TargetApplication targetApp) override;
    Task<void> pressKeyboardShortcut(QString shortcut, TargetApplication targetApp) override;
    Task<void> pressKey(QString key, TargetApplication targetApp) override;
    Task<void> prepareFocusedField(InputDeliveryRules::ExistingTextPolicy policy, RunningApplication app) override;
    Task<void> focusTargetWindow(RunningApplication app) override;
    Task<QString> setControlValue(QString requestedValue, AXElement element, QString role,
                                  TargetApplication targetApp) override;
    Task<TextEntryMethod> typeText(QString text, TargetApplication targetApp,
                                   TextEntryMethodSet forbiddenMethods) override;
    void armTextReplacement(ProcessId processIdentifier, std::int64_t location, std::int64_t length) override;
    Task<void> setFocusedValue(QString text, TargetApplication targetApp) override;
    Task<std::optional<RunningApplication>> openApplication(QString applicationName) override;
    Task<void> openURL(QString url, std::optional<QString> preferredApplicationName) override;
    Task<void> scroll(QString direction, std::int64_t amount, QString granularity, std::optional<Point> pointBottomLeft,
                      TargetApplication targetApp) override;

    // ---- target app and window preparation ----
    // The app given, else the coordinator's last external app, else the
    // frontmost app; throws targetAppUnavailable.
    RunningApplication resolveTargetApplication(const TargetApplication& app);
    // After opening: activates the app even when it is active, pauses 0.35 s,
    // raises its window, pauses 0.08 s (both pauses cancellable) and waits
    // for the window to settle. (`focusTargetWindow` activates and pauses
    // only an app that is not active.)
    Task<void> bringOpenedApplicationForward(RunningApplication app);
    void raiseTargetWindow(const RunningApplication& app);
    void restoreMinimizedWindow(const AXElement& window);
    // Top-left accessibility coordinates.
    std::optional<Rect> windowFrame(const AXElement& window);
    // Never fails; a cancelled pause does not shorten the remaining reads.
    Task<void> waitForFocusedWindowToSettle(RunningApplication app);
    Point driverScreenPoint(Point pointBottomLeft);
    // Global bottom-left to global top-left and back: y flipped about the
    // height of the first screen at the origin, else of the main screen;
    // unchanged without a screen. The click detector flips tap locations
    // with it.
    static Point driverScreenPoint(Displays& displays, Point point);

    // ---- shortcuts and keys ----
    // Delivers parsed tokens on the chosen route, falling back to the
    // hardware keyboard when the driver package fails; returns the route.
    InputDeliveryRules::ShortcutRoute sendShortcut(const QStringList& tokens, const RunningApplication& app);
    void sendShortcutWithHardwareKeyboard(const QStringList& tokens);
    bool isChromiumBrowser(const RunningApplication& app);
    static VirtualKeyCode quartzKeyCode(const QString& keyText) { return QuartzKeyCodes::keyCode(keyText); }
    // Key down then key up without flags to the HID event tap.
    void postPlainKey(VirtualKeyCode keyCode);
    // Whether the driver package's key press failed only at the key-up, after
    // the key-down had gone in.
    static bool failedAfterKeyDown(const std::exception& driverError);

    // ---- typing and the focused field ----
    // Whether a skill of the app asks for physical keys for this text.
    bool skillInputPolicyApplies(const QString& text, const RunningApplication& app);
    // One plain key per character of the trimmed text, 35 ms apart.
    Task<void> typeWithPhysicalKeys(QString text);
    // Not empty, at most 120 characters, no line break.
    static bool canTypeAsKeyEvents(const QString& text);
    // The text on the pasteboard and Command+V; the user's pasteboard comes
    // back once the field changed, unless the user copied meanwhile.
    Task<void> pasteText(QString text, RunningApplication app);
    static std::vector<PasteboardItem> snapshotPasteboardItems(Pasteboard& pasteboard);
    std::optional<QString> focusedValueString(ProcessId processIdentifier);
    // UTF-16 length of the element's text value.
    std::optional<std::int64_t> focusedValueLength(const AXElement& element);
    // True when the element reports exactly that range afterwards.
    bool setSelectedTextRange(std::int64_t location, std::int64_t length, const AXElement& element);

    // ---- control values ----
    enum class ToggleIntent { on, off, undecided };
    Task<QString> setSliderValue(QString request, AXElement element);
    Task<QString> setToggleValue(QString request, AXElement element, QString role);
    // From max/min/half words and percentages, clamped to the range; nothing
    // when the range is empty or the request is not understood.
    static std::optional<double> controlTargetValue(const QString& request, double minimum, double maximum);
    static ToggleIntent toggleIntent(const QString& request);
    // A number attribute: any platform number, Booleans included.
    std::optional<double> numberAttribute(const QString& attribute, const AXElement& element);
    // "now at 40%" within a known range, else "now at 5.0".
    static QString describeControlValue(std::optional<double> minimum, std::optional<double> maximum, double value);
    // A finite decimal number, the whole text.
    static std::optional<double> parseControlNumber(const QString& text);

    // ---- scrolling ----
    struct ScrollTarget {
        // The scroll area or web area; absent for the window fallback.
        std::optional<AXElement> element;
        QString role;  // "AXScrollArea", "AXWebArea" or "AXWindow"
        Rect frameInRazovaScreenCoordinates;  // top-left origin
    };
    // Process-wide: once an app scrolled the wrong way, every later wheel
    // value is negated (a second wrong-way scroll flips it back).
    static bool isWheelDirectionReversed;
    std::optional<ScrollTarget> scrollTarget(const RunningApplication& app, std::optional<Point> pointTopLeft);
    std::optional<double> verticalScrollBarValue(const ScrollTarget& target);
    Task<void> postWheelEvents(std::vector<InputDeliveryRules::ScrollWheelDelta> steps, Point locationTopLeft);
    // "up"/"down"/"left"/"right" for lines, "pageup"/"pagedown" for pages.
    static std::optional<QString> scrollFallbackKeyName(const QString& direction, const QString& unit);

    // ---- opening apps and URLs ----
    // The installed name the request means, when it differs from the request.
    std::optional<QString> installedApplicationName(const QString& requestedName);
    // "--remote-debugging-port=N" for a Chromium-family browser (by the
    // bundle identifier of the installed app) when a port is configured.
    QStringList launchArgumentsForBrowser(const QString& nameOrBundleIdentifier);
    std::int64_t browserRemoteDebuggingPort() const;
    // A bare host (or host and port) becomes https, a path a file URL.
    QUrl urlFromText(const QString& text);
    // Throws disallowedURL for code-running schemes and program files.
    void urlOpenRefusal(const QUrl& url);
    std::optional<QString> preferredApplicationForURL(const QUrl& url, const std::optional<QString>& preferred);
    bool applicationMatchesName(const QString& applicationPath, const QString& nameKey);
    Task<AppInfo> openWithDefaultHandler(QUrl url);

    // ---- armed replacement ranges ----
    // Selects the process's armed range in `focusedElement` and forgets it;
    // a rejected selection leaves it armed and throws.
    void applyPendingTextReplacementRange(ProcessId processIdentifier, const AXElement& focusedElement);
    const PendingTextReplacementRanges& pendingTextReplacementRanges() const { return m_pendingRanges; }

    const Environment& environment() const { return m_environment; }

private:
    struct KeyEvent {
        VirtualKeyCode keyCode = 0;
        bool keyDown = true;
        QuartzEventFlags flags = 0;
    };
    // Posts the events to the HID event tap in order, each from its own
    // HID-state source. After an event that cannot be created no further
    // key-down is posted, but every key-up still is, so no key stays held;
    // then the action fails naming the lost event.
    void postKeyEvents(const std::vector<KeyEvent>& events);

    Task<void> clickWithButton(Point pointBottomLeft, TargetApplication targetApp, MouseInput::Button button,
                               int clickCount, QStringList modifiers);
    // Creates a mouse-moved event (no source, left button) and posts it to
    // the HID event tap; fails the action when it cannot be created.
    void postMouseMoved(Point pointTopLeft);
    // Diruzu's own windows are never what its synthesized pointer input
    // reaches: at a point one of them takes, the input would press Diruzu
    // itself (a panel's quit or remove button), so the action fails with
    // the own-window error before anything is posted.
    void refuseOwnWindowAt(Point pointTopLeft);
    // A point of the area that no window of Diruzu's takes once they rest
    // (a panel gliding after the pointer is judged where it stops): its
    // centre when that is free, else the centre of the largest free part on
    // a display, where no other app's window in front hides Diruzu's; none
    // when Diruzu's windows cover all of that.
    std::optional<Point> pointFreeOfOwnWindows(const Rect& areaTopLeft);
    // Before a wheel event at the location: a window of Diruzu's that rests
    // there refuses the scroll as `refuseOwnWindowAt` does; one that only
    // passes over it (a panel gliding after the pointer the wheel moved) is
    // waited for, briefly, and refuses the scroll when it is still there.
    Task<void> awaitLocationClearOfOwnWindows(Point locationTopLeft);
    void requireTrusted();
    // A window of Diruzu's own that holds the keyboard (a key panel stays
    // key while another app is active) gives it up, so that keys posted for
    // the target app reach it on every route, the hardware one included.
    // Called by a step that posts keys, once its checks have passed and just
    // before its first key; no other step moves the keyboard.
    void releaseOwnKeyWindow();
    // Diruzu does not operate itself: a target app that is Diruzu's own
    // process, or an app to open that names it, fails with the
    // own-application error before anything is sent.
    void refuseOwnApplication(const RunningApplication& app);
    void refuseOpeningOwnApplication(const QString& nameOrBundleIdentifier);
    std::optional<QString> installedBundleIdentifier(const QString& nameOrBundleIdentifier);
    void scrollWithKeys(const QString& direction, std::int64_t amount, const QString& unit,
                        ProcessId processIdentifier);
    // Types as Unicode key events; on failure returns the part of the text
    // that did not go in (nothing when all of it did).
    std::optional<QString> typeWithKeyEvents(const QString& text, ProcessId processIdentifier);
    void postActionExecuted();
    std::optional<RunningApplication> currentState(const RunningApplication& app);
    Task<void> pause(double seconds);

    Environment m_environment;
    PendingTextReplacementRanges m_pendingRanges;
    // Bundle path → whether it holds an Electron or Chromium Embedded
    // framework; never invalidated.
    std::map<QString, bool> m_chromiumFrameworkCache;
};

}  // namespace diruzu
