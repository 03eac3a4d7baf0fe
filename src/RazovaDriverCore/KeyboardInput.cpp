#include "RazovaDriverCore/KeyboardInput.h"

#include "RazovaDriverCore/InputTarget.h"
#include "RazovaDriverCore/SkyLightEventPost.h"

#include "core/Text.h"
#include "platform/MacKeyboard.h"

#include <QHash>

#include <algorithm>
#include <iterator>

namespace diruzu {

namespace {

const QHash<QString, std::uint16_t>& namedKeys()
{
    using namespace mackeyboard::keycode;
    static const QHash<QString, std::uint16_t> table = [] {
        QHash<QString, std::uint16_t> names = {
            {QStringLiteral("return"), returnKey},
            {QStringLiteral("enter"), returnKey},
            {QStringLiteral("tab"), tab},
            {QStringLiteral("space"), space},
            {QStringLiteral("delete"), deleteKey},
            {QStringLiteral("backspace"), deleteKey},
            {QStringLiteral("forwarddelete"), forwardDelete},
            {QStringLiteral("del"), forwardDelete},
            {QStringLiteral("escape"), escape},
            {QStringLiteral("esc"), escape},
            {QStringLiteral("left"), left},
            {QStringLiteral("leftarrow"), left},
            {QStringLiteral("right"), right},
            {QStringLiteral("rightarrow"), right},
            {QStringLiteral("down"), down},
            {QStringLiteral("downarrow"), down},
            {QStringLiteral("up"), up},
            {QStringLiteral("uparrow"), up},
            {QStringLiteral("home"), home},
            {QStringLiteral("end"), end},
            {QStringLiteral("pageup"), pageUp},
            {QStringLiteral("pagedown"), pageDown},
        };
        for (std::size_t index = 0; index < std::size(mackeyboard::functionKeys); ++index) {
            names.insert(QStringLiteral("f%1").arg(index + 1), mackeyboard::functionKeys[index]);
        }
        return names;
    }();
    return table;
}

// The letter and digit keys (punctuation is typed as text, never by code).
const QHash<QChar, std::uint16_t>& letterAndDigitKeys()
{
    static const QHash<QChar, std::uint16_t> table = [] {
        QHash<QChar, std::uint16_t> keys;
        for (const mackeyboard::CharacterKey& key : mackeyboard::characterKeys) {
            const QChar character = QLatin1Char(key.plain);
            if (character.isLetterOrNumber()) {
                keys.insert(character, key.code);
            }
        }
        return keys;
    }();
    return table;
}

QString downText(bool keyDown)
{
    return keyDown ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

// MARK: - Errors

std::optional<QString> KeyboardError::errorDescription() const
{
    switch (m_kind) {
    case Kind::unknownKey: return QStringLiteral("Unknown key name: ") + m_payload;
    case Kind::eventCreationFailed:
        return QStringLiteral("Failed to create key event for ") + m_payload + QStringLiteral(".");
    case Kind::noKeyInCombo: return QStringLiteral("Hotkey combo has no non-modifier key.");
    case Kind::notDelivered: return QStringLiteral("Keyboard input was not delivered: ") + m_payload;
    }
    return m_payload;
}

QString KeyboardError::selfDescription() const
{
    switch (m_kind) {
    case Kind::unknownKey: return QStringLiteral("unknownKey(\"%1\")").arg(m_payload);
    case Kind::eventCreationFailed: return QStringLiteral("eventCreationFailed(\"%1\")").arg(m_payload);
    case Kind::noKeyInCombo: return QStringLiteral("noKeyInCombo");
    case Kind::notDelivered: return QStringLiteral("notDelivered(\"%1\")").arg(m_payload);
    }
    return {};
}

// MARK: - Tables

std::optional<std::uint16_t> KeyboardInput::keyCode(const QString& name)
{
    const QString lower = text::lowercased(name);
    if (const auto found = namedKeys().constFind(lower); found != namedKeys().constEnd()) {
        return *found;
    }
    if (lower.size() == 1) {
        if (const auto key = letterAndDigitKeys().constFind(lower.front()); key != letterAndDigitKeys().constEnd()) {
            return *key;
        }
    }
    return std::nullopt;
}

EventFlags KeyboardInput::flags(const QStringList& modifiers)
{
    EventFlags result = 0;
    for (const QString& word : modifiers) {
        const QString lower = text::lowercased(word);
        if (lower == u"cmd" || lower == u"command") {
            result |= eventflags::command;
        } else if (lower == u"shift") {
            result |= eventflags::shift;
        } else if (lower == u"option" || lower == u"alt") {
            result |= eventflags::option;
        } else if (lower == u"ctrl" || lower == u"control") {
            result |= eventflags::control;
        } else if (lower == u"fn") {
            result |= eventflags::secondaryFn;
        }
    }
    return result;
}

bool KeyboardInput::isModifierName(const QString& name)
{
    static const QStringList names = {
        QStringLiteral("cmd"), QStringLiteral("command"), QStringLiteral("shift"),   QStringLiteral("option"),
        QStringLiteral("alt"), QStringLiteral("ctrl"),    QStringLiteral("control"), QStringLiteral("fn"),
    };
    return names.contains(text::lowercased(name));
}

// MARK: - Delivery

void KeyboardInput::deliver(SynthesizedEvent& event, std::optional<ProcessId> targetPid,
                            bool attachAuthentication) const
{
    if (!targetPid) {
        m_environment.eventPoster().postToHIDEventTap(event);
        return;
    }
    const SkyLightEventPost skyLight(m_environment);
    if (skyLight.isAvailable()) {
        skyLight.post(*targetPid, event, attachAuthentication);
        return;
    }
    m_environment.eventPoster().postToPid(*targetPid, event);
}

void KeyboardInput::requireTargetRunning(std::optional<ProcessId> targetPid, const QString& what) const
{
    // A post to a process that has gone reaches nobody and reports nothing;
    // say so instead of letting the caller believe the keys landed.
    if (targetPid && !isProcessRunning(m_environment.workspace(), *targetPid)) {
        throw KeyboardError::notDelivered(processNotRunningReason(*targetPid, what));
    }
}

void KeyboardInput::postKey(const QString& key, const QStringList& modifiers, std::optional<ProcessId> targetPid,
                            bool attachAuthentication) const
{
    const auto code = keyCode(key);
    if (!code) {
        throw KeyboardError::unknownKey(key);
    }
    const EventFlags keyFlags = flags(modifiers);
    requireTargetRunning(targetPid, QStringLiteral("the key press"));
    for (const bool keyDown : {true, false}) {
        auto event = m_environment.eventPoster().createKeyboardEvent(EventOrigin::noSource, *code, keyDown);
        if (!event) {
            throw KeyboardError::eventCreationFailed(
                QStringLiteral("code=%1 down=%2").arg(*code).arg(downText(keyDown)), !keyDown);
        }
        event->flags = keyFlags;
        deliver(*event, targetPid, attachAuthentication);
    }
}

void KeyboardInput::press(const QString& key, const QStringList& modifiers, std::optional<ProcessId> targetPid,
                          bool attachAuthentication) const
{
    postKey(key, modifiers, targetPid, attachAuthentication);
}

void KeyboardInput::hotkey(const QStringList& names, std::optional<ProcessId> targetPid,
                           bool attachAuthentication) const
{
    QStringList modifiers;
    std::optional<QString> key;
    for (const QString& name : names) {
        if (isModifierName(name)) {
            modifiers.append(name);
        } else {
            key = name;
        }
    }
    if (!key) {
        throw KeyboardError::noKeyInCombo();
    }
    postKey(*key, modifiers, targetPid, attachAuthentication);
}

void KeyboardInput::typeText(const QString& text, int delayMilliseconds, std::optional<ProcessId> targetPid) const
{
    const QStringList characters = text::graphemeClusters(text);
    if (characters.isEmpty()) {
        return;
    }
    requireTargetRunning(targetPid, QStringLiteral("the typed text"));
    const auto pause = std::chrono::milliseconds(std::clamp(delayMilliseconds, 0, maximumTypingDelayMilliseconds));
    for (const QString& character : characters) {
        for (const bool keyDown : {true, false}) {
            auto event = m_environment.eventPoster().createKeyboardEvent(EventOrigin::noSource, 0, keyDown);
            if (!event) {
                throw KeyboardError::eventCreationFailed(
                    QStringLiteral("unicode character \"%1\" down=%2").arg(character, downText(keyDown)), !keyDown);
            }
            event->flags = 0;
            event->unicodeString = character;
            deliver(*event, targetPid, true);
        }
        if (delayMilliseconds >= 1) {
            m_environment.sleep(pause);
        }
    }
}

}  // namespace diruzu
