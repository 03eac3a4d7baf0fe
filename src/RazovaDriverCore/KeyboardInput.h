#pragma once

// Key names, modifier words and text turned into keyboard events, delivered
// system-wide (to the HID event tap: whatever has keyboard focus) or to one
// process without activating it. Synchronous on the caller's thread; typing
// sleeps between characters on the injected clock.

#include "RazovaDriverCore/DriverEnvironment.h"

#include "core/Error.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace diruzu {

class KeyboardError : public Error {
public:
    enum class Kind { unknownKey, eventCreationFailed, noKeyInCombo, notDelivered };

    static KeyboardError unknownKey(QString name) { return {Kind::unknownKey, std::move(name)}; }
    // `afterDeliveredKeyDown`: the event that could not be made was a key-up
    // whose key-down had already been delivered (the key went in).
    static KeyboardError eventCreationFailed(QString event, bool afterDeliveredKeyDown = false)
    {
        KeyboardError error{Kind::eventCreationFailed, std::move(event)};
        error.m_afterDeliveredKeyDown = afterDeliveredKeyDown;
        return error;
    }
    static KeyboardError noKeyInCombo() { return {Kind::noKeyInCombo, {}}; }
    // Nothing could be delivered (the target process is not running); the
    // payload says what happened.
    static KeyboardError notDelivered(QString reason) { return {Kind::notDelivered, std::move(reason)}; }

    Kind kind() const { return m_kind; }
    const QString& payload() const { return m_payload; }
    bool isAfterDeliveredKeyDown() const { return m_afterDeliveredKeyDown; }
    std::optional<QString> errorDescription() const override;
    QString selfDescription() const override;

private:
    KeyboardError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}
    Kind m_kind;
    QString m_payload;
    bool m_afterDeliveredKeyDown = false;
};

class KeyboardInput {
public:
    // The longest pause typing makes after a character.
    static constexpr int maximumTypingDelayMilliseconds = 200;

    explicit KeyboardInput(const DriverEnvironment& environment) : m_environment(environment) {}

    // Presses and releases one named key with the modifier words' flags.
    void press(const QString& key, const QStringList& modifiers, std::optional<ProcessId> targetPid,
               bool attachAuthentication) const;
    // A combination given as names in any order: modifier names and one key
    // (the last non-modifier name wins).
    void hotkey(const QStringList& names, std::optional<ProcessId> targetPid, bool attachAuthentication) const;
    // Types every character as a Unicode key-down and key-up, sleeping the
    // delay (clamped to 0…200 ms) after each when the delay is 1 or more.
    void typeText(const QString& text, int delayMilliseconds, std::optional<ProcessId> targetPid) const;

    // The virtual key code of a named key, a letter or a digit.
    static std::optional<std::uint16_t> keyCode(const QString& name);
    static EventFlags flags(const QStringList& modifiers);
    static bool isModifierName(const QString& name);

    // The shared body of `press` and `hotkey`.
    void postKey(const QString& key, const QStringList& modifiers, std::optional<ProcessId> targetPid,
                 bool attachAuthentication) const;

private:
    void deliver(SynthesizedEvent& event, std::optional<ProcessId> targetPid, bool attachAuthentication) const;
    void requireTargetRunning(std::optional<ProcessId> targetPid, const QString& what) const;

    DriverEnvironment m_environment;
};

}  // namespace diruzu
