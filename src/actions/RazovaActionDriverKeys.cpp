// Key presses, keyboard shortcuts and their routes, plain Quartz keys, and
// the armed replacement ranges a Delete or a write selects first.

#include "actions/ActionExecutorError.h"
#include "actions/RazovaActionDriver.h"
#include "core/Console.h"
#include "core/Text.h"
#include "groundingrules/ChromiumBundleIdentifierPrefixes.h"
#include "platform/SettingsStore.h"
#include "RazovaDriverCore/AXInput.h"
#include "RazovaDriverCore/KeyboardInput.h"

namespace diruzu {

namespace {

const QString kSelectedTextRange = QStringLiteral("AXSelectedTextRange");

using text::quoted;

QString describeKeyEvent(VirtualKeyCode keyCode, bool keyDown)
{
    return QStringLiteral("%1 of key code %2")
        .arg(keyDown ? QStringLiteral("key-down") : QStringLiteral("key-up"))
        .arg(keyCode);
}

}  // namespace

void RazovaActionDriver::requireTrusted()
{
    AXInput(m_environment.driver).requireTrusted();
}

// --- key press ----------------------------------------------------------------

Task<void> RazovaActionDriver::pressKey(QString key, TargetApplication targetApp)
{
    requireTrusted();
    if (const auto parsed = InputDeliveryRules::parseKeyboardShortcut(key); parsed && parsed->size() >= 2) {
        co_await pressKeyboardShortcut(key, targetApp);
        co_return;
    }
    const RunningApplication app = resolveTargetApplication(targetApp);
    co_await focusTargetWindow(app);

    const ProcessId pid = app.pid;
    const QString canonicalKey = InputDeliveryRules::canonicalKeyToken(key);
    if (canonicalKey == QLatin1String("delete") && m_pendingRanges.isArmed(pid)) {
        const AXElement focused = AXInput(m_environment.driver).focusedElement(pid);
        applyPendingTextReplacementRange(pid, focused);
    }

    try {
        releaseOwnKeyWindow();
        KeyboardInput(m_environment.driver).press(canonicalKey, {}, pid, true);
        console::writeLine(QStringLiteral("[ActionExecutor] RAZOVA pressed key ") + quoted(key)
                           + QStringLiteral(" on pid=") + QString::number(pid));
    } catch (const std::exception& driverError) {
        const QString after = QStringLiteral(" on pid=") + QString::number(pid)
            + QStringLiteral(" after RAZOVA failed: ") + localizedDescription(driverError);
        if (failedAfterKeyDown(driverError)) {
            // The key already went in: pressing it again would enter it twice.
            // Only the release is missing, so the key does not stay held.
            const auto driverKeyCode = KeyboardInput::keyCode(canonicalKey);
            postKeyEvents({{driverKeyCode ? *driverKeyCode : quartzKeyCode(canonicalKey), false, 0}});
            console::writeLine(QStringLiteral("[ActionExecutor] Quartz fallback released key ") + quoted(key) + after);
            postActionExecuted();
            co_return;
        }
        const VirtualKeyCode keyCode = quartzKeyCode(canonicalKey);
        postPlainKey(keyCode);
        console::writeLine(QStringLiteral("[ActionExecutor] Quartz fallback pressed key ") + quoted(key) + after);
    }
    postActionExecuted();
}

bool RazovaActionDriver::failedAfterKeyDown(const std::exception& driverError)
{
    const auto* keyboardError = dynamic_cast<const KeyboardError*>(&driverError);
    return keyboardError && keyboardError->kind() == KeyboardError::Kind::eventCreationFailed
        && keyboardError->isAfterDeliveredKeyDown();
}

// --- keyboard shortcuts -------------------------------------------------------------

Task<void> RazovaActionDriver::pressKeyboardShortcut(QString shortcut, TargetApplication targetApp)
{
    requireTrusted();
    const RunningApplication app = resolveTargetApplication(targetApp);
    co_await focusTargetWindow(app);
    const ProcessId pid = app.pid;
    const auto tokens = InputDeliveryRules::parseKeyboardShortcut(shortcut);
    if (!tokens) {
        throw ActionExecutorError::unparseableKeyboardShortcut(shortcut);
    }
    const auto route = sendShortcut(*tokens, app);
    console::writeLine(QStringLiteral("[ActionExecutor] pressed shortcut ") + quoted(shortcut) + QStringLiteral(" as ")
                       + tokens->join(QLatin1Char('+')) + QStringLiteral(" on pid=") + QString::number(pid)
                       + QStringLiteral(" (") + InputDeliveryRules::word(route) + QStringLiteral(" route)"));
    postActionExecuted();
}

InputDeliveryRules::ShortcutRoute RazovaActionDriver::sendShortcut(const QStringList& tokens,
                                                                   const RunningApplication& app)
{
    using InputDeliveryRules::ShortcutRoute;
    const bool chromium = isChromiumBrowser(app);
    std::optional<QString> overrideText;
    if (m_environment.settings) {
        if (auto stored = m_environment.settings->value(kShortcutRouteOverrideSettingKey)) {
            overrideText = stored->toString();
        }
    }
    const ShortcutRoute route = InputDeliveryRules::shortcutRoute(chromium, overrideText);
    if (route == ShortcutRoute::hardware) {
        sendShortcutWithHardwareKeyboard(tokens);
        return ShortcutRoute::hardware;
    }
    try {
        releaseOwnKeyWindow();
        KeyboardInput(m_environment.driver).hotkey(tokens, app.pid, route == ShortcutRoute::renderer);
        return route;
    } catch (const std::exception& driverError) {
        if (failedAfterKeyDown(driverError) && !tokens.isEmpty()) {
            // The combination already went in: sending it again on the
            // hardware path would run it twice (⌘W closing two windows).
            // Only the release is missing, so the key does not stay held.
            const auto driverKeyCode = KeyboardInput::keyCode(tokens.last());
            postKeyEvents({{driverKeyCode ? *driverKeyCode : quartzKeyCode(tokens.last()), false, 0}});
            console::writeLine(QStringLiteral("[ActionExecutor] driver sent ") + tokens.join(QLatin1Char('+'))
                               + QStringLiteral(" but could not release it (") + describeError(driverError)
                               + QStringLiteral(") — released the key on the hardware keyboard path"));
            return route;
        }
        console::writeLine(QStringLiteral("[ActionExecutor] driver could not send ") + tokens.join(QLatin1Char('+'))
                           + QStringLiteral(" (") + describeError(driverError)
                           + QStringLiteral(") — using the hardware keyboard path"));
    }
    sendShortcutWithHardwareKeyboard(tokens);
    return ShortcutRoute::hardware;
}

void RazovaActionDriver::sendShortcutWithHardwareKeyboard(const QStringList& tokens)
{
    if (tokens.isEmpty()) {
        throw ActionExecutorError::unparseableKeyboardShortcut(QString());
    }
    std::vector<QuartzKeyCodes::QuartzModifierKey> modifiers;
    for (qsizetype index = 0; index + 1 < tokens.size(); ++index) {
        const auto modifier = QuartzKeyCodes::hardwareModifier(tokens.at(index));
        if (!modifier) {
            throw ActionExecutorError::unparseableKeyboardShortcut(tokens.at(index));
        }
        modifiers.push_back(*modifier);
    }
    const VirtualKeyCode keyCode = quartzKeyCode(tokens.last());
    QuartzEventFlags flags = 0;
    for (const auto& modifier : modifiers) {
        flags |= modifier.flag;
    }

    std::vector<KeyEvent> events;
    for (const auto& modifier : modifiers) {
        events.push_back({modifier.keyCode, true, flags});
    }
    events.push_back({keyCode, true, flags});
    events.push_back({keyCode, false, flags});
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        events.push_back({it->keyCode, false, 0});
    }
    postKeyEvents(events);
}

void RazovaActionDriver::postPlainKey(VirtualKeyCode keyCode)
{
    postKeyEvents({{keyCode, true, 0}, {keyCode, false, 0}});
}

void RazovaActionDriver::postKeyEvents(const std::vector<KeyEvent>& events)
{
    releaseOwnKeyWindow();
    auto& poster = m_environment.driver.eventPoster();
    std::optional<QString> lostEvent;
    for (const auto& keyEvent : events) {
        if (lostEvent && keyEvent.keyDown) {
            // The combination is already incomplete: press nothing more, but
            // release everything so no key or modifier stays held.
            continue;
        }
        auto event = poster.createKeyboardEvent(EventOrigin::hidSystemState, keyEvent.keyCode, keyEvent.keyDown);
        if (!event) {
            if (!lostEvent) {
                lostEvent = describeKeyEvent(keyEvent.keyCode, keyEvent.keyDown);
            }
            continue;
        }
        event->flags = keyEvent.flags;
        poster.postToHIDEventTap(*event);
    }
    if (lostEvent) {
        throw ActionExecutorError::inputEventNotDelivered(*lostEvent);
    }
}

bool RazovaActionDriver::isChromiumBrowser(const RunningApplication& app)
{
    if (app.bundleIdentifier && hasChromiumBundleIdentifierPrefix(*app.bundleIdentifier)) {
        return true;
    }
    if (!app.bundlePath || app.bundlePath->isEmpty()) {
        return false;
    }
    const QString& path = *app.bundlePath;
    if (auto cached = m_chromiumFrameworkCache.find(path); cached != m_chromiumFrameworkCache.end()) {
        return cached->second;
    }
    auto& workspace = m_environment.driver.workspace();
    const QString frameworks = path + QStringLiteral("/Contents/Frameworks/");
    const bool answer = workspace.fileExists(frameworks + QStringLiteral("Electron Framework.framework"))
        || workspace.fileExists(frameworks + QStringLiteral("Chromium Embedded Framework.framework"));
    m_chromiumFrameworkCache.emplace(path, answer);
    return answer;
}

// --- armed replacement ranges -------------------------------------------------------

void RazovaActionDriver::applyPendingTextReplacementRange(ProcessId processIdentifier, const AXElement& focusedElement)
{
    const auto range = m_pendingRanges.range(processIdentifier);
    if (!range) {
        return;
    }
    AXInput(m_environment.driver)
        .setAttribute(kSelectedTextRange, focusedElement, AXValue(AXTextRange{range->location, range->length}));
    m_pendingRanges.markApplied(processIdentifier);
}

}  // namespace diruzu
