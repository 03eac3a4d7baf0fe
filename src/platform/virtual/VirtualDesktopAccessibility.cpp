// The accessibility side of the virtual desktop: attribute reads and writes,
// actions, hit testing, the search query, timeouts and observers.

#include "platform/virtual/VirtualDesktop.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace diruzu::platform::virtualdesktop {

namespace {

const QString kValue = QStringLiteral("AXValue");

bool isTextRole(const QString& role)
{
    return role == QLatin1String("AXTextField") || role == QLatin1String("AXTextArea")
        || role == QLatin1String("AXSearchField") || role == QLatin1String("AXSecureTextField")
        || role == QLatin1String("AXComboBox");
}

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

bool isScrollContainerRole(const QString& role)
{
    return role == QLatin1String("AXScrollArea") || role == QLatin1String("AXWebArea");
}


}  // namespace

// ---------------------------------------------------------------- observers

class VirtualDesktop::Observer final : public AXObserver {
public:
    Observer(VirtualDesktop& desktop, ProcessId pid, Callback callback)
        : m_desktop(&desktop), m_pid(pid), m_callback(std::move(callback))
    {
        m_desktop->m_observers.insert(this);
    }
    ~Observer() override
    {
        if (!m_desktop)
            return;
        std::lock_guard lock(m_desktop->m_mutex);
        m_desktop->m_observers.erase(this);
        auto& registrations = m_desktop->m_observerRegistrations;
        registrations.erase(
            std::remove_if(registrations.begin(), registrations.end(),
                           [this](const ObserverRegistration& registration) { return registration.observer == this; }),
            registrations.end());
    }

    AXError addNotification(const AXElement& element, const QString& notification) override
    {
        if (!m_desktop)
            return AXError::invalidUIElementObserver;
        std::lock_guard lock(m_desktop->m_mutex);
        if (!m_desktop->element(element))
            return AXError::invalidUIElement;
        for (const auto& registration : m_desktop->m_observerRegistrations) {
            if (registration.observer == this && registration.element == element.elementKey()
                && registration.notification == notification)
                return AXError::notificationAlreadyRegistered;
        }
        m_desktop->m_observerRegistrations.push_back({this, m_pid, element.elementKey(), notification});
        return AXError::success;
    }

    AXError removeNotification(const AXElement& element, const QString& notification) override
    {
        if (!m_desktop)
            return AXError::invalidUIElementObserver;
        std::lock_guard lock(m_desktop->m_mutex);
        auto& registrations = m_desktop->m_observerRegistrations;
        const auto before = registrations.size();
        registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                           [&](const ObserverRegistration& registration) {
                                               return registration.observer == this
                                                   && registration.element == element.elementKey()
                                                   && registration.notification == notification;
                                           }),
                            registrations.end());
        return registrations.size() == before ? AXError::notificationNotRegistered : AXError::success;
    }

    const Callback& callback() const { return m_callback; }
    // The desktop is going: nothing is left to register with.
    void detach() { m_desktop = nullptr; }

private:
    VirtualDesktop* m_desktop;
    ProcessId m_pid;
    Callback m_callback;
};

void VirtualDesktop::detachObservers()
{
    for (Observer* observer : m_observers)
        observer->detach();
    m_observers.clear();
    m_observerRegistrations.clear();
}

AXResult<std::shared_ptr<AXObserver>> VirtualDesktop::createObserver(ProcessId pid, AXObserver::Callback callback)
{
    std::lock_guard lock(m_mutex);
    if (!m_trusted)
        return AXResult<std::shared_ptr<AXObserver>>::failure(AXError::apiDisabled);
    if (!app(pid) || !callback)
        return AXResult<std::shared_ptr<AXObserver>>::failure(AXError::illegalArgument);
    return AXResult<std::shared_ptr<AXObserver>>::success(std::make_shared<Observer>(*this, pid, std::move(callback)));
}

void VirtualDesktop::notifyElement(ElementKey key, const QString& notification)
{
    const VirtualElement* source = element(key);
    if (!source)
        return;
    const VirtualApp* owner = app(source->pid);
    for (const auto& registration : m_observerRegistrations) {
        if (registration.notification != notification || registration.pid != source->pid)
            continue;
        // Registered on the app element, an observer hears every element of the app.
        const bool matches = registration.element == key || (owner && registration.element == owner->element);
        if (!matches)
            continue;
        Observer* observer = registration.observer;
        const AXElement subject = reference(key);
        QPointer<QObject> context = m_callbackContext.get();
        QTimer::singleShot(0, m_callbackContext.get(), [this, context, observer, subject, notification] {
            if (!context)
                return;
            // The observer may have gone since the change.
            AXObserver::Callback callback;
            {
                std::lock_guard guard(m_mutex);
                const bool alive =
                    std::any_of(m_observerRegistrations.begin(), m_observerRegistrations.end(),
                                [observer](const ObserverRegistration& r) { return r.observer == observer; });
                if (!alive)
                    return;
                callback = observer->callback();
            }
            callback(subject, notification);
        });
    }
}

// ---------------------------------------------------------------- gatekeeping

std::optional<AXError> VirtualDesktop::gate(const AXElement& reference, ProcessId targetPid)
{
    if (!m_trusted)
        return AXError::apiDisabled;
    if (reference.isNull())
        return AXError::illegalArgument;
    if (!element(reference.elementKey()))
        return AXError::invalidUIElement;
    if (targetPid == 0)
        return std::nullopt;
    VirtualApp* target = runningApp(targetPid);
    if (!target)
        return AXError::invalidUIElement;
    if (target->responseDelaySeconds <= 0)
        return std::nullopt;
    const double own = reference.reference()->messagingTimeoutSeconds;
    const double timeout = own > 0 ? own : m_systemWideTimeoutSeconds;
    if (target->responseDelaySeconds > timeout) {
        m_clock.blockingSleep(secondsToNanoseconds(timeout));
        return AXError::cannotComplete;
    }
    m_clock.blockingSleep(secondsToNanoseconds(target->responseDelaySeconds));
    return std::nullopt;
}

bool VirtualDesktop::isProcessTrusted()
{
    std::lock_guard lock(m_mutex);
    return m_trusted;
}

bool VirtualDesktop::isProcessTrustedWithPrompt(bool prompt)
{
    std::lock_guard lock(m_mutex);
    if (prompt && !m_trusted)
        m_windowServerCalls.push_back(QStringLiteral("accessibility-prompt"));
    return m_trusted;
}

AXElement VirtualDesktop::systemWideElement()
{
    std::lock_guard lock(m_mutex);
    return reference(m_systemWideKey);
}

AXElement VirtualDesktop::applicationElement(ProcessId pid)
{
    std::lock_guard lock(m_mutex);
    if (VirtualApp* target = app(pid))
        return reference(target->element);
    // A process that is not an app still gets an element; every call on it fails.
    auto dangling = std::make_shared<AXElement::Reference>();
    dangling->identity = {std::numeric_limits<ElementKey>::max() - static_cast<ElementKey>(pid), pid};
    return AXElement(std::move(dangling));
}

AXError VirtualDesktop::setMessagingTimeout(const AXElement& element, double timeoutSeconds)
{
    std::lock_guard lock(m_mutex);
    if (element.isNull() || timeoutSeconds < 0)
        return AXError::illegalArgument;
    if (element.elementKey() == m_systemWideKey)
        m_systemWideTimeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 6.0;
    else
        element.reference()->messagingTimeoutSeconds = timeoutSeconds;
    return AXError::success;
}

// ---------------------------------------------------------------- reads

Rect VirtualDesktop::effectiveFrame(const VirtualElement& target) const
{
    Rect frame = target.frameTopLeft;
    const bool isScrollBar = roleOf(target) == QLatin1String("AXScrollBar");
    auto parent = m_elements.find(target.parent);
    bool first = true;
    while (parent != m_elements.end()) {
        const VirtualElement& ancestor = parent->second;
        if (isScrollContainerRole(roleOf(ancestor)) && !(first && isScrollBar))
            frame = frame.offsetBy(-ancestor.scrollOffset.x, -ancestor.scrollOffset.y);
        first = false;
        parent = m_elements.find(ancestor.parent);
    }
    return frame;
}

AXResult<AXValue> VirtualDesktop::readSystemWideAttribute(const QString& attribute)
{
    using Result = AXResult<AXValue>;
    VirtualApp* front = frontApp();
    if (attribute == QLatin1String("AXRole"))
        return Result::success(QStringLiteral("AXSystemWide"));
    if (attribute == QLatin1String("AXFocusedApplication"))
        return front ? Result::success(reference(front->element)) : Result::failure(AXError::noValue);
    if (attribute == QLatin1String("AXFocusedUIElement")) {
        if (!front || !front->focusedElement)
            return Result::failure(AXError::noValue);
        return Result::success(reference(front->focusedElement));
    }
    return Result::failure(AXError::attributeUnsupported);
}

AXResult<AXValue> VirtualDesktop::readAppAttribute(const VirtualApp& owner, const QString& attribute)
{
    using Result = AXResult<AXValue>;
    if (attribute == QLatin1String("AXFocusedUIElement")) {
        if (!owner.focusedElement)
            return Result::failure(AXError::noValue);
        return Result::success(reference(owner.focusedElement));
    }
    if (owner.windowsSilentToAccessibility) {
        if (attribute == QLatin1String("AXFocusedWindow") || attribute == QLatin1String("AXMainWindow"))
            return Result::failure(AXError::noValue);
        if (attribute == QLatin1String("AXWindows"))
            return Result::success(std::vector<AXElement>{});
    }
    if (attribute == QLatin1String("AXFocusedWindow") || attribute == QLatin1String("AXMainWindow")) {
        const VirtualWindow* focused = nullptr;
        if (auto found = m_windows.find(owner.focusedWindow); found != m_windows.end())
            focused = &found->second;
        if (!focused || !focused->element || !focused->isVisible)
            return Result::failure(AXError::noValue);
        return Result::success(reference(focused->element));
    }
    if (attribute == QLatin1String("AXWindows")) {
        std::vector<AXElement> windows;
        for (ElementKey key : windowsOfApp(owner.pid))
            windows.push_back(reference(key));
        return Result::success(std::move(windows));
    }
    if (attribute == QLatin1String("AXMenuBar"))
        return Result::success(reference(owner.menuBar));
    if (attribute == QLatin1String("AXFrontmost"))
        return Result::success(owner.pid == m_frontmostPid);
    if (attribute == QLatin1String("AXHidden"))
        return Result::success(owner.isHidden);
    if (attribute == QLatin1String("AXEnhancedUserInterface"))
        return Result::success(owner.enhancedUserInterface);
    if (attribute == QLatin1String("AXManualAccessibility"))
        return Result::success(owner.manualAccessibility);
    return Result::failure(AXError::attributeUnsupported);
}

AXResult<AXValue> VirtualDesktop::readAttribute(const VirtualElement& target, const QString& attribute)
{
    using Result = AXResult<AXValue>;
    if (auto error = target.attributeErrors.find(attribute); error != target.attributeErrors.end())
        return Result::failure(error->second);
    if (target.key == m_systemWideKey)
        return readSystemWideAttribute(attribute);
    const QString role = roleOf(target);
    VirtualApp* owner = app(target.pid);
    if (owner && owner->element == target.key) {
        auto appResult = readAppAttribute(*owner, attribute);
        if (appResult.error != AXError::attributeUnsupported)
            return appResult;
    }
    const VirtualWindow* ownWindow = nullptr;
    if (target.window) {
        if (auto found = m_windows.find(target.window); found != m_windows.end())
            ownWindow = &found->second;
    }

    if (attribute == QLatin1String("AXParent")) {
        if (!target.parent)
            return Result::failure(AXError::noValue);
        return Result::success(reference(target.parent));
    }
    if (attribute == QLatin1String("AXChildren") || attribute == QLatin1String("AXVisibleChildren")) {
        std::vector<AXElement> children;
        for (ElementKey child : target.children) {
            const VirtualElement& candidate = m_elements.at(child);
            if (candidate.isHidden)
                continue;
            if (candidate.window) {
                auto shown = m_windows.find(candidate.window);
                if (shown == m_windows.end() || !shown->second.isVisible)
                    continue;
                if (owner && owner->element == target.key && owner->windowsSilentToAccessibility)
                    continue;
            }
            children.push_back(reference(child));
        }
        return Result::success(std::move(children));
    }
    if (target.hasFrame) {
        const Rect frame = effectiveFrame(target);
        if (attribute == QLatin1String("AXPosition"))
            return Result::success(frame.origin);
        if (attribute == QLatin1String("AXSize"))
            return Result::success(frame.size);
        if (attribute == QLatin1String("AXFrame"))
            return Result::success(frame);
    }
    if (attribute == QLatin1String("AXWindow") || attribute == QLatin1String("AXTopLevelUIElement")) {
        const ElementKey windowKey = windowElementOf(target.key);
        if (!windowKey || windowKey == target.key)
            return Result::failure(windowKey ? AXError::noValue : AXError::attributeUnsupported);
        return Result::success(reference(windowKey));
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
            return Result::success(owner && owner->focusedWindow == ownWindow->id);
        if (attribute == QLatin1String("AXDefaultButton") || attribute == QLatin1String("AXCancelButton")) {
            const bool wantDefault = attribute == QLatin1String("AXDefaultButton");
            std::vector<ElementKey> pending(target.children.begin(), target.children.end());
            while (!pending.empty()) {
                const VirtualElement& candidate = m_elements.at(pending.front());
                pending.erase(pending.begin());
                if ((wantDefault && candidate.isDefaultButton) || (!wantDefault && candidate.isCancelButton))
                    return Result::success(reference(candidate.key));
                pending.insert(pending.end(), candidate.children.begin(), candidate.children.end());
            }
            return Result::failure(AXError::noValue);
        }
    }
    if (role == QLatin1String("AXScrollBar") && attribute == kValue) {
        const VirtualElement& area = m_elements.at(target.parent);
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
            const VirtualElement& candidate = m_elements.at(child);
            if (roleOf(candidate) != QLatin1String("AXScrollBar"))
                continue;
            auto orientation = candidate.attributes.find(QStringLiteral("AXOrientation"));
            const QString actual = orientation == candidate.attributes.end()
                ? QStringLiteral("AXVerticalOrientation")
                : orientation->second.text().value_or(QString());
            if (actual == wanted)
                return Result::success(reference(child));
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
        if (attribute == kValue && role == QLatin1String("AXSecureTextField"))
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
        const double elapsed = std::chrono::duration<double>(m_clock.now() - owner->pageLoadStartedAt).count();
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

AXResult<AXValue> VirtualDesktop::copyAttributeValue(const AXElement& reference, const QString& attribute)
{
    std::lock_guard lock(m_mutex);
    const ProcessId targetPid = reference.elementKey() == m_systemWideKey ? m_frontmostPid : reference.pid();
    if (auto refused = gate(reference, targetPid))
        return AXResult<AXValue>::failure(*refused);
    return readAttribute(*element(reference), attribute);
}

AXResult<AXValueList> VirtualDesktop::copyMultipleAttributeValues(const AXElement& reference,
                                                                  const QStringList& attributes,
                                                                  AXCopyMultipleOptions options)
{
    std::lock_guard lock(m_mutex);
    const ProcessId targetPid = reference.elementKey() == m_systemWideKey ? m_frontmostPid : reference.pid();
    // One request: the app answers once, so a slow app costs one delay.
    if (auto refused = gate(reference, targetPid))
        return AXResult<AXValueList>::failure(*refused);
    const VirtualElement& target = *element(reference);
    AXValueList values;
    for (const QString& attribute : attributes) {
        auto result = readAttribute(target, attribute);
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

AXResult<std::int64_t> VirtualDesktop::attributeValueCount(const AXElement& reference, const QString& attribute)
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

AXResult<QStringList> VirtualDesktop::copyAttributeNames(const AXElement& reference)
{
    std::lock_guard lock(m_mutex);
    if (auto refused = gate(reference, reference.pid()))
        return AXResult<QStringList>::failure(*refused);
    const VirtualElement& target = *element(reference);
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

bool VirtualDesktop::isSettable(const VirtualElement& target, const QString& attribute) const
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

AXResult<bool> VirtualDesktop::isAttributeSettable(const AXElement& reference, const QString& attribute)
{
    std::lock_guard lock(m_mutex);
    if (auto refused = gate(reference, reference.pid()))
        return AXResult<bool>::failure(*refused);
    return AXResult<bool>::success(isSettable(*element(reference), attribute));
}

// ---------------------------------------------------------------- writes

AXError VirtualDesktop::writeAttribute(VirtualElement& target, const QString& attribute, const AXValue& value)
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
    VirtualApp* owner = app(target.pid);

    if (role == QLatin1String("AXApplication") && owner) {
        const auto flag = value.boolValue();
        if (!flag)
            return AXError::illegalArgument;
        if (attribute == QLatin1String("AXFrontmost")) {
            if (*flag)
                activateApp(owner->pid, true);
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
        VirtualWindow* shown = window(target.window);
        if (!shown)
            return AXError::invalidUIElement;
        if (attribute == QLatin1String("AXMinimized")) {
            const auto flag = value.boolValue();
            if (!flag)
                return AXError::illegalArgument;
            shown->isMinimized = *flag;
            notifyElement(target.key,
                          *flag ? QStringLiteral("AXWindowMiniaturized") : QStringLiteral("AXWindowDeminiaturized"));
            return AXError::success;
        }
        if (attribute == QLatin1String("AXMain") || attribute == QLatin1String("AXFocused")) {
            if (value.boolValue().value_or(false))
                focusWindow(shown->pid, shown->id);
            return AXError::success;
        }
        if (attribute == QLatin1String("AXPosition")) {
            const auto point = value.point();
            if (!point)
                return AXError::illegalArgument;
            moveWindow(shown->id, Rect(*point, shown->boundsTopLeft.size));
            return AXError::success;
        }
        if (attribute == QLatin1String("AXSize")) {
            const auto size = value.size();
            if (!size)
                return AXError::illegalArgument;
            shown->boundsTopLeft.size = *size;
            target.frameTopLeft.size = *size;
            notifyElement(target.key, QStringLiteral("AXResized"));
            return AXError::success;
        }
    }
    if (attribute == QLatin1String("AXFocused")) {
        if (value.boolValue().value_or(false) && owner)
            setFocusedElement(owner->pid, target.key);
        return AXError::success;
    }
    if (isTextRole(role)) {
        QString text =
            target.attributes.count(kValue) ? target.attributes.at(kValue).text().value_or(QString()) : QString();
        if (attribute == kValue) {
            const auto newText = value.text();
            if (!newText)
                return AXError::illegalArgument;
            setElementValue(target.key, *newText);
            return AXError::success;
        }
        if (attribute == QLatin1String("AXSelectedTextRange")) {
            const auto range = value.range();
            if (!range || range->location < 0 || range->length < 0)
                return AXError::illegalArgument;
            const std::int64_t location = std::min<std::int64_t>(range->location, text.size());
            const std::int64_t length = std::min<std::int64_t>(range->length, text.size() - location);
            target.selectedRange = {location, length};
            notifyElement(target.key, QStringLiteral("AXSelectedTextChanged"));
            return AXError::success;
        }
        if (attribute == QLatin1String("AXSelectedText")) {
            const auto replacement = value.text();
            if (!replacement)
                return AXError::illegalArgument;
            insertText(target, *replacement);
            return AXError::success;
        }
    }
    if (attribute == kValue && role == QLatin1String("AXScrollBar")) {
        const auto fraction = value.number();
        if (!fraction)
            return AXError::illegalArgument;
        VirtualElement& area = m_elements.at(target.parent);
        const double range = area.contentSize.height - area.frameTopLeft.height();
        area.scrollOffset.y = std::clamp(*fraction, 0.0, 1.0) * std::max(range, 0.0);
        notifyElement(target.key, QStringLiteral("AXValueChanged"));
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
        setElementValue(target.key, std::clamp(*number, minimum, maximum));
        return AXError::success;
    }
    target.attributes[attribute] = value;
    notifyElement(target.key,
                  attribute == kValue ? QStringLiteral("AXValueChanged") : QStringLiteral("AXAttributeChanged"));
    return AXError::success;
}

AXError VirtualDesktop::setAttributeValue(const AXElement& reference, const QString& attribute, const AXValue& value)
{
    std::lock_guard lock(m_mutex);
    if (auto refused = gate(reference, reference.pid()))
        return *refused;
    return writeAttribute(*element(reference), attribute, value);
}

// ---------------------------------------------------------------- parameterised attributes

AXResult<QStringList> VirtualDesktop::copyParameterizedAttributeNames(const AXElement& reference)
{
    std::lock_guard lock(m_mutex);
    if (auto refused = gate(reference, reference.pid()))
        return AXResult<QStringList>::failure(*refused);
    QStringList names{QStringLiteral("AXUIElementsForSearchPredicate")};
    if (isTextRole(roleOf(*element(reference))))
        names << QStringLiteral("AXStringForRange") << QStringLiteral("AXBoundsForRange")
              << QStringLiteral("AXRangeForPosition");
    return AXResult<QStringList>::success(names);
}

std::vector<ElementKey> VirtualDesktop::searchPredicate(ElementKey root, const AXValue& parameter)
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
    const VirtualWindow* holder = windowOfElement(root);
    const auto isVisible = [&](const VirtualElement& candidate) {
        if (candidate.isHidden)
            return false;
        if (!candidate.hasFrame || !holder)
            return true;
        return effectiveFrame(candidate).intersects(holder->boundsTopLeft);
    };

    std::vector<ElementKey> results;
    std::vector<std::pair<ElementKey, int>> pending;
    for (auto it = m_elements.at(root).children.rbegin(); it != m_elements.at(root).children.rend(); ++it)
        pending.emplace_back(*it, 1);
    while (!pending.empty() && (limit < 0 || static_cast<std::int64_t>(results.size()) < limit)) {
        const auto [key, depth] = pending.back();
        pending.pop_back();
        const VirtualElement& candidate = m_elements.at(key);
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

AXResult<AXValue> VirtualDesktop::copyParameterizedAttributeValue(const AXElement& reference, const QString& attribute,
                                                                  const AXValue& parameter)
{
    using Result = AXResult<AXValue>;
    std::lock_guard lock(m_mutex);
    if (auto refused = gate(reference, reference.pid()))
        return Result::failure(*refused);
    VirtualElement& target = *element(reference);
    if (auto error = target.attributeErrors.find(attribute); error != target.attributeErrors.end())
        return Result::failure(error->second);
    if (attribute == QLatin1String("AXUIElementsForSearchPredicate")) {
        if (!parameter.dictionary())
            return Result::failure(AXError::illegalArgument);
        std::vector<AXElement> found;
        for (ElementKey key : searchPredicate(target.key, parameter))
            found.push_back(this->reference(key));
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
        return Result::success(textBoundsForRange(target, *range));
    }
    if (attribute == QLatin1String("AXRangeForPosition")) {
        const auto point = parameter.point();
        if (!point)
            return Result::failure(AXError::illegalArgument);
        const std::int64_t index = textIndexAt(target, *point, false);
        return Result::success(AXTextRange{index, index < text.size() ? 1 : 0});
    }
    return Result::failure(AXError::parameterizedAttributeUnsupported);
}

// ---------------------------------------------------------------- text geometry

namespace {

DesktopRenderer::FieldText fieldTextOf(const VirtualElement& field, const Rect& frameTopLeft)
{
    DesktopRenderer::FieldText text;
    text.frameInPoints = QRectF(frameTopLeft.minX(), frameTopLeft.minY(), frameTopLeft.width(), frameTopLeft.height());
    text.role = roleOf(field);
    text.subrole = textAttribute(field, QStringLiteral("AXSubrole"));
    const QString value = textAttribute(field, kValue);
    const bool secure =
        text.role == QLatin1String("AXSecureTextField") || text.subrole == QLatin1String("AXSecureTextField");
    // A secure field draws one bullet per unit, so offsets still match.
    text.shownText = secure ? QString(value.size(), QChar(0x2022)) : value;
    text.scrollOffsetYInPoints = field.scrollOffset.y;
    return text;
}

}  // namespace

Rect VirtualDesktop::textBoundsForRange(const VirtualElement& field, AXTextRange range) const
{
    const QRectF bounds = DesktopRenderer::fieldTextBoundsInPoints(
        fieldTextOf(field, effectiveFrame(field)), static_cast<int>(range.location), static_cast<int>(range.length));
    return Rect(bounds.x(), bounds.y(), bounds.width(), bounds.height());
}

std::int64_t VirtualDesktop::textIndexAt(const VirtualElement& field, Point pointTopLeft, bool caretPosition) const
{
    return DesktopRenderer::fieldTextIndexAtPoint(fieldTextOf(field, effectiveFrame(field)),
                                                  QPointF(pointTopLeft.x, pointTopLeft.y), caretPosition);
}

// ---------------------------------------------------------------- actions

QStringList VirtualDesktop::actionNamesOf(const VirtualElement& target) const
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

AXResult<QStringList> VirtualDesktop::copyActionNames(const AXElement& reference)
{
    std::lock_guard lock(m_mutex);
    if (auto refused = gate(reference, reference.pid()))
        return AXResult<QStringList>::failure(*refused);
    return AXResult<QStringList>::success(actionNamesOf(*element(reference)));
}

AXError VirtualDesktop::press(VirtualElement& target)
{
    const auto enabled = target.attributes.find(QStringLiteral("AXEnabled"));
    if (enabled != target.attributes.end() && enabled->second.boolValue() == false)
        return AXError::cannotComplete;
    const QString role = roleOf(target);
    const ElementKey key = target.key;
    const ProcessId pid = target.pid;
    if (role == QLatin1String("AXCheckBox")) {
        const double current = target.attributes[kValue].number().value_or(0);
        setElementValue(key, static_cast<std::int64_t>(current != 0 ? 0 : 1));
    } else if (role == QLatin1String("AXRadioButton")) {
        if (VirtualElement* parent = element(target.parent)) {
            for (ElementKey sibling : parent->children) {
                VirtualElement& other = m_elements.at(sibling);
                if (roleOf(other) == QLatin1String("AXRadioButton") && sibling != key)
                    other.attributes[kValue] = std::int64_t(0);
            }
        }
        setElementValue(key, std::int64_t(1));
    }
    // Count presses so tests and reactions can see them.
    VirtualElement& pressed = m_elements.at(key);
    const auto count = pressed.attributes[QStringLiteral("DZPressCount")].integer().value_or(0);
    pressed.attributes[QStringLiteral("DZPressCount")] = count + 1;
    const json::Json reactions = pressed.onPress;
    notifyElement(key, QStringLiteral("AXPressed"));
    // A chosen menu item closes its menu before its command runs.
    if (isInOpenContextMenu(key))
        closeContextMenu();
    runReactions(pid, reactions);
    return AXError::success;
}

AXError VirtualDesktop::performAction(const AXElement& reference, const QString& action)
{
    std::lock_guard lock(m_mutex);
    if (auto refused = gate(reference, reference.pid()))
        return *refused;
    VirtualElement& target = *element(reference);
    if (auto error = target.actionErrors.find(action); error != target.actionErrors.end())
        return error->second;
    if (!actionNamesOf(target).contains(action))
        return AXError::actionUnsupported;
    if (action == QLatin1String("AXPress"))
        return press(target);
    if (action == QLatin1String("AXIncrement") || action == QLatin1String("AXDecrement")) {
        const double current = target.attributes[kValue].number().value_or(0);
        const double delta = action == QLatin1String("AXIncrement") ? target.step : -target.step;
        const AXError written = writeAttribute(target, kValue, current + delta);
        return written == AXError::attributeUnsupported ? AXError::success : written;
    }
    if (action == QLatin1String("AXRaise")) {
        if (VirtualWindow* shown = window(target.window)) {
            raiseWindow(shown->id);
            focusWindow(shown->pid, shown->id);
        }
        return AXError::success;
    }
    if (action == QLatin1String("AXConfirm")) {
        if (VirtualApp* owner = app(target.pid)) {
            if (!target.onReturn.empty())
                runReactions(owner->pid, target.onReturn);
            else
                pressDefaultButton(*owner, false);
        }
        return AXError::success;
    }
    if (action == QLatin1String("AXShowMenu") && contextMenuOwner(target.key) == target.key) {
        const Rect frame = effectiveFrame(target);
        openContextMenu(target.key, Point{frame.midX(), frame.midY()});
        return AXError::success;
    }
    // Other actions the scenario lists run the element's reactions.
    runReactions(target.pid, target.onPress);
    return AXError::success;
}

// ---------------------------------------------------------------- hit testing

WindowId VirtualDesktop::windowAt(Point pointTopLeft, std::optional<ProcessId> onlyPid) const
{
    for (WindowId id : windowOrder()) {
        const VirtualWindow& candidate = m_windows.at(id);
        if (onlyPid && candidate.pid != *onlyPid)
            continue;
        if (!isWindowOnScreen(candidate) || candidate.ignoresMouseEvents || candidate.alpha <= 0
            || candidate.isDesktopElement)
            continue;
        if (candidate.boundsTopLeft.contains(pointTopLeft))
            return id;
    }
    return 0;
}

ElementKey VirtualDesktop::deepestElementAt(ElementKey root, Point pointTopLeft) const
{
    ElementKey current = root;
    for (;;) {
        const VirtualElement& node = m_elements.at(current);
        ElementKey next = 0;
        for (auto it = node.children.rbegin(); it != node.children.rend() && !next; ++it) {
            const VirtualElement& child = m_elements.at(*it);
            if (child.isHidden || child.window)
                continue;
            if (child.hasFrame) {
                if (effectiveFrame(child).contains(pointTopLeft))
                    next = *it;
            } else if (ElementKey inner = deepestElementAt(*it, pointTopLeft); inner != *it) {
                return inner;
            }
        }
        if (!next)
            return current;
        current = next;
    }
}

ElementKey VirtualDesktop::menuBarItemAt(Point pointTopLeft) const
{
    const VirtualDisplay* primary = primaryDisplay();
    if (!primary || pointTopLeft.y < 0 || pointTopLeft.y >= 24 || pointTopLeft.x < 0
        || pointTopLeft.x >= primary->frameBottomLeft.width())
        return 0;
    auto front = m_apps.find(m_frontmostPid);
    if (front == m_apps.end() || !front->second.menuBar)
        return 0;
    return deepestElementAt(front->second.menuBar, pointTopLeft);
}

ElementKey VirtualDesktop::elementAt(Point pointTopLeft, std::optional<ProcessId> onlyPid) const
{
    // Windows above the menu bar (status items, overlays) come first.
    const WindowId id = windowAt(pointTopLeft, onlyPid);
    if (id && m_windows.at(id).layer > 24)
        return m_windows.at(id).element ? deepestElementAt(m_windows.at(id).element, pointTopLeft) : 0;
    if (!onlyPid || *onlyPid == m_frontmostPid) {
        if (ElementKey item = menuBarItemAt(pointTopLeft))
            return item;
    }
    if (!id || !m_windows.at(id).element)
        return 0;
    return deepestElementAt(m_windows.at(id).element, pointTopLeft);
}

AXResult<AXElement> VirtualDesktop::copyElementAtPosition(const AXElement& reference, Point pointTopLeft)
{
    using Result = AXResult<AXElement>;
    std::lock_guard lock(m_mutex);
    if (!std::isfinite(pointTopLeft.x) || !std::isfinite(pointTopLeft.y))
        return Result::failure(AXError::illegalArgument);
    const bool systemWide = reference.elementKey() == m_systemWideKey;
    std::optional<ProcessId> onlyPid;
    if (!systemWide) {
        const VirtualApp* owner = app(reference.pid());
        if (!owner || owner->element != reference.elementKey())
            return Result::failure(AXError::illegalArgument);
        onlyPid = owner->pid;
    }
    const ElementKey hit = elementAt(pointTopLeft, onlyPid);
    const ProcessId answeringPid = hit ? m_elements.at(hit).pid : (onlyPid ? *onlyPid : 0);
    if (auto refused = gate(reference, answeringPid))
        return Result::failure(*refused);
    if (!hit)
        return Result::failure(AXError::noValue);
    return Result::success(this->reference(hit));
}

AXResult<ProcessId> VirtualDesktop::pid(const AXElement& reference)
{
    std::lock_guard lock(m_mutex);
    if (reference.isNull())
        return AXResult<ProcessId>::failure(AXError::illegalArgument);
    if (reference.elementKey() == m_systemWideKey)
        return AXResult<ProcessId>::failure(AXError::illegalArgument);
    const VirtualElement* target = element(reference);
    if (!target)
        return AXResult<ProcessId>::failure(AXError::invalidUIElement);
    return AXResult<ProcessId>::success(target->pid);
}

}  // namespace diruzu::platform::virtualdesktop
