// Typing through the executor on the virtual desktop: which method enters
// the text, what the field and the pasteboard hold afterwards, and that
// typed text never reaches the log or the console in the clear.

#include "ActionDesktop.h"
#include "LosingKeyboardEventPoster.h"
#include "actions/ActionExecutorError.h"
#include "eventlog/PipelineLogStore.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

namespace diruzu::testing {
namespace {

class TypingScenarioTest : public ActionDesktop {
protected:
    void setField(const QString& value, std::int64_t caret)
    {
        control.setElementValue(fieldKey, value);
        control.updateElement(fieldKey, [&](vd::VirtualElement& field) { field.selectedRange = {caret, 0}; });
    }
};

enum class FieldKind { plain, secure, ignoresAccessibilityWrites, appIgnoresKeys, armedRange };

struct TypingCase {
    const char* label;
    FieldKind field;
    QString text;
    TextEntryMethodSet forbidden;
    TextEntryMethod expectedMethod;
    QString expectedValue;
};

void PrintTo(const TypingCase& c, std::ostream* out)
{
    *out << c.label;
}

class TypingMatrixTest : public TypingScenarioTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(TypingMatrixTest, EntersTheTextByTheFirstWayThatWorks)
{
    const auto& c = GetParam();
    setField("ab", 2);
    control.userCopies("the user's clipboard");
    switch (c.field) {
    case FieldKind::plain: break;
    case FieldKind::secure:
        control.updateElement(
            fieldKey, [](vd::VirtualElement& field) { field.attributes["AXSubrole"] = QString("AXSecureTextField"); });
        break;
    case FieldKind::ignoresAccessibilityWrites: control.setWriteBehaviour(fieldKey, vd::WriteBehaviour::refuse); break;
    case FieldKind::appIgnoresKeys: control.failEventCreation(vd::EventCreationKind::keyboard, 1); break;
    case FieldKind::armedRange: executor->armTextReplacement(textEditPid, 0, 1); break;
    }
    const TextEntryMethod method = finish(executor->typeText(c.text, app(textEditPid), c.forbidden));
    EXPECT_EQ(method, c.expectedMethod);
    EXPECT_EQ(valueOf(fieldKey), c.expectedValue);
    EXPECT_EQ(services.pasteboard->string(), QString("the user's clipboard"));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(events.events.back().metadata.value("method"), rawValue(c.expectedMethod));
}

const QString kLongText = QString("x").repeated(121);

INSTANTIATE_TEST_SUITE_P(
    Matrix, TypingMatrixTest,
    ::testing::Values(TypingCase{"plainKeys", FieldKind::plain, "hello", {}, TextEntryMethod::keystrokes, "abhello"},
                      TypingCase{
                          "secureKeys", FieldKind::secure, "s3cret", {}, TextEntryMethod::keystrokes, "abs3cret"},
                      TypingCase{"multiLineByAccessibility",
                                 FieldKind::plain,
                                 "one\ntwo",
                                 {},
                                 TextEntryMethod::accessibilityInsertion,
                                 "abone\ntwo"},
                      TypingCase{"longByAccessibility",
                                 FieldKind::plain,
                                 kLongText,
                                 {},
                                 TextEntryMethod::accessibilityInsertion,
                                 "ab" + kLongText},
                      TypingCase{"refusedWritesPaste",
                                 FieldKind::ignoresAccessibilityWrites,
                                 "one\ntwo",
                                 {},
                                 TextEntryMethod::clipboardPaste,
                                 "abone\ntwo"},
                      TypingCase{"forbiddenKeysAndAccessibilityPaste",
                                 FieldKind::plain,
                                 "hello",
                                 {TextEntryMethod::keystrokes, TextEntryMethod::accessibilityInsertion},
                                 TextEntryMethod::clipboardPaste,
                                 "abhello"},
                      // The first key event is lost: the rest of the text is completed,
                      // never typed a second time.
                      TypingCase{"lostKeyCompletedByAccessibility",
                                 FieldKind::appIgnoresKeys,
                                 "hello",
                                 {},
                                 TextEntryMethod::accessibilityInsertion,
                                 "abhello"},
                      TypingCase{"armedRangeEvenWhenForbidden",
                                 FieldKind::armedRange,
                                 "X",
                                 {TextEntryMethod::accessibilityInsertion},
                                 TextEntryMethod::accessibilityInsertion,
                                 "Xb"}),
    [](const ::testing::TestParamInfo<TypingCase>& caseInfo) { return std::string(caseInfo.param.label); });

struct LostKeyCase {
    int lostEventIndex;  // h↓ h↑ e↓ e↑ l↓ …
};

void PrintTo(const LostKeyCase& c, std::ostream* out)
{
    *out << "lost event " << c.lostEventIndex;
}

class LostKeyEventTest : public TypingScenarioTest, public ::testing::WithParamInterface<LostKeyCase> {};

// Whatever key event is lost, the fallback completes the text from where
// the keys stopped: no character is missing and none is doubled.
TEST_P(LostKeyEventTest, TheFallbackCompletesTheTextOnce)
{
    setField("ab", 2);
    LosingKeyboardEventPoster poster(*services.eventPoster, {GetParam().lostEventIndex});
    RazovaActionDriver::Environment environment = driver->environment();
    environment.driver.desktop.eventPoster = &poster;
    ActionExecutor losing(std::make_unique<RazovaActionDriver>(environment), events);
    const auto method = finish(losing.typeText("hello", app(textEditPid)));
    EXPECT_EQ(method, TextEntryMethod::accessibilityInsertion);
    EXPECT_EQ(valueOf(fieldKey), "abhello");
    EXPECT_EQ(console.lines().filter("key-event typing failed").size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Lost, LostKeyEventTest,
                         ::testing::Values(LostKeyCase{0}, LostKeyCase{3}, LostKeyCase{4}, LostKeyCase{9}));

TEST_F(TypingScenarioTest, AllMethodsForbiddenFailsWithoutTyping)
{
    setField("ab", 2);
    control.clearPostedEvents();
    auto task = executor->typeText("hello", app(textEditPid),
                                   {TextEntryMethod::physicalKeys, TextEntryMethod::keystrokes,
                                    TextEntryMethod::accessibilityInsertion, TextEntryMethod::clipboardPaste});
    EXPECT_THROW(finish(std::move(task)), ActionExecutorError);
    EXPECT_EQ(valueOf(fieldKey), "ab");
    EXPECT_EQ(events.events.back().message, QString("No way of entering text into the focused field worked."));
}

TEST_F(TypingScenarioTest, ARefusedArmedRangeNeverFallsBackToKeysOrTheClipboard)
{
    setField("ab", 2);
    control.setAttributeError(fieldKey, "AXSelectedTextRange", AXError::cannotComplete);
    executor->armTextReplacement(textEditPid, 0, 1);
    control.clearPostedEvents();
    EXPECT_THROW(finish(executor->typeText("X", app(textEditPid))), ActionExecutorError);
    EXPECT_EQ(valueOf(fieldKey), "ab");
    EXPECT_TRUE(postedOfType({EventType::keyDown, EventType::keyUp}).empty());
    EXPECT_EQ(
        console.lines()
            .filter("[ActionExecutor] refused key-event fallback because highlighted range could not be applied: ")
            .size(),
        1);
    EXPECT_TRUE(driver->pendingTextReplacementRanges().isArmed(textEditPid));
}

TEST_F(TypingScenarioTest, PasteRestoresThePasteboardOnceTheFieldChanged)
{
    setField("ab", 2);
    control.userCopies("mine");
    auto task = driver->pasteText("pasted", app(textEditPid));
    pumpEvents();
    EXPECT_EQ(services.pasteboard->string(), QString("pasted"));
    advanceClock(clock, std::chrono::milliseconds(100));
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(valueOf(fieldKey), "abpasted");
    EXPECT_EQ(services.pasteboard->string(), QString("mine"));
}

struct PasteWaitCase {
    const char* label;
    bool valueReadable;
    std::chrono::milliseconds restoredAfter;
    friend void PrintTo(const PasteWaitCase& c, std::ostream* out) { *out << c.label; }
};

class PasteWaitTest : public TypingScenarioTest, public ::testing::WithParamInterface<PasteWaitCase> {};

// A field that never shows the paste keeps the typed text on the pasteboard
// for 20 pauses of 100 ms when its value can be read, 8 when it cannot; the
// user's pasteboard comes back at the last of them, not a pause earlier.
TEST_P(PasteWaitTest, WaitsTheFullCountOfPausesForAFieldThatNeverChanges)
{
    const auto& c = GetParam();
    // Focus on a label: its value reads, but a paste never changes it.
    const auto label = addElement(textEditWindow, "AXStaticText", "label", Rect(120, 580, 300, 20));
    control.updateElement(label, [](vd::VirtualElement& text) { text.attributes["AXValue"] = QString("unchanging"); });
    control.setFocusedElement(textEditPid, label);
    if (!c.valueReadable) {
        control.setAttributeError(label, "AXValue", AXError::cannotComplete);
    }
    control.userCopies("mine");
    auto task = driver->pasteText("pasted", app(textEditPid));
    pumpEvents();
    for (auto elapsed = std::chrono::milliseconds(0); elapsed < c.restoredAfter - std::chrono::milliseconds(100);
         elapsed += std::chrono::milliseconds(100)) {
        advanceClock(clock, std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(task.isDone());
    EXPECT_EQ(services.pasteboard->string(), QString("pasted"));
    advanceClock(clock, std::chrono::milliseconds(100));
    ASSERT_TRUE(task.isDone());
    task.result();
    EXPECT_EQ(services.pasteboard->string(), QString("mine"));
}

INSTANTIATE_TEST_SUITE_P(Fields, PasteWaitTest,
                         ::testing::Values(PasteWaitCase{"readable", true, std::chrono::milliseconds(2000)},
                                           PasteWaitCase{"unreadable", false, std::chrono::milliseconds(800)}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// Focus on a label: its value reads, but a paste never changes it, so the
// wait for the paste runs its whole course.
class UnchangingPasteTest : public TypingScenarioTest {
protected:
    void SetUp() override
    {
        const auto label = addElement(textEditWindow, "AXStaticText", "label", Rect(120, 580, 300, 20));
        control.updateElement(label,
                              [](vd::VirtualElement& text) { text.attributes["AXValue"] = QString("unchanging"); });
        control.setFocusedElement(textEditPid, label);
        control.userCopies("mine");
    }
};

// A cancelled task's pauses used to end at once: the polls ran back to back
// and the user's pasteboard came back while the paste could still read it.
TEST_F(UnchangingPasteTest, ACancelledPasteStillWaitsEveryPauseBeforeRestoring)
{
    auto task = driver->pasteText("pasted", app(textEditPid));
    pumpEvents();
    task.cancel();
    pumpEvents();
    for (int pause = 1; pause < 20; ++pause) {
        advanceClock(clock, std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(task.isDone());
    EXPECT_EQ(services.pasteboard->string(), QString("pasted"));
    advanceClock(clock, std::chrono::milliseconds(100));
    ASSERT_TRUE(task.isDone());
    EXPECT_NO_THROW(task.result());
    EXPECT_EQ(services.pasteboard->string(), QString("mine"));
}

TEST_F(UnchangingPasteTest, ATaskDestroyedWhileWaitingStillRestoresThePasteboard)
{
    auto task = driver->pasteText("pasted", app(textEditPid));
    advanceClock(clock, std::chrono::milliseconds(300));
    ASSERT_FALSE(task.isDone());
    EXPECT_EQ(services.pasteboard->string(), QString("pasted"));
    task.reset();
    EXPECT_EQ(services.pasteboard->string(), QString("mine"));
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(TypingScenarioTest, AUsersCopyDuringThePasteWaitIsKept)
{
    setField("ab", 2);
    control.setWriteBehaviour(fieldKey, vd::WriteBehaviour::ignore);
    control.failEventCreation(vd::EventCreationKind::keyboard, -1);
    settings.setValue(kShortcutRouteOverrideSettingKey, QString("menu"));
    control.userCopies("before");
    auto task = driver->pasteText("pasted", app(textEditPid));
    // Command+V cannot be sent at all: the pasteboard comes back at once.
    pumpEvents();
    ASSERT_TRUE(task.isDone());
    EXPECT_ANY_THROW(task.result());
    EXPECT_EQ(services.pasteboard->string(), QString("before"));

    control.failEventCreation(vd::EventCreationKind::keyboard, 0);
    control.setElementValue(fieldKey, "unchanging");
    auto waiting = driver->pasteText("pasted", app(textEditPid));
    advanceClock(clock, std::chrono::milliseconds(300));
    control.userCopies("copied meanwhile");
    ASSERT_TRUE(advanceUntilDone(clock, waiting, std::chrono::milliseconds(100), std::chrono::seconds(3)));
    EXPECT_EQ(services.pasteboard->string(), QString("copied meanwhile"));
}

// --- the log and the console never hold typed text ------------------------------

TEST_F(TypingScenarioTest, ADayFileAfterTypingAPasswordHoldsNoCharacterOfIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PipelineLogStore::Environment logEnvironment;
    logEnvironment.clock = &clock;
    logEnvironment.settings = &settings;
    logEnvironment.workspace = services.workspace;
    logEnvironment.logDirectoryPath = folder.path();
    PipelineLogStore store(logEnvironment);

    auto ownedDriver = std::make_unique<RazovaActionDriver>(driver->environment());
    ActionExecutor logged(std::move(ownedDriver), store);
    control.updateElement(
        fieldKey, [](vd::VirtualElement& field) { field.attributes["AXSubrole"] = QString("AXSecureTextField"); });
    const QString password = "Tr0ub4dor&3-horse";
    finish(logged.typeText(password, app(textEditPid)));
    finish(logged.setFocusedValue(password, app(textEditPid)));
    store.waitForPendingWrites();

    QString everything;
    QDirIterator files(folder.path(), {"*.jsonl"}, QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        everything += QString::fromUtf8(file.readAll());
    }
    EXPECT_TRUE(everything.contains("\"type_text\"")) << everything.toStdString();
    EXPECT_TRUE(everything.contains("•••• (17 characters)"));
    for (const QString& fragment : {QString("Tr0ub"), QString("horse"), QString("4dor")}) {
        EXPECT_FALSE(everything.contains(fragment)) << fragment.toStdString();
        EXPECT_FALSE(console.lines().join("\n").contains(fragment)) << fragment.toStdString();
    }
}

}  // namespace
}  // namespace diruzu::testing
