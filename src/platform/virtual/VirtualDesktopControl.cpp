#include "platform/virtual/VirtualDesktopControl.h"

#include "platform/Displays.h"
#include "platform/virtual/VirtualDesktopModel.h"
#include "platform/virtual/VirtualDesktopState.h"
#include "platform/virtual/VirtualKeyboardLayout.h"

#include <algorithm>

namespace diruzu::platform::virtualdesktop {

namespace {

// A test's injected fault: set, or cleared when absent.
void setOrClearFault(std::map<QString, AXError>& faults, const QString& name, std::optional<AXError> error)
{
    if (error)
        faults[name] = *error;
    else
        faults.erase(name);
}

// A const copy of what `found` points to, or nothing.
template <typename T>
std::optional<const T> copyOf(const T* found)
{
    return found ? std::optional<const T>(*found) : std::nullopt;
}

void movePointer(VirtualDesktopState& state, Point locationTopLeft)
{
    state.deliver(state.userEvent(EventType::mouseMoved, locationTopLeft, state.heldModifiers), std::nullopt);
}

void pressKey(VirtualDesktopState& state, std::uint16_t keyCode, EventFlags flags, const QString& text)
{
    for (EventType type : {EventType::keyDown, EventType::keyUp}) {
        SynthesizedEvent event = state.userEvent(type, state.pointerTopLeft, flags);
        event.keyCode = keyCode;
        event.unicodeString = text;
        state.deliver(event, std::nullopt);
    }
}

}  // namespace

// ---------------------------------------------------------------- the world

void VirtualDesktopControl::addDisplay(const VirtualDisplay& display)
{
    m_model.lock()->displays.push_back(display);
    postScreenParametersChanged();
}

void VirtualDesktopControl::setScreenOrder(const std::vector<DisplayId>& order)
{
    m_model.lock()->setScreenOrder(order);
    postScreenParametersChanged();
}

void VirtualDesktopControl::setMainScreen(std::optional<DisplayId> display)
{
    m_model.lock()->mainScreen = display;
    postScreenParametersChanged();
}

void VirtualDesktopControl::removeAllDisplays()
{
    {
        const auto state = m_model.lock();
        state->displays.clear();
        state->mainScreen.reset();
    }
    postScreenParametersChanged();
}

void VirtualDesktopControl::setAppearance(Appearance appearance)
{
    {
        const auto state = m_model.lock();
        if (state->appearance == appearance) {
            return;
        }
        state->appearance = appearance;
    }
    VirtualDesktopModel* model = &m_model;
    m_model.post([model] { model->notificationCenter().post(appearancenotification::didChangeEffectiveAppearance); });
}

Appearance VirtualDesktopControl::appearance() const
{
    return m_model.lock()->appearance;
}

void VirtualDesktopControl::postScreenParametersChanged()
{
    // Observers run a turn later on the owning thread, as the system's
    // notification reaches the application.
    VirtualDesktopModel* model = &m_model;
    m_model.post([model] { model->notificationCenter().post(displaynotification::didChangeScreenParameters); });
}

ProcessId VirtualDesktopControl::addApp(VirtualApp app)
{
    return m_model.lock()->addApp(std::move(app));
}

WindowId VirtualDesktopControl::addWindow(VirtualWindow window)
{
    return m_model.lock()->addWindow(std::move(window));
}

ElementKey VirtualDesktopControl::addElement(ElementKey parent, VirtualElement element)
{
    return m_model.lock()->addElement(parent, std::move(element));
}

void VirtualDesktopControl::removeElement(ElementKey key)
{
    m_model.lock()->removeElement(key);
}

void VirtualDesktopControl::closeWindow(WindowId window)
{
    m_model.lock()->closeWindow(window);
}

void VirtualDesktopControl::addInstalledApp(InstalledApp app)
{
    m_model.lock()->addInstalledApp(std::move(app));
}

void VirtualDesktopControl::addFile(const QString& path, bool isExecutable)
{
    m_model.lock()->addFile(path, isExecutable);
}

void VirtualDesktopControl::setHomeDirectory(const QString& path)
{
    m_model.lock()->setHomeDirectory(path);
}

void VirtualDesktopControl::setDefaultApplicationForScheme(const QString& scheme, const QString& bundleIdentifier)
{
    m_model.lock()->setDefaultApplicationForScheme(scheme, bundleIdentifier);
}

std::optional<const VirtualApp> VirtualDesktopControl::app(ProcessId pid) const
{
    return copyOf<VirtualApp>(m_model.lock()->app(pid));
}

std::optional<const VirtualApp> VirtualDesktopControl::appByBundleIdentifier(const QString& bundleIdentifier) const
{
    return copyOf<VirtualApp>(m_model.lock()->appByBundleIdentifier(bundleIdentifier));
}

std::optional<const VirtualApp> VirtualDesktopControl::selfApp() const
{
    return copyOf<VirtualApp>(m_model.lock()->selfApp());
}

std::optional<const VirtualWindow> VirtualDesktopControl::window(WindowId id) const
{
    return copyOf<VirtualWindow>(m_model.lock()->window(id));
}

std::optional<const VirtualElement> VirtualDesktopControl::element(ElementKey key) const
{
    return copyOf<VirtualElement>(m_model.lock()->element(key));
}

std::optional<const VirtualElement> VirtualDesktopControl::element(const AXElement& reference) const
{
    return copyOf<VirtualElement>(m_model.lock()->element(reference));
}

std::optional<const VirtualElement> VirtualDesktopControl::elementById(const QString& scenarioId) const
{
    return copyOf<VirtualElement>(m_model.lock()->elementById(scenarioId));
}

AXElement VirtualDesktopControl::reference(ElementKey key) const
{
    return m_model.lock()->reference(key);
}

std::vector<WindowId> VirtualDesktopControl::windowOrder() const
{
    return m_model.lock()->windowOrder();
}

std::vector<VirtualDisplay> VirtualDesktopControl::displaysInOrder() const
{
    return m_model.lock()->displays;
}

void VirtualDesktopControl::updateApp(ProcessId pid, const std::function<void(VirtualApp&)>& change)
{
    const auto state = m_model.lock();
    if (VirtualApp* target = state->app(pid))
        change(*target);
}

void VirtualDesktopControl::updateWindow(WindowId id, const std::function<void(VirtualWindow&)>& change)
{
    const auto state = m_model.lock();
    if (VirtualWindow* target = state->window(id))
        change(*target);
}

void VirtualDesktopControl::updateElement(ElementKey key, const std::function<void(VirtualElement&)>& change)
{
    const auto state = m_model.lock();
    if (VirtualElement* target = state->element(key))
        change(*target);
}

void VirtualDesktopControl::setFrontmostApp(ProcessId pid)
{
    m_model.lock()->activateApp(pid, true);
}

void VirtualDesktopControl::raiseWindow(WindowId window)
{
    m_model.lock()->raiseWindow(window);
}

void VirtualDesktopControl::orderWindowAbove(WindowId window, WindowId relativeTo)
{
    const auto state = m_model.lock();
    state->orderWindowAbove(window, relativeTo);
}

void VirtualDesktopControl::moveWindow(WindowId window, Rect boundsTopLeft)
{
    m_model.lock()->moveWindow(window, boundsTopLeft);
}

void VirtualDesktopControl::setWindowTitle(WindowId window, const QString& title)
{
    m_model.lock()->setWindowTitle(window, title);
}

void VirtualDesktopControl::setFocusedElement(ProcessId pid, ElementKey key)
{
    m_model.lock()->setFocusedElement(pid, key);
}

void VirtualDesktopControl::setElementValue(ElementKey key, const AXValue& value)
{
    m_model.lock()->setElementValue(key, value);
}

void VirtualDesktopControl::setActiveSpace(SpaceId space)
{
    m_model.lock()->activeSpace = space;
}

void VirtualDesktopControl::navigate(ProcessId browserPid, const QString& url)
{
    m_model.lock()->navigate(browserPid, url);
}

// ---------------------------------------------------------------- faults and grants

void VirtualDesktopControl::setAccessibilityTrusted(bool trusted)
{
    m_model.lock()->trusted = trusted;
}

void VirtualDesktopControl::setScreenRecordingGranted(bool granted)
{
    m_model.lock()->screenRecordingGranted = granted;
}

void VirtualDesktopControl::setScreenRecordingRequestAnswer(bool grants)
{
    m_model.lock()->screenRecordingRequestGrants = grants;
}

void VirtualDesktopControl::setMicrophoneAuthorization(MicrophoneAuthorization status)
{
    m_model.lock()->microphone = status;
}

void VirtualDesktopControl::setMicrophoneRequestAnswer(bool grants)
{
    m_model.lock()->microphoneRequestGrants = grants;
}

void VirtualDesktopControl::setSystemWideMessagingTimeout(double seconds)
{
    m_model.lock()->systemWideTimeoutSeconds = seconds;
}

void VirtualDesktopControl::setWindowServerFunctionAvailable(WindowServerFunction function, bool available)
{
    const auto state = m_model.lock();
    if (available)
        state->missingFunctions.erase(function);
    else
        state->missingFunctions.insert(function);
}

void VirtualDesktopControl::setWindowListUnavailable(bool unavailable)
{
    m_model.lock()->windowListUnavailable = unavailable;
}

void VirtualDesktopControl::failEventCreation(EventCreationKind kind, int count)
{
    const auto state = m_model.lock();
    if (count == 0)
        state->creationFailures.erase(kind);
    else
        state->creationFailures[kind] = count;
}

void VirtualDesktopControl::setEventsHaveRecord(bool hasRecord)
{
    m_model.lock()->eventsHaveRecord = hasRecord;
}

void VirtualDesktopControl::setAttributeError(ElementKey key, const QString& attribute, std::optional<AXError> error)
{
    updateElement(key, [&](VirtualElement& target) { setOrClearFault(target.attributeErrors, attribute, error); });
}

void VirtualDesktopControl::setActionError(ElementKey key, const QString& action, std::optional<AXError> error)
{
    updateElement(key, [&](VirtualElement& target) { setOrClearFault(target.actionErrors, action, error); });
}

void VirtualDesktopControl::setWriteBehaviour(ElementKey key, WriteBehaviour behaviour, AXError refusal)
{
    updateElement(key, [&](VirtualElement& target) {
        target.writeBehaviour = behaviour;
        target.refusedWriteError = refusal;
    });
}

void VirtualDesktopControl::setResponseDelay(ProcessId pid, double seconds)
{
    updateApp(pid, [&](VirtualApp& target) { target.responseDelaySeconds = seconds; });
}

void VirtualDesktopControl::setScrollBehaviour(ElementKey key, ScrollBehaviour behaviour)
{
    updateElement(key, [&](VirtualElement& target) { target.scrollBehaviour = behaviour; });
}

void VirtualDesktopControl::setCaptureFailure(std::optional<int> screenCaptureErrorCode)
{
    m_model.lock()->captureFailure = screenCaptureErrorCode;
}

// ---------------------------------------------------------------- sound

void VirtualDesktopControl::setProcessAudio(ProcessId pid, std::optional<VirtualProcessAudio> audio)
{
    m_model.lock()->setProcessAudio(pid, std::move(audio));
}

std::optional<VirtualProcessAudio::State> VirtualDesktopControl::processAudioState(ProcessId pid) const
{
    const auto state = m_model.lock();
    const auto found = state->audio.find(pid);
    if (found == state->audio.end())
        return std::nullopt;
    return found->second.stateAt(state->clock.now());
}

std::optional<const VirtualProcessAudio> VirtualDesktopControl::processAudio(ProcessId pid) const
{
    const auto state = m_model.lock();
    const auto found = state->audio.find(pid);
    if (found == state->audio.end())
        return std::nullopt;
    return found->second;
}

void VirtualDesktopControl::failScreenshots(const CaptureFault& fault, int count)
{
    const auto state = m_model.lock();
    state->captureFaults.insert(state->captureFaults.end(), static_cast<std::size_t>(std::max(count, 0)), fault);
}

void VirtualDesktopControl::failShareableContentRequests(const CaptureFault& fault, int count)
{
    const auto state = m_model.lock();
    state->shareableContentFaults.insert(state->shareableContentFaults.end(),
                                         static_cast<std::size_t>(std::max(count, 0)), fault);
}

void VirtualDesktopControl::delayShareableContent(Nanoseconds delay)
{
    const auto state = m_model.lock();
    state->shareableContentDelays.push_back(std::max(delay, Nanoseconds::zero()));
}

void VirtualDesktopControl::returnEmptyScreenshots(int count)
{
    m_model.lock()->emptyScreenshotsPending += std::max(count, 0);
}

void VirtualDesktopControl::setWindowShareable(WindowId window, bool shareable)
{
    updateWindow(window, [shareable](VirtualWindow& target) { target.isShareable = shareable; });
}

void VirtualDesktopControl::setSpacesAnswer(WindowId window, std::optional<PropertyValue> answer)
{
    updateWindow(window, [&answer](VirtualWindow& target) { target.spacesAnswer = std::move(answer); });
}

void VirtualDesktopControl::setWindowImage(WindowId window, std::optional<QSize> size)
{
    updateWindow(window, [size](VirtualWindow& target) { target.windowImageOverride = size; });
}

void VirtualDesktopControl::setAttributeReadError(ElementKey key, const QString& attribute,
                                                  std::optional<AXError> error)
{
    updateElement(key, [&](VirtualElement& target) { setOrClearFault(target.attributeReadErrors, attribute, error); });
}

void VirtualDesktopControl::setActivatesItself(ProcessId pid, bool onAction, bool onFocusWrite)
{
    updateApp(pid, [onAction, onFocusWrite](VirtualApp& target) {
        target.activatesOnAction = onAction;
        target.activatesOnFocusWrite = onFocusWrite;
    });
}

void VirtualDesktopControl::activateItselfAt(ProcessId pid, MonotonicTime time)
{
    VirtualDesktopModel* model = &m_model;
    m_model.postAt(time, [model, pid] { model->lock()->activateApp(pid, true); });
}

// ---------------------------------------------------------------- the user

void VirtualDesktopControl::userMovesPointer(Point locationTopLeft)
{
    movePointer(*m_model.lock(), locationTopLeft);
}

void VirtualDesktopControl::userClicks(Point locationTopLeft, MouseButton button, int clickCount)
{
    const auto state = m_model.lock();
    movePointer(*state, locationTopLeft);
    const EventType down = button == MouseButton::left ? EventType::leftMouseDown
        : button == MouseButton::right                 ? EventType::rightMouseDown
                                                       : EventType::otherMouseDown;
    const EventType up = button == MouseButton::left ? EventType::leftMouseUp
        : button == MouseButton::right               ? EventType::rightMouseUp
                                                     : EventType::otherMouseUp;
    for (int click = 1; click <= std::max(clickCount, 1); ++click) {
        for (EventType type : {down, up}) {
            SynthesizedEvent event = state->userEvent(type, locationTopLeft, state->heldModifiers);
            event.buttonNumber = static_cast<std::int64_t>(button);
            event.clickState = click;
            state->deliver(event, std::nullopt);
        }
    }
}

void VirtualDesktopControl::userPressesModifiers(EventFlags flags)
{
    const auto state = m_model.lock();
    // 0x100: the device-independent "non-coalesced" bit a Mac sets.
    const SynthesizedEvent event = state->userEvent(EventType::flagsChanged, state->pointerTopLeft, flags | 0x100);
    state->deliver(event, std::nullopt);
}

void VirtualDesktopControl::userPressesKey(std::uint16_t keyCode, EventFlags flags, const QString& text)
{
    pressKey(*m_model.lock(), keyCode, flags, text);
}

void VirtualDesktopControl::userTypes(const QString& text)
{
    const auto state = m_model.lock();
    for (QChar character : text) {
        const auto key = keyForCharacter(character);
        pressKey(*state, key ? key->first : 0, key && key->second ? eventflags::shift : 0, QString(character));
    }
}

void VirtualDesktopControl::userScrolls(Point locationTopLeft, std::int32_t verticalPixels,
                                        std::int32_t horizontalPixels)
{
    const auto state = m_model.lock();
    movePointer(*state, locationTopLeft);
    SynthesizedEvent event = state->userEvent(EventType::scrollWheel, locationTopLeft, 0);
    event.scrollUnit = ScrollUnit::pixel;
    event.scrollWheel1 = verticalPixels;
    event.scrollWheel2 = horizontalPixels;
    state->deliver(event, std::nullopt);
}

void VirtualDesktopControl::userHoldsKey(std::uint16_t keyCode, const QString& text)
{
    const auto state = m_model.lock();
    state->heldKeys[keyCode] = text;
    SynthesizedEvent event = state->userEvent(EventType::keyDown, state->pointerTopLeft, state->heldModifiers);
    event.keyCode = keyCode;
    event.unicodeString = text;
    state->deliver(event, std::nullopt);
}

void VirtualDesktopControl::userRepeatsKey(std::uint16_t keyCode, int repeats)
{
    const auto state = m_model.lock();
    const auto held = state->heldKeys.find(keyCode);
    if (held == state->heldKeys.end())
        return;
    const QString text = held->second;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        SynthesizedEvent event = state->userEvent(EventType::keyDown, state->pointerTopLeft, state->heldModifiers);
        event.keyCode = keyCode;
        event.unicodeString = text;
        event.setIntegerField(eventfield::keyboardEventAutorepeat, 1);
        state->deliver(event, std::nullopt);
    }
}

void VirtualDesktopControl::userReleasesKey(std::uint16_t keyCode)
{
    const auto state = m_model.lock();
    state->heldKeys.erase(keyCode);
    SynthesizedEvent event = state->userEvent(EventType::keyUp, state->pointerTopLeft, state->heldModifiers);
    event.keyCode = keyCode;
    state->deliver(event, std::nullopt);
}

void VirtualDesktopControl::userDrags(Point fromTopLeft, Point toTopLeft, MouseButton button, int steps)
{
    const auto state = m_model.lock();
    const bool right = button == MouseButton::right;
    movePointer(*state, fromTopLeft);
    const auto send = [&](EventType type, Point location) {
        SynthesizedEvent event = state->userEvent(type, location, state->heldModifiers);
        event.buttonNumber = static_cast<std::int64_t>(button);
        event.clickState = type == EventType::leftMouseDragged || type == EventType::rightMouseDragged ? 0 : 1;
        state->deliver(event, std::nullopt);
    };
    send(right ? EventType::rightMouseDown : EventType::leftMouseDown, fromTopLeft);
    const int count = std::max(steps, 1);
    for (int step = 1; step <= count; ++step) {
        const double share = double(step) / count;
        send(right ? EventType::rightMouseDragged : EventType::leftMouseDragged,
             Point{fromTopLeft.x + (toTopLeft.x - fromTopLeft.x) * share,
                   fromTopLeft.y + (toTopLeft.y - fromTopLeft.y) * share});
    }
    send(right ? EventType::rightMouseUp : EventType::leftMouseUp, toTopLeft);
}

void VirtualDesktopControl::userCopies(const QString& text)
{
    m_model.lock()->copyText(text);
}

void VirtualDesktopControl::disableTapsByTimeout()
{
    const auto state = m_model.lock();
    for (auto& [tap, entry] : state->taps) {
        if (!entry.enabled)
            continue;
        entry.enabled = false;
        SynthesizedEvent notice;
        notice.type = EventType::tapDisabledByTimeout;
        state->queueTapCallback(tap, notice.type, notice);
    }
}

// ---------------------------------------------------------------- what the application did

void VirtualDesktopControl::setKeepsActivityRecords(bool keep)
{
    const auto state = m_model.lock();
    state->keepsActivityRecords = keep;
    if (keep)
        return;
    state->postedEvents = {};
    state->openRecords = {};
    state->openURLCalls = {};
    state->windowServerCalls = {};
    state->attributeWrites = {};
    state->activations = {};
}

std::vector<PostedEvent> VirtualDesktopControl::postedEvents() const
{
    return m_model.lock()->postedEvents;
}

void VirtualDesktopControl::clearPostedEvents()
{
    m_model.lock()->postedEvents.clear();
}

std::vector<OpenRecord> VirtualDesktopControl::openRecords() const
{
    return m_model.lock()->openRecords;
}

std::vector<QUrl> VirtualDesktopControl::openedURLs() const
{
    return m_model.lock()->openURLCalls;
}

std::vector<QString> VirtualDesktopControl::windowServerCalls() const
{
    return m_model.lock()->windowServerCalls;
}

std::vector<AttributeWrite> VirtualDesktopControl::attributeWrites() const
{
    return m_model.lock()->attributeWrites;
}

void VirtualDesktopControl::clearAttributeWrites()
{
    m_model.lock()->attributeWrites.clear();
}

std::vector<ActivationRecord> VirtualDesktopControl::activations() const
{
    return m_model.lock()->activations;
}

std::vector<SignalRecord> VirtualDesktopControl::signalsSent() const
{
    const auto state = m_model.lock();
    return {state->signalsSent.begin(), state->signalsSent.end()};
}

std::vector<VirtualStatusItem> VirtualDesktopControl::statusItems() const
{
    const auto state = m_model.lock();
    std::vector<VirtualStatusItem> items;
    for (const auto& [id, item] : state->statusItems)
        items.push_back(item);
    return items;
}

std::vector<ObserverRegistrationRecord> VirtualDesktopControl::observerRegistrations() const
{
    const auto state = m_model.lock();
    std::vector<ObserverRegistrationRecord> records;
    for (const auto& registration : state->observerRegistrations) {
        records.push_back({registration.pid, registration.element, registration.notification});
    }
    return records;
}

// ---------------------------------------------------------------- content capture streams

void VirtualDesktopControl::failContentCaptureStarts(const CaptureFault& fault, int count)
{
    const auto state = m_model.lock();
    state->contentCaptureStartFaults.insert(state->contentCaptureStartFaults.end(),
                                            static_cast<std::size_t>(std::max(count, 0)), fault);
}

void VirtualDesktopControl::makeContentFramesIncomplete(int count)
{
    m_model.lock()->incompleteContentFramesPending += std::max(count, 0);
}

void VirtualDesktopControl::stopContentCaptures(const CaptureFault& fault)
{
    const auto state = m_model.lock();
    ++state->contentCaptureStopGeneration;
    state->contentCaptureStopFault = fault;
}

}  // namespace diruzu::platform::virtualdesktop
