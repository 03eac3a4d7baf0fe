#include "RazovaDriverCore/KeyboardInput.h"

#include "RazovaDriverCore/InputTarget.h"
#include "RazovaDriverCore/SkyLightEventPost.h"

#include "core/Text.h"

#include <QHash>

#include <algorithm>

namespace diruzu {

namespace {

const QHash<QString, std::uint16_t>& namedKeys()
{
    static const QHash<QString, std::uint16_t> table = {
        {QStringLiteral("return"), 36},
        {QStringLiteral("enter"), 36},
        {QStringLiteral("tab"), 48},
        {QStringLiteral("space"), 49},
        {QStringLiteral("delete"), 51},
        {QStringLiteral("backspace"), 51},
        {QStringLiteral("forwarddelete"), 117},
        {QStringLiteral("del"), 117},
        {QStringLiteral("escape"), 53},
        {QStringLiteral("esc"), 53},
        {QStringLiteral("left"), 123},
        {QStringLiteral("leftarrow"), 123},
        {QStringLiteral("right"), 124},
        {QStringLiteral("rightarrow"), 124},
        {QStringLiteral("down"), 125},
        {QStringLiteral("downarrow"), 125},
        {QStringLiteral("up"), 126},
        {QStringLiteral("uparrow"), 126},
        {QStringLiteral("home"), 115},
        {QStringLiteral("end"), 119},
        {QStringLiteral("pageup"), 116},
        {QStringLiteral("pagedown"), 121},
        {QStringLiteral("f1"), 122},
        {QStringLiteral("f2"), 120},
        {QStringLiteral("f3"), 99},
        {QStringLiteral("f4"), 118},
        {QStringLiteral("f5"), 96},
        {QStringLiteral("f6"), 97},
        {QStringLiteral("f7"), 98},
        {QStringLiteral("f8"), 100},
        {QStringLiteral("f9"), 101},
        {QStringLiteral("f10"), 109},
        {QStringLiteral("f11"), 103},
        {QStringLiteral("f12"), 111},
    };
    return table;
}

// The ANSI virtual key codes of the US layout.
const QHash<QChar, std::uint16_t>& letterKeys()
{
    static const QHash<QChar, std::uint16_t> table = {
        {u'a', 0},  {u's', 1},  {u'd', 2},  {u'f', 3},  {u'h', 4},  {u'g', 5},  {u'z', 6},  {u'x', 7},  {u'c', 8},
        {u'v', 9},  {u'b', 11}, {u'q', 12}, {u'w', 13}, {u'e', 14}, {u'r', 15}, {u'y', 16}, {u't', 17}, {u'o', 31},
        {u'u', 32}, {u'i', 34}, {u'p', 35}, {u'l', 37}, {u'j', 38}, {u'k', 40}, {u'n', 45}, {u'm', 46},
    };
    return table;
}

const QHash<QChar, std::uint16_t>& digitKeys()
{
    static const QHash<QChar, std::uint16_t> table = {
        {u'1', 18}, {u'2', 19}, {u'3', 20}, {u'4', 21}, {u'6', 22},
        {u'5', 23}, {u'9', 25}, {u'7', 26}, {u'8', 28}, {u'0', 29},
    };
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
        const QChar character = lower.front();
        if (const auto letter = letterKeys().constFind(character); letter != letterKeys().constEnd()) {
            return *letter;
        }
        if (const auto digit = digitKeys().constFind(character); digit != digitKeys().constEnd()) {
            return *digit;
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
