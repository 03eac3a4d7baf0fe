#include "platform/virtual/VirtualAccessibilityService.h"

#include "platform/virtual/VirtualDesktopState.h"

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace diruzu::platform::virtualdesktop {

namespace {

const QString kValue = QStringLiteral("AXValue");

bool isPressRole(const QString& role)
{
    static const QStringList roles{
        QStringLiteral("AXButton"),      QStringLiteral("AXCheckBox"),    QStringLiteral("AXRadioButton"),
        QStringLiteral("AXMenuItem"),    QStringLiteral("AXMenuBarItem"), QStringLiteral("AXLink"),
        QStringLiteral("AXPopUpButton"), QStringLiteral("AXMenuButton"),  QStringLiteral("AXDisclosureTriangle"),
        QStringLiteral("AXTab")};
    return roles.contains(role);
}

bool isValueStepRole(const QString& role)
{
    return role == QLatin1String("AXSlider") || role == QLatin1String("AXIncrementor")
        || role == QLatin1String("AXStepper");
}

// An observer of one app. Its callback lives in the state, so queued
// notifications find it only while it is registered.
class Observer final : public AXObserver, public VirtualDesktopHandle {
public:
    Observer(VirtualDesktopModel& model, ProcessId pid) : m_model(&model), m_pid(pid) {}
    ~Observer() override
    {
        if (!m_model)
            return;
        // The callback goes after the lock is released: what it holds may
        // refer back to the desktop.
        AXObserver::Callback callback;
        const auto state = m_model->lock();
        state->handles.erase(this);
        if (auto found = state->observers.find(this); found != state->observers.end()) {
            callback = std::move(found->second);
            state->observers.erase(found);
        }
        auto& registrations = state->observerRegistrations;
        std::erase_if(registrations, [this](const VirtualDesktopState::ObserverRegistration& registration) {
            return registration.observer == this;
        });
    }

    AXError addNotification(const AXElement& element, const QString& notification) override
    {
        if (!m_model)
            return AXError::invalidUIElementObserver;
        const auto state = m_model->lock();
        if (!state->element(element))
            return AXError::invalidUIElement;
        for (const auto& registration : state->observerRegistrations) {
            if (registration.observer == this && registration.element == element.elementKey()
                && registration.notification == notification)
                return AXError::notificationAlreadyRegistered;
        }
        state->observerRegistrations.push_back({this, m_pid, element.elementKey(), notification});
        return AXError::success;
    }

    AXError removeNotification(const AXElement& element, const QString& notification) override
    {
        if (!m_model)
            return AXError::invalidUIElementObserver;
        const auto state = m_model->lock();
        auto& registrations = state->observerRegistrations;
        const auto before = registrations.size();
        registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                           [&](const VirtualDesktopState::ObserverRegistration& registration) {
                                               return registration.observer == this
                                                   && registration.element == element.elementKey()
                                                   && registration.notification == notification;
                                           }),
                            registrations.end());
        return registrations.size() == before ? AXError::notificationNotRegistered : AXError::success;
    }

    // The desktop is going: nothing is left to register with.
    void detachFromDesktop() override { m_model = nullptr; }

private:
    VirtualDesktopModel* m_model;
    ProcessId m_pid;
};

// Whether a call can reach the app behind a reference at all: trust, a
// valid element, and an app that has not quit.
std::optional<AXError> reachability(VirtualDesktopState& state, const AXElement& reference, ProcessId targetPid)
{
    if (!state.trusted)
        return AXError::apiDisabled;
    if (reference.isNull())
        return AXError::illegalArgument;
    if (!state.element(reference.elementKey()))
        return AXError::invalidUIElement;
    if (targetPid != 0 && !state.runningApp(targetPid))
        return AXError::invalidUIElement;
    return std::nullopt;
}

// Whether the app behind a reference answers, and when: a slow app costs its
// answer time, or the messaging timeout and a failure when it is slower than
// that. The caller waits without the desktop's lock, so a slow app holds up
// only its caller; once the lock is back, what the call is about is checked
// again (the app may have quit, the element gone), and the caller reads the
// state afresh for its answer.
std::optional<AXError> gate(VirtualDesktopModel::Locked& state, const AXElement& reference, ProcessId targetPid)
{
    if (auto refused = reachability(*state, reference, targetPid))
        return refused;
    const VirtualApp* target = targetPid ? state->runningApp(targetPid) : nullptr;
    if (!target || target->responseDelaySeconds <= 0)
        return std::nullopt;
    const double own = reference.reference()->messagingTimeoutSeconds;
    const double timeout = own > 0 ? own : state->systemWideTimeoutSeconds;
    const bool timesOut = target->responseDelaySeconds > timeout;
    const Nanoseconds wait = secondsToNanoseconds(timesOut ? timeout : target->responseDelaySeconds);
    Clock& clock = state->clock;
    state.releaseWhile([&clock, wait] { clock.blockingSleep(wait); });
    if (timesOut)
        return AXError::cannotComplete;
    return reachability(*state, reference, targetPid);
}

AXResult<AXValue> readSystemWideAttribute(VirtualDesktopState& state, const QString& attribute)
{
    using Result = AXResult<AXValue>;
    VirtualApp* front = state.frontApp();
    if (attribute == QLatin1String("AXRole"))
        return Result::success(QStringLiteral("AXSystemWide"));
    if (attribute == QLatin1String("AXFocusedApplication"))
        return front ? Result::success(state.reference(front->element)) : Result::failure(AXError::noValue);
    if (attribute == QLatin1String("AXFocusedUIElement")) {
        if (!front || !front->focusedElement)
            return Result::failure(AXError::noValue);
        return Result::success(state.reference(front->focusedElement));
    }
    return Result::failure(AXError::attributeUnsupported);
}

AXResult<AXValue> readAppAttribute(VirtualDesktopState& state, const VirtualApp& owner, const QString& attribute)
{
    using Result = AXResult<AXValue>;
    if (attribute == QLatin1String("AXFocusedUIElement")) {
        if (!owner.focusedElement)
            return Result::failure(AXError::noValue);
        return Result::success(state.reference(owner.focusedElement));
    }
    if (owner.windowsSilentToAccessibility) {
        if (attribute == QLatin1String("AXFocusedWindow") || attribute == QLatin1String("AXMainWindow"))
            return Result::failure(AXError::noValue);
        if (attribute == QLatin1String("AXWindows"))
            return Result::success(std::vector<AXElement>{});
    }
    if (attribute == QLatin1String("AXFocusedWindow") || attribute == QLatin1String("AXMainWindow")) {
        const WindowId wanted =
            attribute == QLatin1String("AXMainWindow") ? state.mainWindowOf(owner) : owner.focusedWindow;
        const VirtualWindow* focused = nullptr;
        if (auto found = state.windows.find(wanted); found != state.windows.end())
            focused = &found->second;
        if (!focused || !focused->element || !focused->isVisible)
            return Result::failure(AXError::noValue);
        return Result::success(state.reference(focused->element));
    }
    if (attribute == QLatin1String("AXWindows")) {
        std::vector<AXElement> windows;
        for (ElementKey key : state.windowsOfApp(owner.pid))
            windows.push_back(state.reference(key));
        return Result::success(std::move(windows));
    }
    if (attribute == QLatin1String("AXMenuBar"))
        return Result::success(state.reference(owner.menuBar));
    if (attribute == QLatin1String("AXFrontmost"))
        return Result::success(owner.pid == state.frontmostPid);
    if (attribute == QLatin1String("AXHidden"))
        return Result::success(owner.isHidden);
    if (attribute == QLatin1String("AXEnhancedUserInterface"))
        return Result::success(owner.enhancedUserInterface);
    if (attribute == QLatin1String("AXManualAccessibility"))
        return Result::success(owner.manualAccessibility);
    return Result::failure(AXError::attributeUnsupported);
}

AXResult<AXValue> readAttribute(VirtualDesktopState& state, const VirtualElement& target, const QString& attribute)
{
    using Result = AXResult<AXValue>;
    if (auto error = target.attributeErrors.find(attribute); error != target.attributeErrors.end())
        return Result::failure(error->second);
    if (auto error = target.attributeReadErrors.find(attribute); error != target.attributeReadErrors.end())
        return Result::failure(error->second);
    if (target.key == state.systemWideKey)
        return readSystemWideAttribute(state, attribute);
    const QString role = roleOf(target);
    VirtualApp* owner = state.app(target.pid);
    if (owner && owner->element == target.key) {
        auto appResult = readAppAttribute(state, *owner, attribute);
        if (appResult.error != AXError::attributeUnsupported)
            return appResult;
    }
    const VirtualWindow* ownWindow = nullptr;
    if (target.window) {
        if (auto found = state.windows.find(target.window); found != state.windows.end())
            ownWindow = &found->second;
    }

    if (attribute == QLatin1String("AXParent")) {
        if (!target.parent)
            return Result::failure(AXError::noValue);
        return Result::success(state.reference(target.parent));
    }
    // A closed menu that still lists its items shows none of them.
    if (attribute == QLatin1String("AXVisibleChildren") && target.listsNoVisibleChildren)
        return Result::success(std::vector<AXElement>{});
    if (attribute == QLatin1String("AXChildren") || attribute == QLatin1String("AXVisibleChildren")) {
        std::vector<AXElement> children;
        for (ElementKey child : target.children) {
            const VirtualElement& candidate = state.elements.at(child);
            if (candidate.isHidden)
                continue;
            if (candidate.window) {
                auto shown = state.windows.find(candidate.window);
                if (shown == state.windows.end() || !shown->second.isVisible)
                    continue;
                if (owner && owner->element == target.key && owner->windowsSilentToAccessibility)
                    continue;
            }
            children.push_back(state.reference(child));
        }
        return Result::success(std::move(children));
    }
    if (target.hasFrame) {
        const Rect frame = state.effectiveFrame(target);
        if (attribute == QLatin1String("AXPosition"))
            return Result::success(frame.origin);
        if (attribute == QLatin1String("AXSize"))
            return Result::success(frame.size);
        if (attribute == QLatin1String("AXFrame"))
            return Result::success(frame);
    }
    if (attribute == QLatin1String("AXWindow") || attribute == QLatin1String("AXTopLevelUIElement")) {
        const ElementKey windowKey = state.windowElementOf(target.key);
        if (!windowKey || windowKey == target.key)
            return Result::failure(windowKey ? AXError::noValue : AXError::attributeUnsupported);
        return Result::success(state.reference(windowKey));
    }
    if (attribute == QLatin1String("AXFocused")) {
        if (ownWindow)
            return Result::success(owner && owner->focusedWindow == ownWindow->id);
        return Result::success(owner && owner->focusedElement == target.key);
    }
    if (ownWindow) {
        if (attribute == QLatin1String("AXTitle"))
            return Result::success(ownWindow->title);
        if (attribute == QLatin1String("AXMinimized"))
            return Result::success(ownWindow->isMinimized);
        if (attribute == QLatin1String("AXMain"))
            return Result::success(owner && state.mainWindowOf(*owner) == ownWindow->id);
        if (attribute == QLatin1String("AXDefaultButton") || attribute == QLatin1String("AXCancelButton")) {
            const bool wantDefault = attribute == QLatin1String("AXDefaultButton");
            std::vector<ElementKey> pending(target.children.begin(), target.children.end());
            while (!pending.empty()) {
                const VirtualElement& candidate = state.elements.at(pending.front());
                pending.erase(pending.begin());
                if ((wantDefault && candidate.isDefaultButton) || (!wantDefault && candidate.isCancelButton))
                    return Result::success(state.reference(candidate.key));
                pending.insert(pending.end(), candidate.children.begin(), candidate.children.end());
            }
            return Result::failure(AXError::noValue);
        }
    }
    if (role == QLatin1String("AXScrollBar") && attribute == kValue) {
        const VirtualElement& area = state.elements.at(target.parent);
        const bool vertical = target.attributes.count(QStringLiteral("AXOrientation")) == 0
            || target.attributes.at(QStringLiteral("AXOrientation")).text() == QStringLiteral("AXVerticalOrientation");
        const double range = vertical ? area.contentSize.height - area.frameTopLeft.height()
                                      : area.contentSize.width - area.frameTopLeft.width();
        const double offset = vertical ? area.scrollOffset.y : area.scrollOffset.x;
        return Result::success(range > 0 ? offset / range : 0.0);
    }
    if (isScrollContainerRole(role)
        && (attribute == QLatin1String("AXVerticalScrollBar") || attribute == QLatin1String("AXHorizontalScrollBar"))) {
        const QString wanted = attribute == QLatin1String("AXVerticalScrollBar")
            ? QStringLiteral("AXVerticalOrientation")
            : QStringLiteral("AXHorizontalOrientation");
        for (ElementKey child : target.children) {
            const VirtualElement& candidate = state.elements.at(child);
            if (roleOf(candidate) != QLatin1String("AXScrollBar"))
                continue;
            auto orientation = candidate.attributes.find(QStringLiteral("AXOrientation"));
            const QString actual = orientation == candidate.attributes.end()
                ? QStringLiteral("AXVerticalOrientation")
                : orientation->second.text().value_or(QString());
            if (actual == wanted)
                return Result::success(state.reference(child));
        }
        return Result::failure(AXError::noValue);
    }
    if (isTextRole(role)) {
        const QString text =
            target.attributes.count(kValue) ? target.attributes.at(kValue).text().value_or(QString()) : QString();
        const AXTextRange selection = target.selectedRange;
        if (attribute == QLatin1String("AXSelectedTextRange"))
            return Result::success(selection);
        if (attribute == QLatin1String("AXSelectedText"))
            return Result::success(text.mid(selection.location, selection.length));
        if (attribute == QLatin1String("AXNumberOfCharacters"))
            return Result::success(static_cast<std::int64_t>(text.size()));
        if (attribute == QLatin1String("AXVisibleCharacterRange"))
            return Result::success(AXTextRange{0, text.size()});
        if (attribute == QLatin1String("AXSelectedTextRanges"))
            return Result::success(AXValueList{AXValue(selection)});
        // A password field shows bullets to accessibility clients, whether it
        // says so by its role or, as AppKit's do, by its subrole.
        const auto subrole = target.attributes.find(QStringLiteral("AXSubrole"));
        const bool secure = role == QLatin1String("AXSecureTextField")
            || (subrole != target.attributes.end()
                && subrole->second.text() == std::optional<QString>(QStringLiteral("AXSecureTextField")));
        if (attribute == kValue && secure)
            return Result::success(QString(text.size(), QChar(0x2022)));
    }
    if (attribute == QLatin1String("AXEnabled") && !target.attributes.count(attribute))
        return Result::success(true);
    if (owner && owner->browser.is_object() && attribute == QLatin1String("AXURL")
        && role == QLatin1String("AXWebArea")) {
        if (!owner->pageReportsURL)
            return Result::failure(AXError::attributeUnsupported);
        return Result::success(QUrl(owner->currentUrl));
    }
    if (owner && owner->browser.is_object() && role == QLatin1String("AXWebArea")
        && (attribute == QLatin1String("AXLoaded") || attribute == QLatin1String("AXLoadingProgress"))) {
        // The page loads evenly over its load time, on the desktop's clock.
        const double elapsed = std::chrono::duration<double>(state.clock.now() - owner->pageLoadStartedAt).count();
        const double progress =
            owner->pageLoadSeconds > 0 ? std::clamp(elapsed / owner->pageLoadSeconds, 0.0, 1.0) : 1.0;
        if (attribute == QLatin1String("AXLoaded"))
            return Result::success(progress >= 1.0);
        return Result::success(progress);
    }

    auto stored = target.attributes.find(attribute);
    if (stored == target.attributes.end())
        return Result::failure(AXError::attributeUnsupported);
    if (stored->second.isNone())
        return Result::failure(AXError::noValue);
    return Result::success(stored->second);
}

bool isSettable(const VirtualElement& target, const QString& attribute)
{
    if (target.extraSettable.contains(attribute))
        return true;
    const QString role = roleOf(target);
    if (role == QLatin1String("AXApplication"))
        return attribute == QLatin1String("AXFrontmost") || attribute == QLatin1String("AXHidden")
            || attribute == QLatin1String("AXEnhancedUserInterface")
            || attribute == QLatin1String("AXManualAccessibility");
    if (target.window)
        return attribute == QLatin1String("AXMinimized") || attribute == QLatin1String("AXMain")
            || attribute == QLatin1String("AXPosition") || attribute == QLatin1String("AXSize")
            || attribute == QLatin1String("AXFocused");
    if (isTextRole(role))
        return attribute == kValue || attribute == QLatin1String("AXSelectedTextRange")
            || attribute == QLatin1String("AXSelectedText") || attribute == QLatin1String("AXFocused");
    if (isValueStepRole(role) || role == QLatin1String("AXScrollBar"))
        return attribute == kValue || attribute == QLatin1String("AXFocused");
    if (isScrollContainerRole(role) || isPressRole(role))
        return attribute == QLatin1String("AXFocused");
    return false;
}

// A window's "AXFocused" (key) or "AXMain" written. Either one set to true
// makes the window its app's focused and main window, as before; set to
// false they part: a window that stops being main stays focused, and one that
// stops being focused stays main.
void writeWindowFocus(VirtualDesktopState& state, VirtualApp& owner, WindowId window, bool isMainAttribute, bool flag)
{
    if (flag) {
        state.focusWindow(owner.pid, window);
        owner.mainWindow.reset();
        if (owner.activatesOnFocusWrite)
            state.activateApp(owner.pid, true);
    } else if (isMainAttribute) {
        if (state.mainWindowOf(owner) == window)
            owner.mainWindow = WindowId(0);
    } else if (owner.focusedWindow == window) {
        if (!owner.mainWindow)
            owner.mainWindow = window;
        owner.focusedWindow = 0;
    }
}

AXError writeAttribute(VirtualDesktopState& state, VirtualElement& target, const QString& attribute,
                       const AXValue& value)
{
    if (auto error = target.attributeErrors.find(attribute); error != target.attributeErrors.end())
        return error->second;
    if (!isSettable(target, attribute))
        return AXError::attributeUnsupported;
    if (target.writeBehaviour == WriteBehaviour::refuse)
        return target.refusedWriteError;
    if (target.writeBehaviour == WriteBehaviour::ignore)
        return AXError::success;
    const QString role = roleOf(target);
    VirtualApp* owner = state.app(target.pid);

    if (role == QLatin1String("AXApplication") && owner) {
        const auto flag = value.boolValue();
        if (!flag)
            return AXError::illegalArgument;
        if (attribute == QLatin1String("AXFrontmost")) {
            if (*flag)
                state.activateApp(owner->pid, true);
            return AXError::success;
        }
        if (attribute == QLatin1String("AXHidden")) {
            owner->isHidden = *flag;
            return AXError::success;
        }
        if (attribute == QLatin1String("AXEnhancedUserInterface")) {
            if (owner->enhancedUserInterfaceResult != AXError::success)
                return owner->enhancedUserInterfaceResult;
            owner->enhancedUserInterface = *flag;
            return AXError::success;
        }
        if (attribute == QLatin1String("AXManualAccessibility")) {
            if (owner->manualAccessibilityResult != AXError::success)
                return owner->manualAccessibilityResult;
            owner->manualAccessibility = *flag;
            return AXError::success;
        }
    }
    if (target.window) {
        VirtualWindow* shown = state.window(target.window);
        if (!shown)
            return AXError::invalidUIElement;
        if (attribute == QLatin1String("AXMinimized")) {
            const auto flag = value.boolValue();
            if (!flag)
                return AXError::illegalArgument;
            shown->isMinimized = *flag;
            state.notifyElement(
                target.key, *flag ? QStringLiteral("AXWindowMiniaturized") : QStringLiteral("AXWindowDeminiaturized"));
            return AXError::success;
        }
        if (attribute == QLatin1String("AXMain") || attribute == QLatin1String("AXFocused")) {
            const auto flag = value.boolValue();
            if (!flag)
                return AXError::illegalArgument;
            if (owner)
                writeWindowFocus(state, *owner, shown->id, attribute == QLatin1String("AXMain"), *flag);
            return AXError::success;
        }
        if (attribute == QLatin1String("AXPosition")) {
            const auto point = value.point();
            if (!point)
                return AXError::illegalArgument;
            state.moveWindow(shown->id, Rect(*point, shown->boundsTopLeft.size));
            return AXError::success;
        }
        if (attribute == QLatin1String("AXSize")) {
            const auto size = value.size();
            if (!size)
                return AXError::illegalArgument;
            shown->boundsTopLeft.size = *size;
            target.frameTopLeft.size = *size;
            state.notifyElement(target.key, QStringLiteral("AXResized"));
            return AXError::success;
        }
    }
    if (attribute == QLatin1String("AXFocused")) {
        if (value.boolValue().value_or(false) && owner) {
            state.setFocusedElement(owner->pid, target.key);
            if (owner->activatesOnFocusWrite)
                state.activateApp(owner->pid, true);
        }
        return AXError::success;
    }
    if (isTextRole(role)) {
        QString text =
            target.attributes.count(kValue) ? target.attributes.at(kValue).text().value_or(QString()) : QString();
        if (attribute == kValue) {
            const auto newText = value.text();
            if (!newText)
                return AXError::illegalArgument;
            state.setElementValue(target.key, *newText);
            return AXError::success;
        }
        if (attribute == QLatin1String("AXSelectedTextRange")) {
            const auto range = value.range();
            if (!range || range->location < 0 || range->length < 0)
                return AXError::illegalArgument;
            const std::int64_t location = std::min<std::int64_t>(range->location, text.size());
            const std::int64_t length = std::min<std::int64_t>(range->length, text.size() - location);
            target.selectedRange = {location, length};
            state.notifyElement(target.key, QStringLiteral("AXSelectedTextChanged"));
            return AXError::success;
        }
        if (attribute == QLatin1String("AXSelectedText")) {
            const auto replacement = value.text();
            if (!replacement)
                return AXError::illegalArgument;
            state.insertText(target, *replacement);
            return AXError::success;
        }
    }
    if (attribute == kValue && role == QLatin1String("AXScrollBar")) {
        const auto fraction = value.number();
        if (!fraction)
            return AXError::illegalArgument;
        VirtualElement& area = state.elements.at(target.parent);
        const double range = area.contentSize.height - area.frameTopLeft.height();
        area.scrollOffset.y = std::clamp(*fraction, 0.0, 1.0) * std::max(range, 0.0);
        state.notifyElement(target.key, QStringLiteral("AXValueChanged"));
        return AXError::success;
    }
    if (attribute == kValue && isValueStepRole(role)) {
        const auto number = value.number();
        if (!number)
            return AXError::illegalArgument;
        const double minimum = target.attributes.count(QStringLiteral("AXMinValue"))
            ? target.attributes.at(QStringLiteral("AXMinValue")).number().value_or(-1e300)
            : -1e300;
        const double maximum = target.attributes.count(QStringLiteral("AXMaxValue"))
            ? target.attributes.at(QStringLiteral("AXMaxValue")).number().value_or(1e300)
            : 1e300;
        state.setElementValue(target.key, std::clamp(*number, minimum, maximum));
        return AXError::success;
    }
    target.attributes[attribute] = value;
    state.notifyElement(target.key,
                        attribute == kValue ? QStringLiteral("AXValueChanged") : QStringLiteral("AXAttributeChanged"));
    return AXError::success;
}

std::vector<ElementKey> searchPredicate(VirtualDesktopState& state, ElementKey root, const AXValue& parameter)
{
    QStringList keys;
    if (const AXValue* keyValue = parameter.member(QStringLiteral("AXSearchKey"))) {
        if (auto single = keyValue->text())
            keys << *single;
        if (const auto* list = keyValue->list()) {
            for (const AXValue& entry : *list)
                keys << entry.text().value_or(QString());
        }
    }
    QString searchText;
    if (const AXValue* textValue = parameter.member(QStringLiteral("AXSearchText")))
        searchText = textValue->text().value_or(QString());
    std::int64_t limit = -1;
    if (const AXValue* limitValue = parameter.member(QStringLiteral("AXResultsLimit")))
        limit = limitValue->integer().value_or(-1);
    bool visibleOnly = false;
    if (const AXValue* visibleValue = parameter.member(QStringLiteral("AXVisibleOnly")))
        visibleOnly = visibleValue->boolValue().value_or(false);
    bool immediateOnly = false;
    if (const AXValue* immediateValue = parameter.member(QStringLiteral("AXImmediateDescendantsOnly")))
        immediateOnly = immediateValue->boolValue().value_or(false);

    const auto matchesKey = [&](const VirtualElement& candidate) {
        if (keys.isEmpty() || keys.contains(QStringLiteral("AXAnyTypeSearchKey")))
            return true;
        const QString role = roleOf(candidate);
        for (const QString& key : keys) {
            if (key == QLatin1String("AXLinkSearchKey") && role == QLatin1String("AXLink"))
                return true;
            if (key == QLatin1String("AXTextFieldSearchKey") && isTextRole(role))
                return true;
            if (key == QLatin1String("AXButtonSearchKey") && role == QLatin1String("AXButton"))
                return true;
            if (key == QLatin1String("AXHeadingSearchKey") && role == QLatin1String("AXHeading"))
                return true;
            if (key == QLatin1String("AXControlSearchKey")
                && (isPressRole(role) || isTextRole(role) || isValueStepRole(role)) && role != QLatin1String("AXLink"))
                return true;
        }
        return false;
    };
    const auto matchesText = [&](const VirtualElement& candidate) {
        if (searchText.isEmpty())
            return true;
        for (const char* name : {"AXTitle", "AXDescription", "AXValue", "AXHelp"}) {
            auto found = candidate.attributes.find(QString::fromLatin1(name));
            if (found == candidate.attributes.end())
                continue;
            if (found->second.text().value_or(QString()).contains(searchText, Qt::CaseInsensitive))
                return true;
        }
        return false;
    };
    const VirtualWindow* holder = state.windowOfElement(root);
    const auto isVisible = [&](const VirtualElement& candidate) {
        if (candidate.isHidden)
            return false;
        if (!candidate.hasFrame || !holder)
            return true;
        return state.effectiveFrame(candidate).intersects(holder->boundsTopLeft);
    };

    std::vector<ElementKey> results;
    std::vector<std::pair<ElementKey, int>> pending;
    const auto& top = state.elements.at(root).children;
    for (auto it = top.rbegin(); it != top.rend(); ++it)
        pending.emplace_back(*it, 1);
    while (!pending.empty() && (limit < 0 || static_cast<std::int64_t>(results.size()) < limit)) {
        const auto [key, depth] = pending.back();
        pending.pop_back();
        const VirtualElement& candidate = state.elements.at(key);
        if (visibleOnly && !isVisible(candidate))
            continue;
        if (matchesKey(candidate) && matchesText(candidate))
            results.push_back(key);
        if (immediateOnly)
            continue;
        for (auto it = candidate.children.rbegin(); it != candidate.children.rend(); ++it)
            pending.emplace_back(*it, depth + 1);
    }
    return results;
}

QStringList actionNamesOf(const VirtualElement& target)
{
    QStringList names;
    const QString role = roleOf(target);
    if (isPressRole(role))
        names << QStringLiteral("AXPress");
    if (isValueStepRole(role))
        names << QStringLiteral("AXIncrement") << QStringLiteral("AXDecrement");
    if (target.window)
        names << QStringLiteral("AXRaise");
    if (isTextRole(role))
        names << QStringLiteral("AXConfirm") << QStringLiteral("AXShowMenu");
    else if (target.contextMenu.is_array() && !target.contextMenu.empty())
        names << QStringLiteral("AXShowMenu");
    for (const QString& extra : target.extraActions) {
        if (!names.contains(extra))
            names << extra;
    }
    return names;
}

}  // namespace

// ---------------------------------------------------------------- trust and references

bool VirtualAccessibilityService::isProcessTrusted()
{
    const auto state = m_model.lock();
    return state->trusted;
}

bool VirtualAccessibilityService::isProcessTrustedWithPrompt(bool prompt)
{
    const auto state = m_model.lock();
    if (prompt && !state->trusted)
        state->keepRecord(state->windowServerCalls, QStringLiteral("accessibility-prompt"));
    return state->trusted;
}

AXElement VirtualAccessibilityService::systemWideElement()
{
    const auto state = m_model.lock();
    return state->reference(state->systemWideKey);
}

AXElement VirtualAccessibilityService::applicationElement(ProcessId pid)
{
    const auto state = m_model.lock();
    if (VirtualApp* target = state->app(pid))
        return state->reference(target->element);
    // A process that is not an app still gets an element; every call on it fails.
    auto dangling = std::make_shared<AXElement::Reference>();
    dangling->identity = {std::numeric_limits<ElementKey>::max() - static_cast<ElementKey>(pid), pid};
    return AXElement(std::move(dangling));
}

AXError VirtualAccessibilityService::setMessagingTimeout(const AXElement& element, double timeoutSeconds)
{
    const auto state = m_model.lock();
    if (element.isNull() || timeoutSeconds < 0)
        return AXError::illegalArgument;
    if (element.elementKey() == state->systemWideKey)
        state->systemWideTimeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 6.0;
    else
        element.reference()->messagingTimeoutSeconds = timeoutSeconds;
    return AXError::success;
}

// ---------------------------------------------------------------- attributes

AXResult<AXValue> VirtualAccessibilityService::copyAttributeValue(const AXElement& reference, const QString& attribute)
{
    auto state = m_model.lock();
    const ProcessId targetPid = reference.elementKey() == state->systemWideKey ? state->frontmostPid : reference.pid();
    if (auto refused = gate(state, reference, targetPid))
        return AXResult<AXValue>::failure(*refused);
    return readAttribute(*state, *state->element(reference), attribute);
}

AXResult<AXValueList> VirtualAccessibilityService::copyMultipleAttributeValues(const AXElement& reference,
                                                                               const QStringList& attributes,
                                                                               AXCopyMultipleOptions options)
{
    auto state = m_model.lock();
    const ProcessId targetPid = reference.elementKey() == state->systemWideKey ? state->frontmostPid : reference.pid();
    // One request: the app answers once, so a slow app costs one delay.
    if (auto refused = gate(state, reference, targetPid))
        return AXResult<AXValueList>::failure(*refused);
    const VirtualElement& target = *state->element(reference);
    AXValueList values;
    for (const QString& attribute : attributes) {
        auto result = readAttribute(*state, target, attribute);
        if (!result.ok()) {
            if (options == AXCopyMultipleOptions::stopOnError)
                return AXResult<AXValueList>::failure(result.error);
            values.emplace_back(result.error);
        } else {
            values.push_back(std::move(result.value));
        }
    }
    return AXResult<AXValueList>::success(std::move(values));
}

AXResult<std::int64_t> VirtualAccessibilityService::attributeValueCount(const AXElement& reference,
                                                                        const QString& attribute)
{
    auto result = copyAttributeValue(reference, attribute);
    if (!result.ok())
        return AXResult<std::int64_t>::failure(result.error);
    if (auto elements = result.value.elements())
        return AXResult<std::int64_t>::success(static_cast<std::int64_t>(elements->size()));
    if (const auto* list = result.value.list())
        return AXResult<std::int64_t>::success(static_cast<std::int64_t>(list->size()));
    return AXResult<std::int64_t>::failure(AXError::illegalArgument);
}

AXResult<QStringList> VirtualAccessibilityService::copyAttributeNames(const AXElement& reference)
{
    auto state = m_model.lock();
    if (auto refused = gate(state, reference, reference.pid()))
        return AXResult<QStringList>::failure(*refused);
    const VirtualElement& target = *state->element(reference);
    QStringList names{QStringLiteral("AXRole"), QStringLiteral("AXParent"), QStringLiteral("AXChildren"),
                      QStringLiteral("AXEnabled"), QStringLiteral("AXFocused")};
    if (target.hasFrame)
        names << QStringLiteral("AXPosition") << QStringLiteral("AXSize") << QStringLiteral("AXFrame");
    if (isTextRole(roleOf(target)))
        names << QStringLiteral("AXSelectedText") << QStringLiteral("AXSelectedTextRange")
              << QStringLiteral("AXNumberOfCharacters");
    if (target.window)
        names << QStringLiteral("AXTitle") << QStringLiteral("AXMinimized") << QStringLiteral("AXMain");
    for (const auto& [name, value] : target.attributes) {
        if (!names.contains(name))
            names << name;
    }
    return AXResult<QStringList>::success(names);
}

AXResult<bool> VirtualAccessibilityService::isAttributeSettable(const AXElement& reference, const QString& attribute)
{
    auto state = m_model.lock();
    if (auto refused = gate(state, reference, reference.pid()))
        return AXResult<bool>::failure(*refused);
    return AXResult<bool>::success(isSettable(*state->element(reference), attribute));
}

AXError VirtualAccessibilityService::setAttributeValue(const AXElement& reference, const QString& attribute,
                                                       const AXValue& value)
{
    auto state = m_model.lock();
    if (auto refused = gate(state, reference, reference.pid()))
        return *refused;
    VirtualElement& target = *state->element(reference);
    const AXError result = writeAttribute(*state, target, attribute, value);
    state->keepRecord(state->attributeWrites,
                      AttributeWrite{target.pid, target.key, attribute, value, result, state->clock.now()});
    return result;
}

AXResult<QStringList> VirtualAccessibilityService::copyParameterizedAttributeNames(const AXElement& reference)
{
    auto state = m_model.lock();
    if (auto refused = gate(state, reference, reference.pid()))
        return AXResult<QStringList>::failure(*refused);
    QStringList names{QStringLiteral("AXUIElementsForSearchPredicate")};
    if (isTextRole(roleOf(*state->element(reference))))
        names << QStringLiteral("AXStringForRange") << QStringLiteral("AXBoundsForRange")
              << QStringLiteral("AXRangeForPosition");
    return AXResult<QStringList>::success(names);
}

AXResult<AXValue> VirtualAccessibilityService::copyParameterizedAttributeValue(const AXElement& reference,
                                                                               const QString& attribute,
                                                                               const AXValue& parameter)
{
    using Result = AXResult<AXValue>;
    auto state = m_model.lock();
    if (auto refused = gate(state, reference, reference.pid()))
        return Result::failure(*refused);
    VirtualElement& target = *state->element(reference);
    if (auto error = target.attributeErrors.find(attribute); error != target.attributeErrors.end())
        return Result::failure(error->second);
    if (attribute == QLatin1String("AXUIElementsForSearchPredicate")) {
        if (!parameter.dictionary())
            return Result::failure(AXError::illegalArgument);
        std::vector<AXElement> found;
        for (ElementKey key : searchPredicate(*state, target.key, parameter))
            found.push_back(state->reference(key));
        return Result::success(std::move(found));
    }
    if (!isTextRole(roleOf(target)))
        return Result::failure(AXError::parameterizedAttributeUnsupported);
    const QString text =
        target.attributes.count(kValue) ? target.attributes.at(kValue).text().value_or(QString()) : QString();
    if (attribute == QLatin1String("AXStringForRange") || attribute == QLatin1String("AXBoundsForRange")) {
        const auto range = parameter.range();
        if (!range || range->location < 0 || range->length < 0 || range->location + range->length > text.size())
            return Result::failure(AXError::illegalArgument);
        if (attribute == QLatin1String("AXStringForRange"))
            return Result::success(text.mid(range->location, range->length));
        return Result::success(state->textBoundsForRange(target, *range));
    }
    if (attribute == QLatin1String("AXRangeForPosition")) {
        const auto point = parameter.point();
        if (!point)
            return Result::failure(AXError::illegalArgument);
        const std::int64_t index = state->textIndexAt(target, *point, false);
        return Result::success(AXTextRange{index, index < text.size() ? 1 : 0});
    }
    return Result::failure(AXError::parameterizedAttributeUnsupported);
}

// ---------------------------------------------------------------- actions, hit testing, observers

AXResult<QStringList> VirtualAccessibilityService::copyActionNames(const AXElement& reference)
{
    auto state = m_model.lock();
    if (auto refused = gate(state, reference, reference.pid()))
        return AXResult<QStringList>::failure(*refused);
    return AXResult<QStringList>::success(actionNamesOf(*state->element(reference)));
}

namespace {

// What an action does once it has reached its app.
AXError performReachedAction(VirtualDesktopState& state, VirtualElement& target, const QString& action)
{
    if (auto error = target.actionErrors.find(action); error != target.actionErrors.end())
        return error->second;
    if (!actionNamesOf(target).contains(action))
        return AXError::actionUnsupported;
    if (action == QLatin1String("AXPress"))
        return state.press(target);
    if (action == QLatin1String("AXIncrement") || action == QLatin1String("AXDecrement")) {
        const double current = target.attributes[kValue].number().value_or(0);
        const double delta = action == QLatin1String("AXIncrement") ? target.step : -target.step;
        const AXError written = writeAttribute(state, target, kValue, current + delta);
        return written == AXError::attributeUnsupported ? AXError::success : written;
    }
    if (action == QLatin1String("AXRaise")) {
        if (VirtualWindow* shown = state.window(target.window)) {
            state.raiseWindow(shown->id);
            state.focusWindow(shown->pid, shown->id);
        }
        return AXError::success;
    }
    if (action == QLatin1String("AXConfirm")) {
        if (VirtualApp* owner = state.app(target.pid)) {
            if (!target.onReturn.empty())
                state.runReactions(owner->pid, target.onReturn);
            else
                state.pressDefaultButton(*owner, false);
        }
        return AXError::success;
    }
    if (action == QLatin1String("AXShowMenu") && state.contextMenuOwner(target.key) == target.key) {
        const Rect frame = state.effectiveFrame(target);
        state.openContextMenu(target.key, Point{frame.midX(), frame.midY()});
        return AXError::success;
    }
    // Other actions the scenario lists run the element's reactions.
    state.runReactions(target.pid, target.onPress);
    return AXError::success;
}

}  // namespace

AXError VirtualAccessibilityService::performAction(const AXElement& reference, const QString& action)
{
    auto state = m_model.lock();
    if (auto refused = gate(state, reference, reference.pid()))
        return *refused;
    const ProcessId pid = state->element(reference)->pid;
    const AXError result = performReachedAction(*state, *state->element(reference), action);
    // An app that comes forward by itself when an action reaches it.
    if (const VirtualApp* owner = state->runningApp(pid); owner && owner->activatesOnAction)
        state->activateApp(pid, true);
    return result;
}

AXResult<AXElement> VirtualAccessibilityService::copyElementAtPosition(const AXElement& reference, Point pointTopLeft)
{
    using Result = AXResult<AXElement>;
    auto state = m_model.lock();
    if (!std::isfinite(pointTopLeft.x) || !std::isfinite(pointTopLeft.y))
        return Result::failure(AXError::illegalArgument);
    const bool systemWide = reference.elementKey() == state->systemWideKey;
    std::optional<ProcessId> onlyPid;
    if (!systemWide) {
        const VirtualApp* owner = state->app(reference.pid());
        if (!owner || owner->element != reference.elementKey())
            return Result::failure(AXError::illegalArgument);
        onlyPid = owner->pid;
    }
    const ElementKey first = state->elementAt(pointTopLeft, onlyPid);
    const ProcessId answeringPid = first ? state->elements.at(first).pid : (onlyPid ? *onlyPid : 0);
    if (auto refused = gate(state, reference, answeringPid))
        return Result::failure(*refused);
    // What lies there once the app has answered.
    const ElementKey hit = state->elementAt(pointTopLeft, onlyPid);
    if (!hit)
        return Result::failure(AXError::noValue);
    return Result::success(state->reference(hit));
}

AXResult<ProcessId> VirtualAccessibilityService::pid(const AXElement& reference)
{
    const auto state = m_model.lock();
    if (reference.isNull())
        return AXResult<ProcessId>::failure(AXError::illegalArgument);
    if (reference.elementKey() == state->systemWideKey)
        return AXResult<ProcessId>::failure(AXError::illegalArgument);
    const VirtualElement* target = state->element(reference);
    if (!target)
        return AXResult<ProcessId>::failure(AXError::invalidUIElement);
    return AXResult<ProcessId>::success(target->pid);
}

AXResult<std::shared_ptr<AXObserver>> VirtualAccessibilityService::createObserver(ProcessId pid,
                                                                                  AXObserver::Callback callback)
{
    const auto state = m_model.lock();
    if (!state->trusted)
        return AXResult<std::shared_ptr<AXObserver>>::failure(AXError::apiDisabled);
    if (!state->app(pid) || !callback)
        return AXResult<std::shared_ptr<AXObserver>>::failure(AXError::illegalArgument);
    auto observer = std::make_shared<Observer>(m_model, pid);
    state->observers[observer.get()] = std::move(callback);
    state->handles.insert(observer.get());
    return AXResult<std::shared_ptr<AXObserver>>::success(std::move(observer));
}

AXResult<WindowId> VirtualAccessibilityService::windowNumber(const AXElement& reference)
{
    const auto state = m_model.lock();
    if (reference.isNull() || reference.elementKey() == state->systemWideKey)
        return AXResult<WindowId>::failure(AXError::illegalArgument);
    const VirtualElement* target = state->element(reference);
    if (!target)
        return AXResult<WindowId>::failure(AXError::invalidUIElement);
    // A window element knows its window; anything inside one answers with
    // the window it sits in; the app element and the menu bar have none.
    WindowId window = target->window;
    if (!window) {
        if (const ElementKey enclosing = state->windowElementOf(target->key)) {
            window = state->elements.at(enclosing).window;
        }
    }
    if (!window)
        return AXResult<WindowId>::failure(AXError::failure);
    return AXResult<WindowId>::success(window);
}

}  // namespace diruzu::platform::virtualdesktop
