#pragma once

// The things the virtual desktop is made of: displays, apps, windows,
// elements, installed bundles, and the records of what the application did.
// Plain data; `VirtualDesktopState` holds them and keeps them coherent.
//
// Coordinates: display frames are AppKit global points (bottom-left origin,
// y up); window bounds and element frames are global top-left points (origin
// at the primary display's top-left corner, y down). Element frames are
// stored as they sit with every enclosing scroll area at offset zero; the
// frame an app reports subtracts the enclosing areas' scroll offsets.

#include "core/Clock.h"
#include "core/Geometry.h"
#include "core/Json.h"
#include "platform/AccessibilityService.h"
#include "platform/DesktopTypes.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyValue.h"
#include "platform/SynthesizedEvent.h"
#include "platform/Workspace.h"

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace diruzu::platform::virtualdesktop {

using ElementKey = std::uint64_t;

// How an element answers attribute writes: it takes them, it reports
// success and changes nothing, or it refuses with an error code.
enum class WriteBehaviour { normal, ignore, refuse };

// How a scroll area answers the wheel.
enum class ScrollBehaviour { normal, reversed, stuck };

struct VirtualElement {
    ElementKey key = 0;
    ProcessId pid = 0;
    ElementKey parent = 0;  // 0: the app element (or none for the app itself)
    std::vector<ElementKey> children;
    // The "id" given in a scenario, for reactions and tests (empty if none).
    QString scenarioId;
    // Stored attributes: "AXRole", "AXSubrole", "AXTitle", "AXDescription",
    // "AXValue", "AXHelp", "AXPlaceholderValue", "AXEnabled", "AXMinValue",
    // "AXMaxValue", "AXURL", "AXIdentifier", … Structural ones (parent,
    // children, position, size, focus, windows) are computed.
    std::map<QString, AXValue> attributes;
    Rect frameTopLeft;
    bool hasFrame = true;
    bool isHidden = false;
    // Actions beyond those the role gives.
    QStringList extraActions;
    // Attributes that can be written beyond those the role allows.
    std::set<QString> extraSettable;
    // Faults injected by a test.
    std::map<QString, AXError> attributeErrors;
    // Reads of these attributes fail; writes still go through.
    std::map<QString, AXError> attributeReadErrors;
    std::map<QString, AXError> actionErrors;
    WriteBehaviour writeBehaviour = WriteBehaviour::normal;
    AXError refusedWriteError = AXError::cannotComplete;
    // Text: the selection (or caret) in UTF-16 units.
    AXTextRange selectedRange;
    // Scroll areas.
    Point scrollOffset;
    Size contentSize;
    ScrollBehaviour scrollBehaviour = ScrollBehaviour::normal;
    // Buttons and menu items: what a press does (scenario reactions).
    json::Json onPress = json::Json::array();
    // Text fields: what Return does before the default button (reactions).
    json::Json onReturn = json::Json::array();
    bool isDefaultButton = false;
    bool isCancelButton = false;
    // The items of the menu a right click (or Control-click) opens on this
    // element: element definitions as a scenario gives them (null: none).
    json::Json contextMenu;
    // Menu items and buttons: the shortcut ("n" with Command) that presses
    // them (a button's only while its window is the app's key window).
    QString keyEquivalent;
    EventFlags keyEquivalentModifiers = 0;
    double step = 1;
    // Sheets: the element that had the keyboard before the sheet opened,
    // which gets it back when the sheet goes.
    ElementKey focusBeforeSheet = 0;
    // AXWindow elements: the window server's window.
    WindowId window = 0;
    bool isFocused = false;
    // Text fields: how many clicks it takes before one gives the field
    // keyboard focus (an app slow to take focus), and the clicks so far.
    int clicksToTakeFocus = 1;
    int clicksSeen = 0;
    // Moving pixels (a playing video, a page still loading): until this time
    // on the desktop's clock the element shows a new picture every 100 ms,
    // then its still picture. Absent: it does not move.
    std::optional<MonotonicTime> playsUntil;
    // A closed menu that lists its items as children but answers
    // "AXVisibleChildren" with none (as AppKit's closed menus do).
    bool listsNoVisibleChildren = false;
};

// A stored attribute; no value when the element has none.
inline AXValue storedAttribute(const VirtualElement& element, const QString& name)
{
    const auto found = element.attributes.find(name);
    return found == element.attributes.end() ? AXValue() : found->second;
}

// A stored text attribute ("AXRole", "AXTitle", ...); empty when the element
// has none or it is not text.
inline QString textAttribute(const VirtualElement& element, const QString& name)
{
    return storedAttribute(element, name).text().value_or(QString());
}

inline QString roleOf(const VirtualElement& element)
{
    return textAttribute(element, QStringLiteral("AXRole"));
}

// Roles that take typed text (and have a selection).
inline bool isTextRole(const QString& role)
{
    return role == QLatin1String("AXTextField") || role == QLatin1String("AXTextArea")
        || role == QLatin1String("AXSearchField") || role == QLatin1String("AXSecureTextField")
        || role == QLatin1String("AXComboBox");
}

// Roles whose elements scroll their content (and offset their children).
inline bool isScrollContainerRole(const QString& role)
{
    return role == QLatin1String("AXScrollArea") || role == QLatin1String("AXWebArea");
}

struct VirtualWindow {
    WindowId id = 0;
    // The "id" given in a scenario (empty if none).
    QString scenarioId;
    ProcessId pid = 0;
    QString title;
    Rect boundsTopLeft;
    std::int64_t layer = 0;
    double alpha = 1;
    bool isMinimized = false;
    // Ordered out (closed windows are removed instead).
    bool isVisible = true;
    // Desktop icons and wallpaper: left out with option 16.
    bool isDesktopElement = false;
    // Overlays that let the pointer through (the hit test skips them).
    bool ignoresMouseEvents = false;
    // Drawn as a titled window, a plain panel, or only its elements.
    QString chrome = QStringLiteral("titled");
    // The AXSubrole of its accessibility element ("AXDialog", ...); absent:
    // a titled window is a standard window, any other a floating one.
    std::optional<QString> subrole;
    std::vector<SpaceId> spaces{1};
    ElementKey element = 0;
    // Larger is nearer the front within a layer.
    std::uint64_t zStamp = 0;
    // Test faults in the window-list entry.
    std::set<QString> removedEntryKeys;
    PropertyDictionary entryOverrides;
    // Left out of the capture service's shareable content.
    bool isShareable = true;
    // What the window server answers when asked which Spaces hold this
    // window: its `spaces` (absent), or this value as it stands (null for a
    // nil answer, anything but a list of numbers for a malformed one).
    std::optional<PropertyValue> spacesAnswer;
    // The window server's image of this window alone: drawn (absent), no
    // image (an empty size), or a blank image of this size.
    std::optional<QSize> windowImageOverride;
    // A window of the application itself: the pixels it gave, drawn over
    // its frame instead of any chrome or elements, or (chrome "titled")
    // below the title bar drawn with its window buttons.
    std::optional<QImage> ownContent;
    // A window of the application itself: its text field with a blinking
    // caret, in points from the top-left of its content.
    std::optional<Rect> ownFocusedTextField;
    // A window of the application itself that moves on its own: where it
    // comes to rest; absent: where it is.
    std::optional<Rect> ownRestingBoundsTopLeft;
};

// An item of the application itself in the status area of the primary
// display's menu bar: its button's frame, image and highlight.
struct VirtualStatusItem {
    std::uint64_t id = 0;
    Rect frameTopLeft;
    QImage image;
    bool isTemplate = false;
    bool isHighlighted = false;
};

struct VirtualApp {
    ProcessId pid = 0;
    QString name;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> bundlePath;
    std::optional<QString> executablePath;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    std::optional<QDateTime> launchDate;
    bool isHidden = false;
    bool isTerminated = false;
    bool isFinishedLaunching = true;
    // This application itself.
    bool isSelf = false;
    // Activation is a request; such an app does not come forward.
    bool ignoresActivation = false;
    bool refusesTermination = false;
    ElementKey element = 0;
    ElementKey menuBar = 0;
    ElementKey focusedElement = 0;
    WindowId focusedWindow = 0;
    // The main window when an "AXMain" write set it apart from the focused
    // window (0: none); absent, the focused window is also the main one.
    std::optional<WindowId> mainWindow;
    // An app that brings itself forward when an accessibility action or a
    // focus write ("AXFocused" or "AXMain" true) reaches it.
    bool activatesOnAction = false;
    bool activatesOnFocusWrite = false;
    // Accessibility answers take this long; an app slower than the
    // messaging timeout makes calls fail with "cannot complete".
    double responseDelaySeconds = 0;
    // Switches that turn on the web content tree; success or the error an
    // app refuses with.
    AXError enhancedUserInterfaceResult = AXError::success;
    AXError manualAccessibilityResult = AXError::success;
    bool enhancedUserInterface = false;
    bool manualAccessibility = false;
    // Browsers: pages by URL and the elements that show them.
    json::Json browser;  // null when not a browser
    QString currentUrl;
    // The current page: when navigation began, how long it takes to load
    // (0: at once; its web area's "AXLoaded" and "AXLoadingProgress" follow
    // the clock meanwhile) and whether its web area reports an "AXURL".
    MonotonicTime pageLoadStartedAt{};
    double pageLoadSeconds = 0;
    bool pageReportsURL = true;
    // Its windows are on screen, but it lists none to accessibility (no
    // "AXWindows", focused or main window, nor windows among its children).
    bool windowsSilentToAccessibility = false;
    // Key events reach it (they are posted) and change nothing: no text,
    // no shortcut, no Return.
    bool dropsTypedKeys = false;
    // App scripting: an app the user has not let this application control
    // answers no script; Finder's selected items (paths, first first).
    bool refusesScripting = false;
    QStringList scriptSelection;
    // Finder: the window it shows each folder in, by the folder's path (a
    // reveal opens one, or brings it back with the new selection).
    std::map<QString, WindowId> folderWindows;
    // The TCP ports it listens on (a DevTools or inspector endpoint among
    // them, on the host's loopback interface), as the socket lister lists
    // them.
    std::vector<int> listeningPorts;
};

struct VirtualDisplay {
    DisplayId id = 0;
    Rect frameBottomLeft;
    double scaleFactor = 2;
    QString name;
    // The "NSScreenNumber" entry is missing from the device description.
    bool screenNumberMissing = false;
};

// How an installed app comes up when opened.
struct LaunchBehaviour {
    enum class Completion { application, error, neither };
    Completion completion = Completion::application;
    QString errorDescription = QStringLiteral("The application could not be launched.");
    // Running-app template: windows, menus and the like (scenario JSON).
    json::Json runningTemplate;
    // Seconds before the completion handler runs.
    double launchSeconds = 0;
};

struct InstalledApp {
    QString path;
    std::optional<QString> bundleIdentifier;
    PropertyDictionary infoDictionary;
    // Paths inside the bundle ("Contents/Frameworks/Electron Framework.framework").
    QStringList contents;
    // URL schemes (lower case) the app can open.
    QStringList urlSchemes;
    LaunchBehaviour launch;
};

// One open request the workspace received.
struct OpenRecord {
    QString applicationPath;
    std::vector<QUrl> urls;
    OpenConfiguration configuration;
    MonotonicTime requestedAt{};
};

// The channel a synthesized event took.
enum class EventChannel { hidEventTap, privateProcessPost, publicProcessPost };

// One event the application synthesized, as posted.
struct PostedEvent {
    EventChannel channel = EventChannel::hidEventTap;
    std::optional<ProcessId> targetPid;
    bool hasAuthenticationMessage = false;
    SynthesizedEvent event;
    MonotonicTime postedAt{};
};

// The sound a process makes (a media player, a game, a helper): what the
// system's audio process objects and its mix show of it. A change the
// process makes later (it reacts to the media key after a delay) waits in
// `scheduled` until its time comes.
struct VirtualProcessAudio {
    enum class State { playing, paused, stopped };
    struct Change {
        MonotonicTime from{};
        State state = State::stopped;
    };

    State state = State::stopped;
    // The level of its output while it plays, as an RMS.
    double levelRMS = 0.05;
    // A paused process that keeps its output stream open still has running
    // output, though it adds silence to the mix.
    bool keepsStreamOpenWhilePaused = false;
    // Whether the Play/Pause media key reaches it.
    bool respondsToMediaKey = true;
    // How long it takes to act on the media key.
    double reactionDelaySeconds = 0;
    // Later changes, in time order.
    std::vector<Change> scheduled;

    State stateAt(MonotonicTime time) const
    {
        State result = state;
        for (const Change& change : scheduled) {
            if (change.from <= time)
                result = change.state;
        }
        return result;
    }
    // What it will be once every change waiting has been made.
    State latestState() const { return scheduled.empty() ? state : scheduled.back().state; }
    bool isRunningOutputAt(MonotonicTime time) const
    {
        const State now = stateAt(time);
        return now == State::playing || (now == State::paused && keepsStreamOpenWhilePaused);
    }
    double levelAt(MonotonicTime time) const { return stateAt(time) == State::playing ? levelRMS : 0; }
};

// A failure the capture service answers with.
struct CaptureFault {
    QString domain = QStringLiteral("com.apple.ScreenCaptureKit.SCStreamErrorDomain");
    int code = 0;
    QString description;
};

// One accessibility attribute write the application made, and its answer.
struct AttributeWrite {
    ProcessId pid = 0;
    ElementKey element = 0;
    QString attribute;
    AXValue value;
    AXError result = AXError::success;
    MonotonicTime writtenAt{};
};

// A signal sent to an app of the desktop.
struct SignalRecord {
    ProcessId pid = 0;
    ProcessSignal signal = ProcessSignal::terminate;
};

// An app coming to the front, and when.
struct ActivationRecord {
    ProcessId pid = 0;
    MonotonicTime activatedAt{};
};

// The desktop's software-update component: the feed a scenario serves and
// the update it offers, the user's automatic-check setting, the window the
// component shows, and what it was asked to do.
struct VirtualSoftwareUpdateState {
    // The update feed the desktop serves; none: the updater cannot start.
    std::optional<QString> feed;
    // The display version of the update the feed offers; none: up to date.
    std::optional<QString> availableVersion;
    // Whether a scheduled (background) check finds that update too, or only
    // a check the user asks for.
    bool scheduledCheckFinds = true;
    bool automaticallyChecks = true;
    // Between two scheduled checks: a day.
    Nanoseconds checkInterval = std::chrono::hours(24);
    // The component's own window while it is shown (0: none), and its
    // buttons, whose presses the component answers.
    WindowId window = 0;
    std::vector<ElementKey> windowButtons;
    // The update offered as a gentle reminder, not yet seen in the window.
    std::optional<QString> remindedVersion;
    // "background", "scheduled" and "user", in call order; the latest
    // (`VirtualDesktopState::kKeptLatest`), as a check comes every day.
    std::vector<QString> checks;
    // The versions the user chose "Install" for (nothing is downloaded),
    // the latest likewise.
    std::vector<QString> installRequests;
};

// Which event constructor a test makes fail.
enum class EventCreationKind { keyboard, mouse, scrollWheel, appKitMouse, appKitConversion, current, systemDefined };

// One notification an accessibility observer registered for, as the
// desktop holds it.
struct ObserverRegistrationRecord {
    ProcessId pid = 0;
    ElementKey element = 0;
    QString notification;
    friend bool operator==(const ObserverRegistrationRecord&, const ObserverRegistrationRecord&) = default;
};

}  // namespace diruzu::platform::virtualdesktop
