#pragma once

// The test-only side of the virtual desktop: setting the world up, injecting
// faults and the user's input, and reading back what the application did.
// Tests and tools (desktop-snapshot, benchmarks) use it; application code is
// given only the desktop's services and never sees it.
//
// Every call takes the model's lock for its whole length. What it reads
// comes back as a copy; the copies of apps, windows and elements are const,
// so that writing to one cannot pass for a change to the desktop (changes go
// through the `update…` calls).

#include "core/Clock.h"
#include "platform/Appearance.h"
#include "platform/DesktopTypes.h"
#include "platform/Permissions.h"
#include "platform/WindowServer.h"
#include "platform/virtual/VirtualDesktopTypes.h"
#include "platform/virtual/VirtualWorldBuilding.h"

#include <QSize>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace diruzu::platform::virtualdesktop {

class VirtualDesktopModel;

class VirtualDesktopControl final : public VirtualWorldBuilding {
public:
    explicit VirtualDesktopControl(VirtualDesktopModel& model) : m_model(model) {}

    // ================= The world =================
    void addDisplay(const VirtualDisplay& display);
    // A new screen order is announced as a change of screen parameters.
    void setScreenOrder(const std::vector<DisplayId>& order) override;
    // AppKit's main screen.
    void setMainScreen(std::optional<DisplayId> display);
    void removeAllDisplays();
    // The system appearance; a change is announced a turn later, as the
    // system's notice reaches the application.
    void setAppearance(Appearance appearance);
    Appearance appearance() const;

    ProcessId addApp(VirtualApp app) override;
    WindowId addWindow(VirtualWindow window) override;
    ElementKey addElement(ElementKey parent, VirtualElement element) override;
    void removeElement(ElementKey key) override;
    void closeWindow(WindowId window) override;
    void addInstalledApp(InstalledApp app) override;
    void addFile(const QString& path, bool isExecutable = false) override;
    void setHomeDirectory(const QString& path) override;
    void setDefaultApplicationForScheme(const QString& scheme, const QString& bundleIdentifier) override;

    // Copies of what the desktop holds now; empty when there is none.
    std::optional<const VirtualApp> app(ProcessId pid) const;
    std::optional<const VirtualApp> appByBundleIdentifier(const QString& bundleIdentifier) const;
    std::optional<const VirtualApp> selfApp() const;
    std::optional<const VirtualWindow> window(WindowId id) const;
    std::optional<const VirtualElement> element(ElementKey key) const;
    // The element an `AXElement` reference points to.
    std::optional<const VirtualElement> element(const AXElement& reference) const;
    // The element a scenario named with "id" (first match).
    std::optional<const VirtualElement> elementById(const QString& scenarioId) const;
    // A fresh reference to an element, as the application would get one.
    AXElement reference(ElementKey key) const;
    // Windows front to back (every layer).
    std::vector<WindowId> windowOrder() const;
    std::vector<VirtualDisplay> displaysInOrder() const;

    // Changes made in place, as a test pokes at the world: nobody is told
    // (no observer hears them). Nothing happens when there is no such thing.
    void updateApp(ProcessId pid, const std::function<void(VirtualApp&)>& change);
    void updateWindow(WindowId id, const std::function<void(VirtualWindow&)>& change);
    void updateElement(ElementKey key, const std::function<void(VirtualElement&)>& change);

    // Changes as the apps themselves make them (observers hear them).
    void setFrontmostApp(ProcessId pid);
    void raiseWindow(WindowId window);
    // A window ordered in directly above another one (of any app), as the
    // application's own windows are by orderWindow:relativeTo:; recorded.
    void orderWindowAbove(WindowId window, WindowId relativeTo);
    void moveWindow(WindowId window, Rect boundsTopLeft);
    void setWindowTitle(WindowId window, const QString& title);
    void setFocusedElement(ProcessId pid, ElementKey key);
    void setElementValue(ElementKey key, const AXValue& value);
    void setActiveSpace(SpaceId space);
    void navigate(ProcessId browserPid, const QString& url);

    // ================= Sound =================
    // What a process plays (nothing: it makes no sound); `pid` may name a
    // process without a running app (a helper with no name).
    void setProcessAudio(ProcessId pid, std::optional<VirtualProcessAudio> audio);
    // What it plays now on the clock (its reaction to the media key
    // included once its time has come); nothing when it makes no sound.
    std::optional<VirtualProcessAudio::State> processAudioState(ProcessId pid) const;
    std::optional<const VirtualProcessAudio> processAudio(ProcessId pid) const;

    // ================= Faults and grants =================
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
    // The next `count` screenshots (or shareable-content requests) fail with
    // this error, one each, after any failures already queued.
    void failScreenshots(const CaptureFault& fault, int count = 1);
    void failShareableContentRequests(const CaptureFault& fault, int count = 1);
    // The next shareable-content request answers (or fails) only after
    // `delay` on the clock; further calls queue further delays.
    void delayShareableContent(Nanoseconds delay);
    // The next `count` screenshots come back as an empty image (width and
    // height 0) instead of failing.
    void returnEmptyScreenshots(int count = 1);

    // ================= Content capture streams =================
    // The next `count` stream starts fail with this error, one each.
    void failContentCaptureStarts(const CaptureFault& fault, int count = 1);
    // The next `count` screen frames of the streams come incomplete.
    void makeContentFramesIncomplete(int count);
    // Every running stream stops by itself with this error at its next
    // sample time: its stop handler gets the error, and stopping it later
    // reports it.
    void stopContentCaptures(const CaptureFault& fault);

    // A window the capture service does not list as shareable.
    void setWindowShareable(WindowId window, bool shareable);
    // The window server's answer about this window's Spaces (absent: its
    // `spaces`; a null value: a nil answer).
    void setSpacesAnswer(WindowId window, std::optional<PropertyValue> answer);
    // The window server's image of this window (absent: drawn; an empty
    // size: no image; else a blank image of that size).
    void setWindowImage(WindowId window, std::optional<QSize> size);
    // Reads of the attribute fail with `error`; writes still go through.
    void setAttributeReadError(ElementKey key, const QString& attribute, std::optional<AXError> error);
    // The app brings itself forward when an action, or a focus write,
    // reaches it.
    void setActivatesItself(ProcessId pid, bool onAction, bool onFocusWrite);
    // The app brings itself forward once the clock reaches `time`.
    void activateItselfAt(ProcessId pid, MonotonicTime time);

    // ================= The user =================
    // The user's input through the HID system: moves the pointer, activates
    // what is clicked, types into the focused app; taps and monitors see it.
    void userMovesPointer(Point locationTopLeft);
    void userClicks(Point locationTopLeft, MouseButton button = MouseButton::left, int clickCount = 1);
    void userPressesModifiers(EventFlags flags);
    void userPressesKey(std::uint16_t keyCode, EventFlags flags = 0, const QString& text = {});
    void userTypes(const QString& text);
    void userScrolls(Point locationTopLeft, std::int32_t verticalPixels, std::int32_t horizontalPixels = 0);
    // A key held down (a key-down with the held modifiers), its auto-repeat
    // (key-downs marked as repeats; nothing for a key not held) and its
    // release (a key-up).
    void userHoldsKey(std::uint16_t keyCode, const QString& text = {});
    void userRepeatsKey(std::uint16_t keyCode, int repeats = 1);
    void userReleasesKey(std::uint16_t keyCode);
    // A drag with the left or right button: down at `from`, `steps` dragged
    // events along the straight line (the last at `to`), up at `to`, all
    // with the held modifiers.
    void userDrags(Point fromTopLeft, Point toTopLeft, MouseButton button = MouseButton::left, int steps = 4);
    void userCopies(const QString& text);
    // The system disables every enabled tap, as after a slow callback.
    void disableTapsByTimeout();

    // ================= What the application did =================
    // Whether the records below (and the workspace's file-viewer reveals)
    // are kept: they are until switched off, as the application does for
    // its own desktop. Switching them off also empties the records below.
    void setKeepsActivityRecords(bool keep);
    std::vector<PostedEvent> postedEvents() const;
    void clearPostedEvents();
    std::vector<OpenRecord> openRecords() const;
    // Every URL given to the workspace's open(url), with or without a handler.
    std::vector<QUrl> openedURLs() const;
    // Focus records posted, activation requests and the like, as text lines.
    std::vector<QString> windowServerCalls() const;
    // Accessibility attribute writes, in order, with their answers.
    std::vector<AttributeWrite> attributeWrites() const;
    void clearAttributeWrites();
    // Every change of the frontmost app, with its time.
    std::vector<ActivationRecord> activations() const;
    // The latest signals sent to the desktop's apps, first first.
    std::vector<SignalRecord> signalsSent() const;
    // The application's status items in the menu bar, right to left.
    std::vector<VirtualStatusItem> statusItems() const;

    // ================= Accessibility observers =================
    // The notifications live observers are registered for, in the order
    // they were added.
    std::vector<ObserverRegistrationRecord> observerRegistrations() const;

private:
    // The display configuration changed: the displays' notice, a turn later.
    void postScreenParametersChanged();
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
