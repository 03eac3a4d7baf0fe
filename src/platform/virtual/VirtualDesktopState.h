#pragma once

// What the virtual desktop's model guards: the state of the simulated Mac and
// the rules that change it as the real one would (a click presses what is
// under the pointer, keys edit the focused field, an app that comes forward
// raises its windows, observers hear what changed). Service adapters,
// the test control and the scenario loader share these rules.
//
// Reached only through `VirtualDesktopModel::lock()`: every member assumes
// the model's lock is held (the lock rule is in VirtualDesktopModel.h).
// Coordinates as in VirtualDesktopTypes.h.

#include "core/Clock.h"
#include "platform/AccessibilityService.h"
#include "platform/Appearance.h"
#include "platform/EventTaps.h"
#include "platform/OwnWindows.h"
#include "platform/Pasteboard.h"
#include "platform/Permissions.h"
#include "platform/WindowServer.h"
#include "platform/virtual/VirtualDesktopTypes.h"
#include "platform/virtual/VirtualDesktopView.h"
#include "platform/virtual/VirtualWorldBuilding.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace diruzu::platform::virtualdesktop {

class VirtualDesktopHandle;
class VirtualDesktopModel;

class VirtualDesktopState final : public VirtualWorldBuilding {
public:
    VirtualDesktopState(const VirtualDesktopState&) = delete;
    VirtualDesktopState& operator=(const VirtualDesktopState&) = delete;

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
    // The open context menu: its window and its menu element.
    struct OpenContextMenu {
        WindowId window = 0;
        ElementKey menu = 0;
    };
    struct TapEntry {
        std::uint64_t mask = 0;
        EventTaps::TapCallback callback;
        bool enabled = true;
    };
    struct MonitorEntry {
        std::uint64_t mask = 0;
        EventTaps::MonitorCallback callback;
    };
    struct ObserverRegistration {
        const AXObserver* observer = nullptr;
        ProcessId pid = 0;
        ElementKey element = 0;
        QString notification;
    };

    // ================= The world =================
    Clock& clock;
    std::vector<VirtualDisplay> displays;  // in screen order
    std::optional<DisplayId> mainScreen;
    std::map<ProcessId, VirtualApp> apps;
    std::vector<ProcessId> appOrder;
    std::map<WindowId, VirtualWindow> windows;
    std::map<ElementKey, VirtualElement> elements;
    std::vector<InstalledApp> installedApps;
    std::map<QString, bool> files;  // path → executable
    std::set<QString> directories;
    std::map<QString, QString> defaultSchemeHandlers;  // scheme → bundle id
    QString homeDirectory = QStringLiteral("/Users/user");

    ProcessId frontmostPid = 0;
    ProcessId nextPid = 500;
    WindowId nextWindowId = 100;
    ElementKey nextElementKey = 1;
    std::uint64_t nextZStamp = 1;
    ElementKey systemWideKey = 0;
    SpaceId activeSpace = 1;
    Point pointerTopLeft;
    EventFlags heldModifiers = 0;
    Appearance appearance = Appearance::light;

    // ================= Input =================
    // The last event posted to a process, to recognise a repeated post.
    std::optional<std::pair<ProcessId, std::uint64_t>> lastProcessPost;
    std::uint64_t nextEventSerial = 1;
    // Where a button went down, per target.
    std::map<std::optional<ProcessId>, MousePress> mousePresses;
    std::optional<OpenContextMenu> openMenu;
    // Keys the user holds down, with what each types, for their auto-repeat.
    std::map<std::uint16_t, QString> heldKeys;

    // ================= Grants and faults =================
    bool trusted = true;
    bool screenRecordingGranted = true;
    bool screenRecordingRequestGrants = false;
    MicrophoneAuthorization microphone = MicrophoneAuthorization::authorized;
    bool microphoneRequestGrants = true;
    double systemWideTimeoutSeconds = 6.0;
    std::set<WindowServerFunction> missingFunctions;
    bool windowListUnavailable = false;
    std::map<EventCreationKind, int> creationFailures;
    bool eventsHaveRecord = true;
    std::optional<int> captureFailure;
    // Failures of the next screenshots and of the next shareable-content
    // requests, one per call, in order.
    std::deque<CaptureFault> captureFaults;
    std::deque<CaptureFault> shareableContentFaults;
    // Delays of the next shareable-content answers on the clock, one per
    // request, in order.
    std::deque<Nanoseconds> shareableContentDelays;
    // The next screenshots that come back as an empty image (no pixels).
    int emptyScreenshotsPending = 0;

    // ================= Content capture streams =================
    // Faults a test scripted for the streams: the next starts that fail, one
    // each; the next frames that come incomplete; and a stop of every
    // running stream by itself (each stream remembers the generation it has
    // seen).
    std::deque<CaptureFault> contentCaptureStartFaults;
    int incompleteContentFramesPending = 0;
    std::uint64_t contentCaptureStopGeneration = 0;
    std::optional<CaptureFault> contentCaptureStopFault;

    // ================= Sound =================
    // What each process that makes sound plays, by pid: apps and background
    // processes alike (a process without a running app has no name).
    std::map<ProcessId, VirtualProcessAudio> audio;
    // The one the Play/Pause key acts on: the one that last started playing
    // among those it reaches (0: none yet).
    ProcessId nowPlayingPid = 0;

    // ================= The pasteboard =================
    std::vector<PasteboardItem> pasteboard;
    std::int64_t changeCount = 0;

    // ================= What the application did =================
    // Read by tests through the control. They only grow, so the application
    // itself, which runs for days, does not keep them.
    bool keepsActivityRecords = true;
    std::vector<PostedEvent> postedEvents;
    std::vector<OpenRecord> openRecords;
    // Every NSWorkspace.open(url) call, handled or refused, in call order.
    std::vector<QUrl> openURLCalls;
    // Focus records posted, activation requests and the like, as text lines.
    std::vector<QString> windowServerCalls;
    std::vector<AttributeWrite> attributeWrites;
    // Every change of the frontmost app.
    std::vector<ActivationRecord> activations;
    // The latest signals sent to apps (at most `kKeptLatest`).
    std::deque<SignalRecord> signalsSent;

    // ================= Who listens =================
    std::map<const EventTap*, TapEntry> taps;
    std::map<EventTaps::MonitorId, MonitorEntry> monitors;
    EventTaps::MonitorId nextMonitorId = 1;
    std::map<const AXObserver*, AXObserver::Callback> observers;
    std::vector<ObserverRegistration> observerRegistrations;
    // Everything handed out that refers back to the model.
    std::set<VirtualDesktopHandle*> handles;
    // Where the user's input for the application's own windows goes, the
    // own window that has the keyboard (0: none), and the own window a held
    // button went down in (its drags and up go there too).
    std::map<WindowId, OwnWindows::InputHandler> ownWindowInput;
    WindowId ownKeyWindow = 0;
    WindowId ownMouseCapture = 0;
    // What the close buttons of the application's titled windows do.
    std::map<WindowId, std::function<void()>> ownWindowCloseHandlers;
    // The actions of the application's own menu items, by element (and of
    // the buttons in the software-update component's window).
    std::map<ElementKey, std::function<void()>> ownMenuActions;
    // The software-update component (`VirtualSoftwareUpdate`).
    VirtualSoftwareUpdateState softwareUpdate;
    // The application's status items and what a click on each does.
    std::map<std::uint64_t, VirtualStatusItem> statusItems;
    std::map<std::uint64_t, std::function<void()>> statusItemClickHandlers;
    std::uint64_t nextStatusItemId = 1;

    // Appends `entry` to a record the desktop keeps for as long as it runs
    // (the application's too), dropping the oldest beyond `kKeptLatest`.
    static constexpr std::size_t kKeptLatest = 64;
    template <typename Records, typename Entry>
    static void keepLatest(Records& records, Entry entry)
    {
        records.push_back(std::move(entry));
        if (records.size() > kKeptLatest)
            records.erase(records.begin());
    }

    // Appends `entry` to one of the records of what the application did,
    // while they are kept.
    template <typename Entry>
    void keepRecord(std::vector<Entry>& records, Entry entry)
    {
        if (keepsActivityRecords)
            records.push_back(std::move(entry));
    }

    // A read-only view of this state (valid while the lock is held).
    VirtualDesktopView view() const { return VirtualDesktopView(*this); }

    // ================= Building the world =================
    ProcessId addApp(VirtualApp app) override;
    WindowId addWindow(VirtualWindow window) override;
    ElementKey addElement(ElementKey parent, VirtualElement element) override;
    void removeElement(ElementKey key) override;
    void closeWindow(WindowId window) override;
    void addInstalledApp(InstalledApp app) override;
    void addFile(const QString& path, bool isExecutable = false) override;
    void setHomeDirectory(const QString& path) override;
    void setDefaultApplicationForScheme(const QString& scheme, const QString& bundleIdentifier) override;
    void setScreenOrder(const std::vector<DisplayId>& order) override;

    // ================= Looking things up =================
    VirtualApp* app(ProcessId pid);
    const VirtualApp* app(ProcessId pid) const;
    // A running app with that bundle identifier, the first launched.
    VirtualApp* appByBundleIdentifier(const QString& bundleIdentifier);
    VirtualApp* selfApp();
    VirtualWindow* window(WindowId id);
    const VirtualWindow* window(WindowId id) const;
    VirtualElement* element(ElementKey key);
    const VirtualElement* element(ElementKey key) const;
    // The element an `AXElement` reference points to.
    VirtualElement* element(const AXElement& reference);
    // The element a scenario named with "id" (first match), or null.
    VirtualElement* elementById(const QString& scenarioId);
    // A fresh reference to an element, as the application would get one.
    AXElement reference(ElementKey key) const;
    // Windows front to back (every layer).
    std::vector<WindowId> windowOrder() const;
    // The display at the global origin (else the main screen, else the first).
    const VirtualDisplay* primaryDisplay() const;
    double primaryDisplayHeight() const;
    // AppKit's main screen: the one set, else the first.
    const VirtualDisplay* mainScreenDisplay() const;
    bool isWindowOnScreen(const VirtualWindow& window) const;
    // Shown on a screen, visible and not letting the pointer through: a
    // window that pointer events at its frame reach.
    bool takesPointer(const VirtualWindow& window) const;
    // The scale of the display a top-left rectangle overlaps most, else the
    // main screen's, else 1.
    double scaleFactorForRect(const Rect& rectTopLeft) const;
    // The AXWindow elements of an app, front to back (menus left out).
    std::vector<ElementKey> windowsOfApp(ProcessId pid) const;
    VirtualApp* frontApp();
    // An app that has not quit, or null.
    VirtualApp* runningApp(ProcessId pid);
    // The AXWindow element holding `key` (itself if it is one), or 0.
    ElementKey windowElementOf(ElementKey key) const;
    VirtualWindow* windowOfElement(ElementKey key);

    // ================= Apps and windows =================
    // Comes forward (recorded in `activations` when the frontmost app
    // changes) and tells the workspace's observers.
    void activateApp(ProcessId pid, bool raiseWindows);
    // The main window: the one an "AXMain" write chose, else the focused one.
    WindowId mainWindowOf(const VirtualApp& app) const;
    // The app of the frontmost on-screen window in the normal layer, other
    // than `leaving`, comes forward (nothing changes if there is none).
    void activateNextApp(ProcessId leaving);
    // Hides or shows an app, telling observers when that changes anything.
    void setHidden(VirtualApp& app, bool hidden);
    void raiseWindow(WindowId window);
    // Orders a window in, directly above `relativeTo` in the stacking order
    // (taking that window's layer), as orderWindow:relativeTo: does; recorded
    // as "orderWindow(<window>, above: <relativeTo>)". An unknown
    // `relativeTo` brings the window to the front of its layer.
    void orderWindowAbove(WindowId window, WindowId relativeTo);
    // Makes a window its app's focused window, without raising it.
    void focusWindow(ProcessId pid, WindowId window);
    void moveWindow(WindowId window, Rect boundsTopLeft);
    void setWindowTitle(WindowId window, const QString& title);
    void setFocusedElement(ProcessId pid, ElementKey key);
    void setElementValue(ElementKey key, const AXValue& value);
    // The pointer moves there (recorded as a window-server call).
    void warpPointer(Point locationTopLeft);
    // Shows a page of a browser app: its elements, address and title.
    void navigate(ProcessId browserPid, const QString& url);
    // What an app's copy does: the pasteboard holds `text` alone.
    void copyText(const QString& text);

    // ================= Telling listeners =================
    void postWorkspaceNotification(const QString& name, ProcessId pid);
    void notifyElement(ElementKey key, const QString& notification);
    void queueTapCallback(const EventTap* tap, EventType type, const SynthesizedEvent& event);

    // ================= Elements =================
    // The frame an app reports: the stored one less the scroll offsets of
    // the enclosing scroll areas.
    Rect effectiveFrame(const VirtualElement& element) const;
    // The window under a point, front to back, optionally of one app only.
    WindowId windowAt(Point pointTopLeft, std::optional<ProcessId> onlyPid) const;
    ElementKey deepestElementAt(ElementKey root, Point pointTopLeft) const;
    ElementKey menuBarItemAt(Point pointTopLeft) const;
    ElementKey elementAt(Point pointTopLeft, std::optional<ProcessId> onlyPid) const;
    // Scroll areas: the content grows to hold every element inside (their
    // frames as stored, at offset zero); a vertical scroll bar at the right
    // edge, unless the area has one.
    void fitContentToChildren(ElementKey area);
    void addVerticalScrollBar(ElementKey area);
    // Text geometry as the renderer lays the field's text out.
    Rect textBoundsForRange(const VirtualElement& field, AXTextRange range) const;
    std::int64_t textIndexAt(const VirtualElement& field, Point pointTopLeft, bool caretPosition) const;
    AXError press(VirtualElement& element);
    void runReactions(ProcessId pid, const json::Json& reactions);
    // Sheets: one opens from an "openSheet" reaction's definition; the open
    // sheet of the window holding an element (0: none); whether an element
    // lies beneath its window's open sheet (it takes no clicks meanwhile).
    void openSheet(const json::Json& definition);
    ElementKey openSheetOver(ElementKey key) const;
    bool isBehindSheet(ElementKey key) const;
    void insertText(VirtualElement& field, const QString& text);
    void pressDefaultButton(VirtualApp& app, bool cancel);
    // Context menus: the element (or nearest ancestor) that has one, opening
    // at a point, and closing the open one.
    ElementKey contextMenuOwner(ElementKey start) const;
    void openContextMenu(ElementKey owner, Point locationTopLeft);
    void closeContextMenu();
    bool isInOpenContextMenu(ElementKey key) const;

    // ================= Sound =================
    // Sets (or, with nothing, removes) what a process plays; a process the
    // media key reaches that plays becomes the one it acts on, if there is
    // none yet.
    void setProcessAudio(ProcessId pid, std::optional<VirtualProcessAudio> processAudio);
    // The Play/Pause key went down: the process that last played toggles
    // (after its reaction delay), or, when none has, the first one the key
    // reaches starts.
    void pressMediaPlayKey();
    // Whether a process's audio counts: it has some and has not quit.
    bool hasAudio(ProcessId pid) const;
    // A tone for each process that sounds at `time`, but the one left out:
    // a frequency of its own (a multiple of 100 Hz, so that any 10 ms holds
    // whole periods and the tones' levels add as squares) and its level.
    struct Tone {
        double frequency = 0;
        double levelRMS = 0;
    };
    std::vector<Tone> mixAt(MonotonicTime time, std::optional<ProcessId> excluded) const;

    // ================= Input =================
    // An event from the HID system, stamped now.
    SynthesizedEvent userEvent(EventType type, Point locationTopLeft, EventFlags flags) const;
    void record(EventChannel channel, std::optional<ProcessId> pid, const SynthesizedEvent& event);
    // What an event does, posted through the HID system (no pid) or to one
    // process; taps and monitors hear what goes through the HID system.
    void deliver(const SynthesizedEvent& event, std::optional<ProcessId> targetPid);
    // The application's own window that takes the user's clicks at a point
    // (it has an input handler and is the topmost window there), or 0.
    WindowId ownWindowTakingClicksAt(Point locationTopLeft) const;
    // The own key window, when it is still shown and takes input; else 0.
    WindowId ownWindowTakingKeys() const;
    // A titled window of the application itself (a regular window that the
    // desktop frames, not a panel).
    static bool isOwnTitledWindow(const VirtualWindow& window);
    // The status item whose button is at a point, or 0.
    std::uint64_t statusItemAt(Point locationTopLeft) const;

private:
    friend class VirtualDesktopModel;
    VirtualDesktopState(VirtualDesktopModel& model, Clock& clock);

    ElementKey newElement(VirtualElement element);
    void forgetElementTree(ElementKey key);

    void feedTaps(const SynthesizedEvent& event, bool toOwnApp);
    // Whether the application itself receives an event of the HID system
    // (global monitors never see those).
    bool goesToOwnApp(const SynthesizedEvent& event);
    // Hands the user's event to an own window's handler, a turn later.
    void handToOwnWindow(WindowId window, const SynthesizedEvent& event);
    // Runs one of the application's handlers (a close button's, a menu
    // item's) a turn later: the one `find` gives then, if any.
    void runOwnHandlerLater(std::function<std::function<void()>(VirtualDesktopState&)> find);
    // A click in one of the application's titled windows: the application
    // comes forward, and the window with it, as its key window.
    void bringOwnWindowForward(WindowId window);
    // The user's mouse event for the application's own windows; true when
    // it went there (and nowhere else).
    bool deliverMouseToOwnWindows(const SynthesizedEvent& event);
    void deliverMouse(const SynthesizedEvent& event, std::optional<ProcessId> targetPid);
    void deliverKey(const SynthesizedEvent& event, std::optional<ProcessId> targetPid);
    void deliverScroll(const SynthesizedEvent& event, std::optional<ProcessId> targetPid);
    void deliverSystemDefined(const SynthesizedEvent& event, std::optional<ProcessId> targetPid);
    MousePress startPress(ElementKey hit, Point locationTopLeft, std::optional<ProcessId> targetPid);
    void continueDrag(MousePress& press, Point locationTopLeft);
    bool runMenuShortcut(VirtualApp& app, const SynthesizedEvent& event);
    bool editText(VirtualApp& app, VirtualElement& field, const SynthesizedEvent& event);
    void scrollBy(VirtualElement& area, double dxPoints, double dyPoints);
    ElementKey scrollAreaFor(ElementKey start) const;
    void moveFocusToNextField(VirtualApp& app);

    // The model this state belongs to, for queueing callbacks (which take
    // its lock when they run, later, never while a rule runs).
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
