// Typing text, preparing the focused field and writing its value.

#include "actions/ActionExecutorError.h"
#include "actions/RazovaActionDriver.h"
#include "actions/TypedTextMask.h"
#include "core/Console.h"
#include "core/Text.h"
#include "RazovaDriverCore/AXInput.h"
#include "RazovaDriverCore/KeyboardInput.h"
#include "Skills/MarkdownAppSkillRegistry.h"

namespace diruzu {

namespace {

const QString kSelectedText = QStringLiteral("AXSelectedText");
const QString kSelectedTextRange = QStringLiteral("AXSelectedTextRange");
const QString kValue = QStringLiteral("AXValue");

constexpr int kMaximumKeyEventCharacters = 120;
constexpr int kKeystrokeDelayMilliseconds = 12;
constexpr auto kPhysicalKeyPause = std::chrono::milliseconds(35);
constexpr auto kPastePollPause = std::chrono::milliseconds(100);
constexpr int kPastePollsWhileReadable = 20;
constexpr int kPastePollsWhileUnreadable = 8;
constexpr auto kSelectAllPause = std::chrono::milliseconds(80);

using text::quoted;

// What printing the error value shows, as a developer would see it.
QString printedError(const std::exception& error)
{
    if (const auto* typed = dynamic_cast<const Error*>(&error)) {
        if (QString self = typed->selfDescription(); !self.isEmpty()) {
            return self;
        }
    }
    return describeError(error);
}

QString countText(const QString& text)
{
    return QString::number(text::graphemeCount(text));
}

// Gives the user's pasteboard back once a paste is over, on every way out:
// a failure, the end of the wait, and the destruction of a task that was
// still waiting for the paste to land. A copy the user made meanwhile is
// theirs and stays.
class PasteboardRestorer {
public:
    PasteboardRestorer(Pasteboard& pasteboard, std::vector<PasteboardItem> saved, std::int64_t ourChangeCount)
        : m_pasteboard(pasteboard), m_saved(std::move(saved)), m_ourChangeCount(ourChangeCount)
    {
    }
    ~PasteboardRestorer() { restore(); }
    PasteboardRestorer(const PasteboardRestorer&) = delete;
    PasteboardRestorer& operator=(const PasteboardRestorer&) = delete;

    void restore() noexcept
    {
        if (std::exchange(m_restored, true)) {
            return;
        }
        try {
            if (m_pasteboard.changeCount() != m_ourChangeCount) {
                return;
            }
            m_pasteboard.clearContents();
            if (!m_saved.empty()) {
                m_pasteboard.writeItems(m_saved);
            }
        } catch (...) {
            // Runs from a destructor: a pasteboard that fails here keeps
            // what it holds.
        }
    }

private:
    Pasteboard& m_pasteboard;
    std::vector<PasteboardItem> m_saved;
    std::int64_t m_ourChangeCount;
    bool m_restored = false;
};

}  // namespace

// --- typing -----------------------------------------------------------------------

bool RazovaActionDriver::canTypeAsKeyEvents(const QString& text)
{
    if (text.isEmpty() || text::graphemeCount(text) > kMaximumKeyEventCharacters) {
        return false;
    }
    return !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
}

bool RazovaActionDriver::skillInputPolicyApplies(const QString& text, const RunningApplication& app)
{
    const MarkdownAppSkillRegistry* skills = m_environment.skills ? m_environment.skills() : nullptr;
    if (!skills) {
        return false;
    }
    const MarkdownAppSkill* skill = skills->skill(app.localizedName, app.bundleIdentifier);
    if (!skill) {
        return false;
    }
    const QString trimmed = text::trimmingWhitespaceAndNewlines(text);
    if (trimmed.isEmpty() || skill->runtimeHints.inputPolicies.empty()) {
        return false;
    }
    const QStringList characters = text::graphemeClusters(trimmed);
    bool hasDigit = false;
    for (const QChar unit : trimmed) {
        if (unit.isDigit()) {
            hasDigit = true;
            break;
        }
    }
    for (const auto& policy : skill->runtimeHints.inputPolicies) {
        if (policy.kind != QLatin1String("numericModalText") || policy.delivery != QLatin1String("physicalKeys")) {
            continue;
        }
        if (policy.maxLength && *policy.maxLength < characters.size()) {
            continue;
        }
        if (policy.characters) {
            const QStringList allowed = text::graphemeClusters(*policy.characters);
            bool allAllowed = true;
            for (const QString& character : characters) {
                if (!allowed.contains(character)) {
                    allAllowed = false;
                    break;
                }
            }
            if (!allAllowed) {
                continue;
            }
        }
        if (hasDigit) {
            return true;
        }
    }
    return false;
}

Task<void> RazovaActionDriver::typeWithPhysicalKeys(QString text)
{
    const QStringList characters = text::graphemeClusters(text::trimmingWhitespaceAndNewlines(text));
    for (const QString& character : characters) {
        postPlainKey(quartzKeyCode(character));
        co_await m_environment.driver.clock->sleepFor(kPhysicalKeyPause);
    }
}

std::optional<QString> RazovaActionDriver::focusedValueString(ProcessId processIdentifier)
{
    try {
        const AXElement focused = AXInput(m_environment.driver).focusedElement(processIdentifier);
        const auto value = m_environment.driver.accessibility().copyAttributeValue(focused, kValue);
        if (!value.ok()) {
            return std::nullopt;
        }
        return value.value.text();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<PasteboardItem> RazovaActionDriver::snapshotPasteboardItems(Pasteboard& pasteboard)
{
    return pasteboard.items();
}

Task<void> RazovaActionDriver::pasteText(QString text, RunningApplication app)
{
    Pasteboard& pasteboard = *m_environment.driver.desktop.pasteboard;
    std::vector<PasteboardItem> saved = snapshotPasteboardItems(pasteboard);
    const std::optional<QString> before = focusedValueString(app.pid);

    PasteboardItem item;
    item.dataByType[pasteboardtype::string] = text.toUtf8();
    pasteboard.clearContents();
    pasteboard.writeItems({item});
    PasteboardRestorer restorer(pasteboard, std::move(saved), pasteboard.changeCount());

    sendShortcut({QStringLiteral("cmd"), QStringLiteral("v")}, app);

    for (int pauses = 0;;) {
        // The paste is already on its way: a cancelled task still waits each
        // pause out, so the user's pasteboard comes back only after the paste
        // landed, never while it may still be read.
        co_await m_environment.driver.clock->pauseFor(kPastePollPause);
        ++pauses;
        const std::optional<QString> current = focusedValueString(app.pid);
        if (before && current) {
            if (*current != *before || pauses >= kPastePollsWhileReadable) {
                break;
            }
        } else if (pauses >= kPastePollsWhileUnreadable) {
            break;
        }
    }
    restorer.restore();
}

std::optional<QString> RazovaActionDriver::typeWithKeyEvents(const QString& text, ProcessId processIdentifier)
{
    // One character at a time, so that a failure tells how far the text got:
    // the fallback then completes it instead of entering it twice.
    const KeyboardInput keyboard(m_environment.driver);
    const QStringList characters = text::graphemeClusters(text);
    releaseOwnKeyWindow();
    for (qsizetype index = 0; index < characters.size(); ++index) {
        try {
            keyboard.typeText(characters.at(index), kKeystrokeDelayMilliseconds, processIdentifier);
        } catch (const KeyboardError& error) {
            // A lost key-up comes after its key-down went in: that character
            // is already in the field.
            const bool characterLanded = failedAfterKeyDown(error);
            const QString rest = characters.mid(index + (characterLanded ? 1 : 0)).join(QString());
            console::writeLine(QStringLiteral("[ActionExecutor] key-event typing failed (")
                               + localizedDescription(error) + QStringLiteral(") — inserting via AX instead"));
            return rest;
        }
    }
    return std::nullopt;
}

Task<TextEntryMethod> RazovaActionDriver::typeText(QString text, TargetApplication targetApp,
                                                   TextEntryMethodSet forbiddenMethods)
{
    requireTrusted();
    const RunningApplication app = resolveTargetApplication(targetApp);
    co_await focusTargetWindow(app);
    const ProcessId pid = app.pid;
    const QString pidText = QString::number(pid);
    const auto allowed = [&](TextEntryMethod method) { return !forbiddenMethods.contains(method); };

    if (allowed(TextEntryMethod::physicalKeys) && skillInputPolicyApplies(text, app)) {
        co_await typeWithPhysicalKeys(text);
        // Skill-directed text is often a one-time code: never printed.
        console::writeLine(QStringLiteral("[ActionExecutor] typed skill-directed modal input ")
                           + quoted(maskedTypedText(text::trimmingWhitespaceAndNewlines(text)))
                           + QStringLiteral(" via physical key events on pid=") + pidText);
        postActionExecuted();
        co_return TextEntryMethod::physicalKeys;
    }

    AXInput axInput(m_environment.driver);
    if (m_pendingRanges.isArmed(pid)) {
        try {
            const AXElement focused = axInput.focusedElement(pid);
            applyPendingTextReplacementRange(pid, focused);
            axInput.setAttribute(kSelectedText, focused, AXValue(text));
        } catch (const std::exception& error) {
            console::writeLine(
                QStringLiteral(
                    "[ActionExecutor] refused key-event fallback because highlighted range could not be applied: ")
                + printedError(error));
            throw ActionExecutorError::highlightedTextRangeUnavailable();
        }
        console::writeLine(QStringLiteral("[ActionExecutor] RAZOVA inserted ") + countText(text)
                           + QStringLiteral(" characters via AX on pid=") + pidText);
        postActionExecuted();
        co_return TextEntryMethod::accessibilityInsertion;
    }

    QString remaining = text;
    if (allowed(TextEntryMethod::keystrokes) && canTypeAsKeyEvents(text)) {
        const auto rest = typeWithKeyEvents(text, pid);
        if (!rest) {
            console::writeLine(QStringLiteral("[ActionExecutor] typed ") + countText(text)
                               + QStringLiteral(" characters as key events on pid=") + pidText);
            postActionExecuted();
            co_return TextEntryMethod::keystrokes;
        }
        remaining = *rest;
    }

    if (allowed(TextEntryMethod::accessibilityInsertion)) {
        try {
            const AXElement focused = axInput.focusedElement(pid);
            axInput.setAttribute(kSelectedText, focused, AXValue(remaining));
            console::writeLine(QStringLiteral("[ActionExecutor] RAZOVA inserted ") + countText(remaining)
                               + QStringLiteral(" characters via AX on pid=") + pidText);
            postActionExecuted();
            co_return TextEntryMethod::accessibilityInsertion;
        } catch (const std::exception&) {
            // Silently on to the clipboard.
        }
    }

    if (allowed(TextEntryMethod::clipboardPaste)) {
        co_await pasteText(remaining, app);
        console::writeLine(QStringLiteral("[ActionExecutor] RAZOVA pasted ") + countText(remaining)
                           + QStringLiteral(" characters via clipboard hotkey on pid=") + pidText);
        postActionExecuted();
        co_return TextEntryMethod::clipboardPaste;
    }
    throw ActionExecutorError::noTextEntryMethodLeft();
}

// --- the focused field --------------------------------------------------------------

std::optional<std::int64_t> RazovaActionDriver::focusedValueLength(const AXElement& element)
{
    const auto value = m_environment.driver.accessibility().copyAttributeValue(element, kValue);
    if (!value.ok()) {
        return std::nullopt;
    }
    const auto text = value.value.text();
    if (!text) {
        return std::nullopt;
    }
    return text->size();  // UTF-16 units, as the text ranges count
}

bool RazovaActionDriver::setSelectedTextRange(std::int64_t location, std::int64_t length, const AXElement& element)
{
    auto& accessibility = m_environment.driver.accessibility();
    const AXTextRange wanted{location, length};
    if (accessibility.setAttributeValue(element, kSelectedTextRange, AXValue(wanted)) != AXError::success) {
        return false;
    }
    const auto readBack = accessibility.copyAttributeValue(element, kSelectedTextRange);
    return readBack.ok() && readBack.value.range() == wanted;
}

Task<void> RazovaActionDriver::prepareFocusedField(InputDeliveryRules::ExistingTextPolicy policy,
                                                   RunningApplication app)
{
    using InputDeliveryRules::ExistingTextPolicy;
    if (policy == ExistingTextPolicy::insertAtCaret) {
        co_return;
    }
    requireTrusted();
    co_await focusTargetWindow(app);

    AXElement focused;
    try {
        focused = AXInput(m_environment.driver).focusedElement(app.pid);
    } catch (const std::exception&) {
    }
    if (!focused.isNull()) {
        if (const auto length = focusedValueLength(focused)) {
            if (policy == ExistingTextPolicy::keep && setSelectedTextRange(*length, 0, focused)) {
                console::writeLine(
                    QStringLiteral("[ActionExecutor] moved the caret to the end of the field's %1 characters")
                        .arg(*length));
                co_return;
            }
            if (policy == ExistingTextPolicy::replace && setSelectedTextRange(0, *length, focused)) {
                console::writeLine(
                    QStringLiteral("[ActionExecutor] selected the field's %1 existing characters for replacement")
                        .arg(*length));
                co_return;
            }
        }
    }
    if (policy == ExistingTextPolicy::keep) {
        console::writeLine(QStringLiteral(
            "[ActionExecutor] the field did not accept a caret position — leaving the caret where it is"));
        co_return;
    }
    sendShortcut({QStringLiteral("cmd"), QStringLiteral("a")}, app);
    co_await m_environment.driver.clock->sleepFor(kSelectAllPause);
    console::writeLine(
        QStringLiteral("[ActionExecutor] selected the field's existing text with Select All for replacement"));
}

Task<void> RazovaActionDriver::setFocusedValue(QString text, TargetApplication targetApp)
{
    requireTrusted();
    const RunningApplication app = resolveTargetApplication(targetApp);
    co_await focusTargetWindow(app);
    const ProcessId pid = app.pid;
    AXInput axInput(m_environment.driver);
    const AXElement focused = axInput.focusedElement(pid);
    if (m_pendingRanges.isArmed(pid)) {
        applyPendingTextReplacementRange(pid, focused);
        axInput.setAttribute(kSelectedText, focused, AXValue(text));
        console::writeLine(
            QStringLiteral("[ActionExecutor] RAZOVA replaced highlighted text via setValue payload on pid=")
            + QString::number(pid));
    } else {
        axInput.setAttribute(kValue, focused, AXValue(text));
        console::writeLine(QStringLiteral("[ActionExecutor] RAZOVA set focused AXValue on pid=")
                           + QString::number(pid));
    }
    postActionExecuted();
}

}  // namespace diruzu
