#pragma once

// The virtual desktop: one in-process model of a Mac desktop that implements
// every desktop-service interface. The application is given `services()`;
// the public members under "Test control" are for tests (and for tools that
// set a desktop up), never for application code.
//
// Coordinates as in VirtualDesktopModel.h. Everything runs on the thread
// that owns the desktop (the main thread); observer, tap and monitor
// callbacks are delivered later on that thread's event loop.

#include "core/Clock.h"
#include "platform/DesktopServices.h"
#include "platform/virtual/VirtualDesktopModel.h"

#include <QObject>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace diruzu::platform::virtualdesktop {

class VirtualDesktop final : public AccessibilityService,
                             public EventPoster,
                             public EventTaps,
                             public WindowServer,
                             public Workspace,
                             public Displays,
                             public ScreenCapturer,
                             public Pasteboard,
                             public Permissions {
public:
    explicit VirtualDesktop(Clock& clock);
    ~VirtualDesktop() override;
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    // What the application is given.
    DesktopServices services();
    Clock& clock() const { return m_clock; }

    // ================= AccessibilityService =================
    bool isProcessTrusted() override;
    bool isProcessTrustedWithPrompt(bool prompt) override;
    AXElement systemWideElement() override;
    AXElement applicationElement(ProcessId pid) override;
    AXError setMessagingTimeout(const AXElement& element, double timeoutSeconds) override;
    AXResult<AXValue> copyAttributeValue(const AXElement& element, const QString& attribute) override;
    AXResult<AXValueList> copyMultipleAttributeValues(const AXElement& element, const QStringList& attributes,
                                                      AXCopyMultipleOptions options) override;
    AXResult<std::int64_t> attributeValueCount(const AXElement& element, const QString& attribute) override;
    AXResult<QStringList> copyAttributeNames(const AXElement& element) override;
    AXResult<bool> isAttributeSettable(const AXElement& element, const QString& attribute) override;
    AXError setAttributeValue(const AXElement& element, const QString& attribute, const AXValue& value) override;
    AXResult<QStringList> copyParameterizedAttributeNames(const AXElement& element) override;
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element, const QString& attribute,
                                                      const AXValue& parameter) override;
    AXResult<QStringList> copyActionNames(const AXElement& element) override;
    AXError performAction(const AXElement& element, const QString& action) override;
    AXResult<AXElement> copyElementAtPosition(const AXElement& applicationOrSystemWide, Point pointTopLeft) override;
    AXResult<ProcessId> pid(const AXElement& element) override;
    AXResult<std::shared_ptr<AXObserver>> createObserver(ProcessId pid, AXObserver::Callback callback) override;

    // ================= EventPoster =================
    std::optional<SynthesizedEvent> createKeyboardEvent(EventOrigin origin, std::uint16_t keyCode,
                                                        bool keyDown) override;
    std::optional<SynthesizedEvent> createMouseEvent(EventOrigin origin, EventType type, Point locationTopLeft,
                                                     MouseButton button) override;
    std::optional<SynthesizedEvent> createScrollWheelEvent(EventOrigin origin, ScrollUnit unit, std::int32_t wheel1,
                                                           std::int32_t wheel2) override;
    AppKitMouseEventResult createAppKitMouseEvent(EventType type, Point appKitLocation, EventFlags modifierFlags,
                                                  double timestampSeconds, std::int64_t windowNumber,
                                                  std::int64_t clickCount, double pressure) override;
    std::optional<Point> currentEventLocationTopLeft() override;
    void postToHIDEventTap(const SynthesizedEvent& event) override;
    void postToPid(ProcessId pid, const SynthesizedEvent& event) override;

    // ================= EventTaps =================
    std::unique_ptr<EventTap> createListenOnlyTap(EventTapLocation location, std::uint64_t eventMask,
                                                  TapCallback callback) override;
    MonitorId addGlobalMonitor(std::uint64_t eventMask, MonitorCallback callback) override;
    void removeMonitor(MonitorId id) override;

    // ================= WindowServer =================
    std::optional<std::vector<WindowListEntry>> copyWindowListInfo(std::uint32_t options,
                                                                   WindowId relativeToWindow) override;
    bool isAvailable(WindowServerFunction function) const override;
    std::optional<EventAuthenticationMessage> makeAuthenticationMessage(const SynthesizedEvent& event, ProcessId pid,
                                                                        std::int64_t version) override;
    void eventSetAuthenticationMessage(SynthesizedEvent& event, const EventAuthenticationMessage& message) override;
    void eventPostToPid(ProcessId pid, const SynthesizedEvent& event) override;
    std::int32_t mainConnectionID() override;
    std::int32_t getWindowOwner(std::int32_t connection, WindowId window, std::int32_t& ownerConnection) override;
    std::int32_t getConnectionPSN(std::int32_t connection, ProcessSerialNumber& psn) override;
    std::int32_t getProcessForPID(ProcessId pid, ProcessSerialNumber& psn) override;
    std::int32_t getFrontProcess(ProcessSerialNumber& psn) override;
    std::int32_t postEventRecordTo(const ProcessSerialNumber& psn, const FocusEventRecord& record) override;
    std::int32_t setFrontProcessWithOptions(const ProcessSerialNumber& psn, WindowId window,
                                            std::uint32_t options) override;
    void eventSetWindowLocation(SynthesizedEvent& event, Point windowLocation) override;
    void eventSetIntegerValueField(SynthesizedEvent& event, int field, std::int64_t value) override;
    std::int32_t setWindowAlpha(std::int32_t connection, WindowId window, double alpha) override;
    std::int32_t spacesMainConnectionID() override;
    SpaceId getActiveSpace(std::int32_t connection) override;
    std::optional<PropertyList> copySpacesForWindows(std::int32_t connection, std::uint32_t mask,
                                                     const PropertyList& windowNumbers) override;

    // ================= Workspace =================
    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> runningApplication(ProcessId pid) override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> menuBarOwningApplication() override;
    RunningApplication currentApplication() override;
    bool activate(ProcessId pid, std::uint32_t activationOptions) override;
    bool hide(ProcessId pid) override;
    bool unhide(ProcessId pid) override;
    bool terminate(ProcessId pid) override;
    bool forceTerminate(ProcessId pid) override;
    QString homeDirectoryPath() override;
    QStringList applicationFolderPaths() override;
    bool fileExists(const QString& path) override;
    bool isDirectory(const QString& path) override;
    bool isExecutableFile(const QString& path) override;
    std::optional<QStringList> contentsOfDirectory(const QString& path) override;
    std::optional<ApplicationBundle> bundleAtPath(const QString& path) override;
    std::optional<QString> applicationPathForBundleIdentifier(const QString& bundleIdentifier) override;
    QStringList applicationPathsToOpenURL(const QUrl& url) override;
    std::optional<QString> defaultApplicationPathToOpenURL(const QUrl& url) override;
    Task<WorkspaceOpenResult> openApplication(QString applicationPath, OpenConfiguration configuration) override;
    Task<WorkspaceOpenResult> openURLs(std::vector<QUrl> urls, QString applicationPath,
                                       OpenConfiguration configuration) override;
    bool openURL(const QUrl& url) override;
    NotificationCenter& notificationCenter() override;

    // ================= Displays =================
    std::vector<ScreenInfo> screens() override;
    std::optional<ScreenInfo> mainScreen() override;
    DisplayId mainDisplayId() override;
    std::vector<DisplayId> activeDisplayIds() override;
    std::optional<Rect> displayBoundsTopLeft(DisplayId display) override;
    std::optional<double> displayScaleFactor(DisplayId display) override;
    Point pointerLocationBottomLeft() override;
    Point pointerLocationTopLeft() override;
    bool warpPointer(Point locationTopLeft) override;
    bool associateMouseAndCursorPosition(bool connected) override;

    // ================= ScreenCapturer =================
    Task<ShareableContent> shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly) override;
    Task<QImage> captureDisplay(DisplayId display, QSize pixelSize, std::vector<WindowId> excludedWindows,
                                std::vector<ShareableApplication> excludedApplications) override;

    // ================= Pasteboard =================
    std::int64_t changeCount() override;
    std::vector<PasteboardItem> items() override;
    std::optional<QString> string(const QString& type = pasteboardtype::string) override;
    std::optional<QByteArray> data(const QString& type) override;
    std::int64_t clearContents() override;
    bool setString(const QString& text, const QString& type = pasteboardtype::string) override;
    bool setData(const QByteArray& data, const QString& type) override;
    bool writeItems(const std::vector<PasteboardItem>& items) override;

    // ================= Permissions =================
    bool preflightScreenCaptureAccess() override;
    bool requestScreenCaptureAccess() override;
    MicrophoneAuthorization microphoneAuthorizationStatus() override;
    Task<bool> requestMicrophoneAccess() override;

    // ================= Test control: the world =================
    void addDisplay(const VirtualDisplay& display);
    // The order of NSScreen.screens (display ids), and AppKit's main screen.
    void setScreenOrder(const std::vector<DisplayId>& order);
    void setMainScreen(std::optional<DisplayId> display);
    void removeAllDisplays();

    // A running app; returns its pid (given or assigned). Its app element and
    // menu bar are made here.
    ProcessId addApp(VirtualApp app);
    // A window for `pid`, placed in front of its layer; returns its number.
    WindowId addWindow(VirtualWindow window);
    // An element under `parent` (an element key, or 0 for the app element of
    // `element.pid`); returns its key.
    ElementKey addElement(ElementKey parent, VirtualElement element);
    void removeElement(ElementKey key);
    void closeWindow(WindowId window);
    void addInstalledApp(InstalledApp app);
    // Files and folders the workspace sees besides the real ones on this
    // machine's disk (apps add their own); a path that exists on disk is
    // always answered from disk.
    void addFile(const QString& path, bool isExecutable = false);
    void setHomeDirectory(const QString& path);
    void setDefaultApplicationForScheme(const QString& scheme, const QString& bundleIdentifier);

    VirtualApp* app(ProcessId pid);
    VirtualApp* appByBundleIdentifier(const QString& bundleIdentifier);
    VirtualApp* selfApp();
    VirtualWindow* window(WindowId id);
    VirtualElement* element(ElementKey key);
    // The element a scenario named with "id" (first match), or null.
    VirtualElement* elementById(const QString& scenarioId);
    // The element the `AXElement` reference points to.
    VirtualElement* element(const AXElement& reference);
    // A fresh reference to an element, as the application would get one.
    AXElement reference(ElementKey key);
    // Windows front to back (every layer).
    std::vector<WindowId> windowOrder() const;
    std::vector<const VirtualDisplay*> displaysInOrder() const;

    void setFrontmostApp(ProcessId pid);
    void raiseWindow(WindowId window);
    void moveWindow(WindowId window, Rect boundsTopLeft);
    void setWindowTitle(WindowId window, const QString& title);
    void setFocusedElement(ProcessId pid, ElementKey key);
    void setElementValue(ElementKey key, const AXValue& value);
    void setActiveSpace(SpaceId space);
    void navigate(ProcessId browserPid, const QString& url);

    // ================= Test control: faults and grants =================
    void setAccessibilityTrusted(bool trusted);
    void setScreenRecordingGranted(bool granted);
    // What the system prompt would answer to a request.
    void setScreenRecordingRequestAnswer(bool grants);
    void setMicrophoneAuthorization(MicrophoneAuthorization status);
    void setMicrophoneRequestAnswer(bool grants);
    void setSystemWideMessagingTimeout(double seconds);
    // Makes a private function (or group) missing or present again.
    void setWindowServerFunctionAvailable(WindowServerFunction function, bool available);
    void setWindowListUnavailable(bool unavailable);
    // The next `count` creations of this kind fail (-1: all until reset).
    void failEventCreation(EventCreationKind kind, int count = -1);
    void setEventsHaveRecord(bool hasRecord);
    void setAttributeError(ElementKey key, const QString& attribute, std::optional<AXError> error);
    void setActionError(ElementKey key, const QString& action, std::optional<AXError> error);
    void setWriteBehaviour(ElementKey key, WriteBehaviour behaviour, AXError refusal = AXError::cannotComplete);
    void setResponseDelay(ProcessId pid, double seconds);
    void setScrollBehaviour(ElementKey key, ScrollBehaviour behaviour);
    // The shareable-content request fails with this error.
    void setCaptureFailure(std::optional<int> screenCaptureErrorCode);

    // ================= Test control: the user =================
    // The user's input through the HID system: moves the pointer, activates
    // what is clicked, types into the focused app; taps and monitors see it.
    void userMovesPointer(Point locationTopLeft);
    void userClicks(Point locationTopLeft, MouseButton button = MouseButton::left, int clickCount = 1);
    void userPressesModifiers(EventFlags flags);
    void userPressesKey(std::uint16_t keyCode, EventFlags flags = 0, const QString& text = {});
    void userTypes(const QString& text);
    void userScrolls(Point locationTopLeft, std::int32_t verticalPixels, std::int32_t horizontalPixels = 0);
    void userCopies(const QString& text);
    // The system disables every enabled tap, as after a slow callback.
    void disableTapsByTimeout();

    // ================= Test control: what the application did =================
    const std::vector<PostedEvent>& postedEvents() const { return m_postedEvents; }
    void clearPostedEvents() { m_postedEvents.clear(); }
    const std::vector<OpenRecord>& openRecords() const { return m_openRecords; }
    // Focus records posted, activation requests and the like, as text lines.
    const std::vector<QString>& windowServerCalls() const { return m_windowServerCalls; }

private:
    class Observer;
    class Tap;
    friend class Observer;
    friend class Tap;
    // Reads the model under this desktop's lock to draw its displays.
    friend class RenderInputBuilder;

    struct TapEntry {
        Tap* tap = nullptr;
        std::uint64_t mask = 0;
        TapCallback callback;
        bool enabled = true;
    };
    struct MonitorEntry {
        std::uint64_t mask = 0;
        MonitorCallback callback;
    };
    struct ObserverRegistration {
        Observer* observer = nullptr;
        ProcessId pid = 0;
        ElementKey element = 0;
        QString notification;
    };

    // --- helpers (VirtualDesktop.cpp) ---
    double primaryDisplayHeight() const;
    const VirtualDisplay* primaryDisplay() const;
    // AppKit's main screen: the one set, else the first.
    const VirtualDisplay* mainScreenDisplay() const;
    ScreenInfo screenInfo(const VirtualDisplay& display) const;
    ElementKey newElement(VirtualElement element);
    void forgetElementTree(ElementKey key);
    std::vector<ElementKey> windowsOfApp(ProcessId pid) const;
    bool isWindowOnScreen(const VirtualWindow& window) const;
    VirtualApp* frontApp();
    // An app that has not quit, or null.
    VirtualApp* runningApp(ProcessId pid);
    // The app of the frontmost on-screen window in the normal layer, other
    // than `leaving`, comes forward (nothing changes if there is none).
    void activateNextApp(ProcessId leaving);
    void activateApp(ProcessId pid, bool raiseWindows);
    void postWorkspaceNotification(const QString& name, ProcessId pid);
    void notifyElement(ElementKey key, const QString& notification);
    ElementKey windowElementOf(ElementKey key) const;
    // Observers and taps handed out outlive the desktop harmlessly: they are
    // cut loose here and then fail or do nothing.
    void detachObservers();
    void detachTaps();
    VirtualWindow* windowOfElement(ElementKey key);
    void focusWindow(ProcessId pid, WindowId window);
    RunningApplication snapshot(const VirtualApp& app) const;
    // The snapshot of a running (not quit) app; the caller holds the lock.
    std::optional<RunningApplication> runningApplicationSnapshot(ProcessId pid);
    std::int32_t serialNumberOf(WindowServerFunction function, ProcessId pid, ProcessSerialNumber& psn);

    // --- accessibility (VirtualDesktopAccessibility.cpp) ---
    std::optional<AXError> gate(const AXElement& element, ProcessId targetPid);
    AXResult<AXValue> readAttribute(const VirtualElement& element, const QString& attribute);
    AXResult<AXValue> readSystemWideAttribute(const QString& attribute);
    AXResult<AXValue> readAppAttribute(const VirtualApp& app, const QString& attribute);
    QStringList actionNamesOf(const VirtualElement& element) const;
    bool isSettable(const VirtualElement& element, const QString& attribute) const;
    AXError writeAttribute(VirtualElement& element, const QString& attribute, const AXValue& value);
    AXError press(VirtualElement& element);
    Rect effectiveFrame(const VirtualElement& element) const;
    ElementKey deepestElementAt(ElementKey root, Point pointTopLeft) const;
    // The window under a point, front to back, optionally of one app only.
    WindowId windowAt(Point pointTopLeft, std::optional<ProcessId> onlyPid) const;
    ElementKey elementAt(Point pointTopLeft, std::optional<ProcessId> onlyPid) const;
    ElementKey menuBarItemAt(Point pointTopLeft) const;
    std::vector<ElementKey> searchPredicate(ElementKey root, const AXValue& parameter);
    void runReactions(ProcessId pid, const json::Json& reactions);

    // --- input (VirtualDesktopInput.cpp) ---
    // An event from the HID system, stamped now.
    SynthesizedEvent userEvent(EventType type, Point locationTopLeft, EventFlags flags) const;
    std::optional<SynthesizedEvent> makeEvent(EventCreationKind kind);
    void record(EventChannel channel, std::optional<ProcessId> pid, const SynthesizedEvent& event);
    void deliver(const SynthesizedEvent& event, std::optional<ProcessId> targetPid, bool fromUser);
    void deliverMouse(const SynthesizedEvent& event, std::optional<ProcessId> targetPid);
    void deliverKey(const SynthesizedEvent& event, std::optional<ProcessId> targetPid);
    void deliverScroll(const SynthesizedEvent& event, std::optional<ProcessId> targetPid);
    void feedTaps(const SynthesizedEvent& event, bool toOwnApp);
    void queueTapCallback(Tap* tap, EventType type, const SynthesizedEvent& event);
    bool runMenuShortcut(VirtualApp& app, const SynthesizedEvent& event);
    bool editText(VirtualApp& app, VirtualElement& field, const SynthesizedEvent& event);
    void insertText(VirtualElement& field, const QString& text);
    void pressDefaultButton(VirtualApp& app, bool cancel);
    void scrollBy(VirtualElement& area, double dxPoints, double dyPoints);
    ElementKey scrollAreaFor(ElementKey start) const;
    void moveFocusToNextField(VirtualApp& app);
    // A button held down on a target (the HID system, or one process).
    struct MousePress {
        enum class Drag { none, slider, textSelection, window };
        ElementKey element = 0;
        Point downLocationTopLeft;
        Drag drag = Drag::none;
        ElementKey dragElement = 0;
        WindowId dragWindow = 0;
        Rect windowBoundsAtDown;
        std::int64_t selectionAnchor = 0;
        bool moved = false;
    };
    MousePress startPress(ElementKey hit, Point locationTopLeft, std::optional<ProcessId> targetPid);
    void continueDrag(MousePress& press, Point locationTopLeft);
    // Text geometry as the renderer lays the field's text out.
    Rect textBoundsForRange(const VirtualElement& field, AXTextRange range) const;
    std::int64_t textIndexAt(const VirtualElement& field, Point pointTopLeft, bool caretPosition) const;
    // Context menus: the element (or nearest ancestor) that has one, opening
    // at a point, and closing the open one.
    ElementKey contextMenuOwner(ElementKey start) const;
    void openContextMenu(ElementKey owner, Point locationTopLeft);
    void closeContextMenu();
    bool isInOpenContextMenu(ElementKey key) const;

    // --- workspace (VirtualDesktopWorkspace.cpp) ---
    const InstalledApp* installedAppAt(const QString& path) const;
    // Hides or shows an app, telling observers when that changes anything.
    void setHidden(VirtualApp& app, bool hidden);
    ProcessId launchFromTemplate(const InstalledApp& installed, const OpenConfiguration& configuration);
    void openDocumentIn(ProcessId pid, const QUrl& url);

    Clock& m_clock;
    mutable std::recursive_mutex m_mutex;

    std::vector<VirtualDisplay> m_displays;  // in screen order
    std::optional<DisplayId> m_mainScreen;
    std::map<ProcessId, VirtualApp> m_apps;
    std::vector<ProcessId> m_appOrder;
    std::map<WindowId, VirtualWindow> m_windows;
    std::map<ElementKey, VirtualElement> m_elements;
    std::vector<InstalledApp> m_installedApps;
    std::map<QString, bool> m_files;  // path → executable
    std::set<QString> m_directories;
    std::map<QString, QString> m_defaultSchemeHandlers;  // scheme → bundle id
    QString m_homeDirectory = QStringLiteral("/Users/user");

    ProcessId m_frontmostPid = 0;
    ProcessId m_nextPid = 500;
    WindowId m_nextWindowId = 100;
    ElementKey m_nextElementKey = 1;
    std::uint64_t m_nextZStamp = 1;
    ElementKey m_systemWideKey = 0;
    SpaceId m_activeSpace = 1;
    Point m_pointerTopLeft;
    EventFlags m_heldModifiers = 0;

    // The last event posted to a process, to recognise a repeated post.
    std::optional<std::pair<ProcessId, std::uint64_t>> m_lastProcessPost;
    std::uint64_t m_nextEventSerial = 1;
    // Input state: where a button went down, per target.
    std::map<std::optional<ProcessId>, MousePress> m_mousePresses;
    // The open context menu: its window and its menu element.
    struct OpenContextMenu {
        WindowId window = 0;
        ElementKey menu = 0;
    };
    std::optional<OpenContextMenu> m_contextMenu;

    bool m_trusted = true;
    bool m_screenRecordingGranted = true;
    bool m_screenRecordingRequestGrants = false;
    MicrophoneAuthorization m_microphone = MicrophoneAuthorization::authorized;
    bool m_microphoneRequestGrants = true;
    double m_systemWideTimeoutSeconds = 6.0;
    std::set<WindowServerFunction> m_missingFunctions;
    bool m_windowListUnavailable = false;
    std::map<EventCreationKind, int> m_creationFailures;
    bool m_eventsHaveRecord = true;
    std::optional<int> m_captureFailure;

    std::vector<PasteboardItem> m_pasteboard;
    std::int64_t m_changeCount = 0;

    std::vector<PostedEvent> m_postedEvents;
    std::vector<OpenRecord> m_openRecords;
    std::vector<QString> m_windowServerCalls;

    std::map<Tap*, TapEntry> m_taps;
    std::map<MonitorId, MonitorEntry> m_monitors;
    MonitorId m_nextMonitorId = 1;
    std::vector<ObserverRegistration> m_observerRegistrations;
    std::set<Observer*> m_observers;

    NotificationCenter m_notificationCenter;
    // Context of queued callbacks; destroyed first so none runs after.
    std::unique_ptr<QObject> m_callbackContext;
};

}  // namespace diruzu::platform::virtualdesktop
