// The text command panel of Control+K: where it goes beside the pointer, how
// it glides and steps aside, its window on the desktop, the Escape it keeps
// from the field, and its view's submit, focus and dismissal against the
// real coordinator, all on the manual clock.

#include "UiTestDesktop.h"

#include "eventlog/KeychainStore.h"
#include "platform/Pasteboard.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "ui/PasteboardTextEditing.h"
#include "ui/TextCommandKeyablePanel.h"
#include "ui/TextCommandPanelController.h"
#include "ui/TextCommandPanelView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

#include <QScopeGuard>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

namespace diruzu {
namespace {

using testing::loadUiTestDesktop;
using testing::pumpEvents;
namespace vd = platform::virtualdesktop;

constexpr Size kTextPanelSize = TextCommandPanelController::kPanelSize;

// Each table row is named by its `name`.
struct TextPanelCaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const
    {
        return row.param.name;
    }
};

// ---------------------------------------------------------------- placement, pure

struct TargetOriginCase {
    std::string name;
    Point pointer;
    Rect screen;
    Point expected;
};

void PrintTo(const TargetOriginCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextPanelTargetOrigin : public ::testing::TestWithParam<TargetOriginCase> {};

TEST_P(TextPanelTargetOrigin, PutsThePanelBesideThePointerOnTheScreen)
{
    const TargetOriginCase& c = GetParam();
    EXPECT_EQ(TextCommandPanelController::targetPanelOrigin(c.pointer, kTextPanelSize, c.screen), c.expected);
}

const Rect kTextPanelScreen(0, 0, 1440, 900);

INSTANTIATE_TEST_SUITE_P(Cases, TextPanelTargetOrigin,
                         ::testing::Values(
                             // Right of and below the pointer: top-left corner 56 right, 32 below.
                             TargetOriginCase{"MidScreen", {700, 450}, kTextPanelScreen, {756, 354}},
                             // Below would leave the screen: right of and above.
                             TargetOriginCase{"BottomEdge", {700, 60}, kTextPanelScreen, {756, 92}},
                             // Right would leave the screen: left of and below.
                             TargetOriginCase{"RightEdge", {1300, 450}, kTextPanelScreen, {904, 354}},
                             TargetOriginCase{"BottomRight", {1300, 60}, kTextPanelScreen, {904, 92}},
                             // A screen smaller than the panel and its margins: the first place,
                             // held inside with the right and top margins kept.
                             TargetOriginCase{"TooSmall", {150, 50}, Rect(0, 0, 300, 100), {-52, 12}},
                             TargetOriginCase{"SecondScreen", {1800, 300}, Rect(1440, 0, 800, 600), {1856, 204}}),
                         TextPanelCaseName{});

struct PlaceRectCase {
    std::string name;
    Rect target;
    Rect moving;
    Rect bounds;
    std::optional<Point> expected;
};

void PrintTo(const PlaceRectCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextPanelPlaceRect : public ::testing::TestWithParam<PlaceRectCase> {};

TEST_P(TextPanelPlaceRect, StepsAsideOnlyWhenInTheWay)
{
    const PlaceRectCase& c = GetParam();
    EXPECT_EQ(TextCommandPanelController::placeRect(c.target, c.moving, c.bounds, 24), c.expected);
}

const Rect kTextPanelAt(500, 400, 340, 64);

INSTANTIATE_TEST_SUITE_P(
    Cases, TextPanelPlaceRect,
    ::testing::Values(
        // 30 points above the panel: the 24 point margin does not reach it.
        PlaceRectCase{"ThirtyPointsAway", Rect(500, 494, 100, 30), kTextPanelAt, kTextPanelScreen, std::nullopt},
        // The margin ends exactly on the panel's edge: touching is not in the way.
        PlaceRectCase{"TouchingEdge", Rect(500, 346, 100, 30), kTextPanelAt, kTextPanelScreen, std::nullopt},
        // Under the panel: just above the grown target is nearest.
        PlaceRectCase{"UnderTheTarget", Rect(600, 410, 100, 30), kTextPanelAt, kTextPanelScreen, Point{500, 465}},
        // Near the top: above is clamped back into the way, so below wins.
        PlaceRectCase{"NearTheTop", Rect(600, 820, 100, 30), Rect(500, 800, 340, 64), kTextPanelScreen,
                      Point{500, 731}},
        PlaceRectCase{"LargerThanTheBounds", Rect(0, 0, 50, 50), Rect(0, 0, 340, 64), Rect(0, 0, 300, 80),
                      std::nullopt},
        // A target over the whole screen leaves no clear place.
        PlaceRectCase{"NothingClear", kTextPanelScreen, kTextPanelAt, kTextPanelScreen, std::nullopt}),
    TextPanelCaseName{});

struct SmoothingCase {
    std::string name;
    Point target;
    Point expected;
};

void PrintTo(const SmoothingCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextPanelSmoothing : public ::testing::TestWithParam<SmoothingCase> {};

TEST_P(TextPanelSmoothing, SnapsWithinHalfAPointElseCoversAQuarter)
{
    const Point result = TextCommandPanelController::smoothedOrigin({100, 100}, GetParam().target);
    EXPECT_DOUBLE_EQ(result.x, GetParam().expected.x);
    EXPECT_DOUBLE_EQ(result.y, GetParam().expected.y);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextPanelSmoothing,
                         ::testing::Values(SmoothingCase{"SnapsAtPointFour", {100.4, 99.6}, {100.4, 99.6}},
                                           SmoothingCase{"MovesAtPointSix", {100.6, 100}, {100.144, 100}},
                                           SmoothingCase{"Far", {200, 50}, {124, 88}}),
                         TextPanelCaseName{});

// ---------------------------------------------------------------- the panel with the coordinator

// Keys in a store of their own, made before the coordinator reads them.
struct TextPanelKeys {
    InMemorySecretStore secrets;
    KeychainStore keychain{secrets, QStringLiteral("ai.corvane.diruzu")};
    TextPanelKeys()
    {
        keychain.save(QStringLiteral("gemini-key"), QString::fromLatin1(KeychainStore::kGeminiAccount));
        keychain.save(QStringLiteral("jev-key"), QString::fromLatin1(KeychainStore::kJevAccount));
    }
};

class TextPanelTest : protected TextPanelKeys, public testing::UiCoordinatorTest {
protected:
    explicit TextPanelTest(const QString& desktop = testing::kUiTwoDisplaysDesktop)
        : testing::UiCoordinatorTest(false, [this, desktop](CompanionManager::Environment& environment) {
              if (desktop != testing::kUiTwoDisplaysDesktop) {
                  mac = loadUiTestDesktop(desktop, clock);
                  environment.desktop = mac->services();
              }
              settings.setValue(QStringLiteral("hasCompletedModeSetup"), PropertyValue(true));
              environment.keychain = &keychain;
              environment.makeTextCommandPanelManager = [this](CompanionManager& companion) {
                  const DesktopServices services = mac->services();
                  return std::make_unique<TextCommandPanelController>(
                      companion,
                      TextCommandPanelEnvironment{&clock, services.displays, services.ownWindows, services.pasteboard});
              };
          })
    {
    }

    TextCommandPanelController& panel()
    {
        return static_cast<TextCommandPanelController&>(coordinator->textCommandPanelManager());
    }
    QLineEdit& field() { return *panel().view()->field(); }

    // The pointer where the user puts it (global top-left, as the desktop takes it).
    void movePointerTo(Point topLeft) { mac->control().userMovesPointer(topLeft); }

    // The desktop's windows of the panel (shown or not).
    std::vector<vd::VirtualWindow> panelWindows() const
    {
        std::vector<vd::VirtualWindow> found;
        for (const WindowId id : mac->control().windowOrder()) {
            const auto window = mac->control().window(id);
            if (window && window->title == QStringLiteral("Diruzu Text Command")) {
                found.push_back(*window);
            }
        }
        return found;
    }

    // Every value the activity line held, in order, the current one last.
    QStringList activityHistory;
    void recordActivity()
    {
        QObject::connect(coordinator.get(), &CompanionManager::objectWillChange, &announcements,
                         [this](CompanionManager::Published property) {
                             if (property == CompanionManager::Published::textCommandActivityText) {
                                 activityHistory
                                     << coordinator->textCommandActivityText().value_or(QStringLiteral("<none>"));
                             }
                         });
    }

    void pressEscapeIn(QWidget& widget)
    {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&widget, &escape);
    }
};

// ---------------------------------------------------------------- Escape

struct EscapeCase {
    std::string name;
    bool withHandler;
};

void PrintTo(const EscapeCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextPanelEscape : public TextPanelTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(TextPanelEscape, NeverReachesTheField)
{
    int dismissals = 0;
    auto* view = new TextCommandPanelView(*coordinator, clock, [&dismissals] { ++dismissals; });
    TextCommandKeyablePanel window(nullptr, view);
    int escapes = 0;
    if (GetParam().withHandler) {
        window.onEscape = [&escapes] { ++escapes; };
    }
    view->field()->setText(QStringLiteral("draft"));

    pressEscapeIn(*view->field());
    pressEscapeIn(window);

    // The field's own Escape would have emptied it and dismissed the panel.
    EXPECT_EQ(view->field()->text(), QStringLiteral("draft"));
    EXPECT_EQ(dismissals, 0);
    EXPECT_EQ(escapes, GetParam().withHandler ? 2 : 0);
    EXPECT_TRUE(window.canBecomeKeyWindow());
}

INSTANTIATE_TEST_SUITE_P(Cases, TextPanelEscape,
                         ::testing::Values(EscapeCase{"WithHandler", true}, EscapeCase{"WithoutHandler", false}),
                         TextPanelCaseName{});

// ---------------------------------------------------------------- submit

struct SubmitCase {
    std::string name;
    QString typed;
    bool withKeys;
    // What the field holds afterwards.
    QString fieldAfter;
    // The request the coordinator took; none: nothing was accepted.
    std::optional<QString> request;
    std::optional<QString> activity;
};

void PrintTo(const SubmitCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextPanelSubmit : public TextPanelTest, public ::testing::WithParamInterface<SubmitCase> {};

TEST_P(TextPanelSubmit, TrimsEmptiesFirstAndKeepsWhatWasNotTaken)
{
    const SubmitCase& c = GetParam();
    if (!c.withKeys) {
        keychain.deleteItem(QString::fromLatin1(KeychainStore::kJevAccount));
    }
    panel().showPanel();
    pumpEvents();
    field().setText(c.typed);
    // What the field held when the coordinator first wrote during the call.
    std::optional<QString> fieldAtCall;
    QObject::connect(coordinator.get(), &CompanionManager::objectWillChange, &announcements, [&] {
        if (!fieldAtCall) {
            fieldAtCall = field().text();
        }
    });

    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&field(), &returnKey);

    EXPECT_EQ(field().text(), c.fieldAfter);
    EXPECT_EQ(coordinator->userRequestTextForCurrentTask(), c.request);
    if (c.activity) {
        EXPECT_EQ(coordinator->textCommandActivityText(), c.activity);
    }
    if (c.request || c.activity) {
        ASSERT_TRUE(fieldAtCall.has_value());
        EXPECT_EQ(*fieldAtCall, QString());
    } else {
        EXPECT_FALSE(fieldAtCall.has_value()) << "a blank text reached the coordinator";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextPanelSubmit,
    ::testing::Values(SubmitCase{"BlanksKeepTheText", QStringLiteral("  \t  "), true, QStringLiteral("  \t  "),
                                 std::nullopt, std::nullopt},
                      SubmitCase{"TrimmedAndTaken", QStringLiteral("  new note \t"), true, QString(),
                                 QStringLiteral("new note"), std::nullopt},
                      // Refused for the missing key: the trimmed text comes back.
                      SubmitCase{"RefusedPutsItBack", QStringLiteral("  new note "), false, QStringLiteral("new note"),
                                 std::nullopt,
                                 QStringLiteral("Add your Gemini and JEV keys in Settings \u2192 General")}),
    TextPanelCaseName{});

// ---------------------------------------------------------------- focus

TEST_F(TextPanelTest, FocusLeavesWhileATaskRunsAndReturnsAfter)
{
    panel().showPanel();
    pumpEvents();
    TextCommandPanelView& view = *panel().view();
    ASSERT_TRUE(view.isInputFocused());

    coordinator->setRunningTextCommand(true);
    pumpEvents();
    EXPECT_FALSE(view.isInputFocused());
    EXPECT_FALSE(field().isEnabled());
    EXPECT_TRUE(view.stopButton()->isVisibleTo(&view));

    // A focus request while the task runs leaves the field alone: the
    // deferred turn reads the running task when it comes.
    coordinator->updateTextCommandActivity(QStringLiteral("Clicking Send"));
    coordinator->finishTextCommand(std::nullopt);
    coordinator->setRunningTextCommand(true);
    pumpEvents();
    EXPECT_FALSE(view.isInputFocused());

    coordinator->finishTextCommand(QStringLiteral("Done"));
    pumpEvents();
    EXPECT_TRUE(view.isInputFocused());
    EXPECT_TRUE(field().isEnabled());
    EXPECT_FALSE(view.stopButton()->isVisibleTo(&view));
    EXPECT_EQ(view.activityText(), QStringLiteral("Done"));
    EXPECT_FALSE(view.isActivityDotActive());
}

// The user's Command-V, Command-C and Command-X in the panel, through the
// desktop: the field pastes what another app copied and copies to the
// pasteboard the other apps paste from, not to Qt's clipboard.
TEST_F(TextPanelTest, TheFieldPastesAndCopiesThroughTheDesktopsPasteboard)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("Qt's own"));
    panel().showPanel();
    pumpEvents();
    ASSERT_TRUE(panel().panel()->host().isKeyWindow());
    Pasteboard& pasteboard = *mac->services().pasteboard;
    const auto command = [this](std::uint16_t keyCode, const char* character) {
        mac->control().userPressesKey(keyCode, eventflags::command, QString::fromLatin1(character));
        pumpEvents();
    };
    mac->control().userCopies(QStringLiteral("open Notes"));
    command(9, "v");
    EXPECT_EQ(field().text(), QStringLiteral("open Notes"));

    field().setSelection(5, 5);
    command(8, "c");
    EXPECT_EQ(pasteboard.string(), QStringLiteral("Notes"));
    field().setSelection(0, 5);
    command(7, "x");
    EXPECT_EQ(pasteboard.string(), QStringLiteral("open "));
    EXPECT_EQ(field().text(), QStringLiteral("Notes"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Qt's own"));
}

// ---------------------------------------------------------------- fields editing through the pasteboard

// The fields that copy and paste through the desktop's pasteboard: the
// panel's own, a line edit (as the logs window's filter), a masked one (as a
// key field), and a text area, read-only (as the logs window's text) or
// editable.
enum class PasteboardField { panel, line, masked, readOnlyArea, area };

void PrintTo(PasteboardField field, std::ostream* out)
{
    switch (field) {
    case PasteboardField::panel: *out << "panel"; break;
    case PasteboardField::line: *out << "line"; break;
    case PasteboardField::masked: *out << "masked"; break;
    case PasteboardField::readOnlyArea: *out << "readOnlyArea"; break;
    case PasteboardField::area: *out << "area"; break;
    }
}

class TextPanelPasteboardField : public TextPanelTest {
protected:
    // The field of that kind, editing through the desktop's pasteboard;
    // without it (`withPasteboard` false): a twin with Qt's own clipboard.
    QWidget& makeField(PasteboardField kind, bool withPasteboard = true)
    {
        if (kind == PasteboardField::panel && withPasteboard) {
            panel().showPanel();
            pumpEvents();
            return field();
        }
        Pasteboard* pasteboard = withPasteboard ? mac->services().pasteboard : nullptr;
        if (kind == PasteboardField::readOnlyArea || kind == PasteboardField::area) {
            auto area = std::make_unique<QPlainTextEdit>();
            area->setReadOnly(kind == PasteboardField::readOnlyArea);
            editThroughPasteboard(*area, pasteboard);
            return *fields.emplace_back(std::move(area));
        }
        auto line = std::make_unique<QLineEdit>();
        if (kind == PasteboardField::masked) {
            line->setEchoMode(QLineEdit::Password);
        }
        editThroughPasteboard(*line, pasteboard);
        return *fields.emplace_back(std::move(line));
    }

    static QString textOf(QWidget& widget)
    {
        if (auto* area = qobject_cast<QPlainTextEdit*>(&widget)) {
            return area->toPlainText();
        }
        return static_cast<QLineEdit&>(widget).text();
    }
    static void setTextOf(QWidget& widget, const QString& text)
    {
        if (auto* area = qobject_cast<QPlainTextEdit*>(&widget)) {
            area->setPlainText(text);
        } else {
            static_cast<QLineEdit&>(widget).setText(text);
        }
    }
    // Selects `length` characters from `start` (none: the cursor goes there).
    static void select(QWidget& widget, int start, int length)
    {
        if (auto* area = qobject_cast<QPlainTextEdit*>(&widget)) {
            QTextCursor cursor = area->textCursor();
            cursor.setPosition(start);
            cursor.setPosition(start + length, QTextCursor::KeepAnchor);
            area->setTextCursor(cursor);
        } else if (length == 0) {
            static_cast<QLineEdit&>(widget).setCursorPosition(start);
        } else {
            static_cast<QLineEdit&>(widget).setSelection(start, length);
        }
    }
    static void typeInto(QWidget& widget, const QString& text)
    {
        for (const QChar character : text) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_A + (character.unicode() - u'a'), Qt::NoModifier,
                          QString(character));
            QCoreApplication::sendEvent(&widget, &key);
        }
    }
    static void pressStandardKey(QWidget& widget, QKeySequence::StandardKey standardKey)
    {
        const QKeyCombination combination = QKeySequence(standardKey)[0];
        QKeyEvent key(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
        QCoreApplication::sendEvent(&widget, &key);
    }

    std::vector<std::unique_ptr<QWidget>> fields;
};

// Paste and Undo: Undo right after a paste takes back the paste alone, as
// after Qt's own paste, never the typing before it nor a deletion that left
// the field empty; Redo puts it back. The field pastes from the desktop's
// pasteboard, its twin the same text from Qt's clipboard, and both go
// through the same keys. A row is what the user does, step by step, with
// what a line edit shows after each step and, where it differs, what a text
// area shows (its typing joins the step before).
struct PasteUndoStep {
    const char* what;
    const char* text;
    const char* textInArea = nullptr;
};

struct PasteUndoSequence {
    std::string name;
    std::vector<PasteUndoStep> steps;
    // False: for line edits only (a text area's own paste of an empty
    // clipboard does nothing, and none of Diruzu's editable fields is one).
    bool inTextArea = true;

    friend void PrintTo(const PasteUndoSequence& row, std::ostream* out) { *out << row.name; }
};

const PasteUndoSequence kPasteUndoSequences[] = {
    {"AfterTyping",
     {{"type abc", "abc"},
      {"paste", "abcXYZ"},
      {"undo", "abc"},
      {"redo", "abcXYZ"},
      {"type d", "abcXYZd"},
      {"undo", "abcXYZ", "abc"},
      {"paste over b", "aXYZcXYZ", "aXYZc"},
      {"undo", "abcXYZ", "abc"}}},
    // The selection deleted leaves the field empty: the paste is still a
    // step of its own, apart from the deletion.
    {"AfterBackspaceOverAll",
     {{"type abc", "abc"},
      {"select all", "abc"},
      {"backspace", ""},
      {"paste", "XYZ"},
      {"undo", ""},
      {"undo", "abc"},
      {"redo", ""},
      {"redo", "XYZ"}}},
    {"AfterDeleteOverAll",
     {{"type abc", "abc"}, {"select all", "abc"}, {"delete", ""}, {"paste", "XYZ"}, {"undo", ""}, {"undo", "abc"}}},
    {"AfterCutOfAll",
     {{"type abc", "abc"},
      {"select all", "abc"},
      {"cut", ""},
      {"XYZ copied elsewhere", ""},
      {"paste", "XYZ"},
      {"undo", ""},
      {"undo", "abc"}}},
    // The cursor at the start of the text, where it cannot move back.
    {"AtTheStart", {{"type abc", "abc"}, {"cursor to start", "abc"}, {"paste", "XYZabc"}, {"undo", "abc"}}},
    // An empty text pasted over everything deletes it, a step of its own:
    // the typing after it is undone alone.
    {"OfNothingOverAll",
     {{"type abc", "abc"},
      {"nothing copied elsewhere", "abc"},
      {"select all", "abc"},
      {"paste", ""},
      {"type d", "d"},
      {"undo", ""},
      {"undo", "abc"}},
     false},
};

using PasteUndoRow = std::tuple<std::pair<std::string, PasteboardField>, PasteUndoSequence>;

// Every sequence in each field it applies to.
std::vector<PasteUndoRow> pasteUndoRows()
{
    const std::pair<std::string, PasteboardField> fields[] = {{"PanelField", PasteboardField::panel},
                                                              {"LineEdit", PasteboardField::line},
                                                              {"TextArea", PasteboardField::area}};
    std::vector<PasteUndoRow> rows;
    for (const auto& field : fields) {
        for (const PasteUndoSequence& sequence : kPasteUndoSequences) {
            if (field.second != PasteboardField::area || sequence.inTextArea)
                rows.emplace_back(field, sequence);
        }
    }
    return rows;
}

class TextPanelPasteUndo : public TextPanelPasteboardField, public ::testing::WithParamInterface<PasteUndoRow> {};

TEST_P(TextPanelPasteUndo, APasteIsAnUndoStepOfItsOwnAsQtsOwnPasteIs)
{
    const PasteboardField kind = std::get<0>(GetParam()).second;
    const PasteUndoSequence& sequence = std::get<1>(GetParam());
    const auto copiedElsewhere = [this](const QString& text) {
        mac->control().userCopies(text);
        QGuiApplication::clipboard()->setText(text);
    };
    copiedElsewhere(QStringLiteral("XYZ"));
    const auto press = [](QWidget& widget, Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&widget, &event);
    };
    const std::map<std::string, std::function<void(QWidget&)>> steps = {
        {"type abc", [](QWidget& widget) { typeInto(widget, QStringLiteral("abc")); }},
        {"type d", [](QWidget& widget) { typeInto(widget, QStringLiteral("d")); }},
        {"select all", [](QWidget& widget) { pressStandardKey(widget, QKeySequence::SelectAll); }},
        {"cursor to start", [](QWidget& widget) { select(widget, 0, 0); }},
        {"backspace", [&](QWidget& widget) { press(widget, Qt::Key_Backspace); }},
        {"delete", [&](QWidget& widget) { press(widget, Qt::Key_Delete); }},
        {"cut", [](QWidget& widget) { pressStandardKey(widget, QKeySequence::Cut); }},
        {"XYZ copied elsewhere", [&](QWidget&) { copiedElsewhere(QStringLiteral("XYZ")); }},
        {"nothing copied elsewhere", [&](QWidget&) { copiedElsewhere(QString()); }},
        {"paste", [](QWidget& widget) { pressStandardKey(widget, QKeySequence::Paste); }},
        {"paste over b",
         [](QWidget& widget) {
             select(widget, 1, 1);
             pressStandardKey(widget, QKeySequence::Paste);
         }},
        {"undo", [](QWidget& widget) { pressStandardKey(widget, QKeySequence::Undo); }},
        {"redo", [](QWidget& widget) { pressStandardKey(widget, QKeySequence::Redo); }},
    };
    QWidget& field = makeField(kind);
    QWidget& twin = makeField(kind, false);
    QStringList expected;
    QStringList fieldTexts;
    QStringList twinTexts;
    for (const PasteUndoStep& step : sequence.steps) {
        const auto& act = steps.at(step.what);
        act(field);
        act(twin);
        const char* text = kind == PasteboardField::area && step.textInArea ? step.textInArea : step.text;
        expected << QStringLiteral("%1: %2").arg(QLatin1String(step.what), QLatin1String(text));
        fieldTexts << QStringLiteral("%1: %2").arg(QLatin1String(step.what), textOf(field));
        twinTexts << QStringLiteral("%1: %2").arg(QLatin1String(step.what), textOf(twin));
    }
    EXPECT_EQ(fieldTexts.join(u'\n').toStdString(), twinTexts.join(u'\n').toStdString());
    EXPECT_EQ(fieldTexts.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
}

INSTANTIATE_TEST_SUITE_P(Fields, TextPanelPasteUndo, ::testing::ValuesIn(pasteUndoRows()), [](const auto& row) {
    return std::get<0>(row.param).first + "_" + std::get<1>(row.param).name;
});

// A right click's menu in the field: its Cut, Copy and Paste go through the
// desktop's pasteboard, as the keys do, never through Qt's clipboard; a
// masked field copies and cuts nothing. The menu opens for the right click
// as the field gets it from the window system: the desktop's own-window
// host opens none (a menu would be a window of its own, which it does not
// show), so the menu is met here at the field.
struct ContextMenuCase {
    std::string name;
    PasteboardField field;
    // On the pasteboard after Copy with "Notes" of "open Notes" selected;
    // none: Copy is not offered and the pasteboard keeps what it held.
    std::optional<QString> copied;
    // The field's text after Cut with "open " selected; none: not offered.
    std::optional<QString> afterCut;
    // The field's text after Paste of "XYZ" at its start; none: not offered.
    std::optional<QString> afterPaste;

    friend void PrintTo(const ContextMenuCase& row, std::ostream* out) { *out << row.name; }
};

class TextPanelContextMenu : public TextPanelPasteboardField, public ::testing::WithParamInterface<ContextMenuCase> {
protected:
    // Opens the field's context menu, as a right click at its corner does,
    // and chooses the command of that title ("Copy", ...) when it is
    // offered; false when it is not.
    static bool choose(QWidget& field, const char* title)
    {
        // The offscreen platform's notes on the menu's window (it neither
        // raises windows nor grabs the keyboard) say nothing of the test.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
                if (!message.startsWith(QLatin1String("This plugin does not support"))) {
                    std::fprintf(stderr, "%s\n", qPrintable(message));
                }
            });
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        auto* area = qobject_cast<QPlainTextEdit*>(&field);
        QWidget& clicked = area ? *area->viewport() : field;
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(4, 4), clicked.mapToGlobal(QPoint(4, 4)));
        QCoreApplication::sendEvent(&clicked, &rightClick);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            ADD_FAILURE() << "no menu opened";
            return false;
        }
        QAction* command = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text().remove(u'&').section(u'\t', 0, 0) == QLatin1String(title)) {
                command = action;
            }
        }
        const bool offered = command && command->isEnabled();
        if (offered) {
            command->trigger();
        }
        menu->close();
        pumpEvents();
        return offered;
    }
};

TEST_P(TextPanelContextMenu, CutCopyAndPasteGoThroughTheDesktopsPasteboard)
{
    const ContextMenuCase& c = GetParam();
    QGuiApplication::clipboard()->setText(QStringLiteral("Qt's own"));
    Pasteboard& pasteboard = *mac->services().pasteboard;
    mac->control().userCopies(QStringLiteral("other"));
    QWidget& field = makeField(c.field);
    setTextOf(field, QStringLiteral("open Notes"));

    select(field, 5, 5);
    EXPECT_EQ(choose(field, "Copy"), c.copied.has_value());
    EXPECT_EQ(pasteboard.string().value_or(QString()).toStdString(),
              c.copied.value_or(QStringLiteral("other")).toStdString());

    mac->control().userCopies(QStringLiteral("other"));
    select(field, 0, 5);
    EXPECT_EQ(choose(field, "Cut"), c.afterCut.has_value());
    EXPECT_EQ(textOf(field).toStdString(), c.afterCut.value_or(QStringLiteral("open Notes")).toStdString());
    EXPECT_EQ(pasteboard.string().value_or(QString()).toStdString(), c.afterCut ? "open " : "other");

    // Paste is offered only while the pasteboard holds a text.
    const QString beforePaste = textOf(field);
    pasteboard.clearContents();
    select(field, 0, 0);
    EXPECT_FALSE(choose(field, "Paste"));
    mac->control().userCopies(QStringLiteral("XYZ"));
    select(field, 0, 0);
    EXPECT_EQ(choose(field, "Paste"), c.afterPaste.has_value());
    EXPECT_EQ(textOf(field).toStdString(), c.afterPaste.value_or(beforePaste).toStdString());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Qt's own");
}

INSTANTIATE_TEST_SUITE_P(Fields, TextPanelContextMenu,
                         ::testing::Values(ContextMenuCase{"PanelField", PasteboardField::panel,
                                                           QStringLiteral("Notes"), QStringLiteral("Notes"),
                                                           QStringLiteral("XYZNotes")},
                                           ContextMenuCase{"MaskedField", PasteboardField::masked, std::nullopt,
                                                           std::nullopt, QStringLiteral("XYZopen Notes")},
                                           ContextMenuCase{"ReadOnlyTextArea", PasteboardField::readOnlyArea,
                                                           QStringLiteral("Notes"), std::nullopt, std::nullopt},
                                           ContextMenuCase{"TextArea", PasteboardField::area, QStringLiteral("Notes"),
                                                           QStringLiteral("Notes"), QStringLiteral("XYZNotes")}),
                         TextPanelCaseName{});

// A click in another app takes the keyboard from the panel; a click in its
// field gives it back, and typing goes on there rather than to the other app.
TEST_F(TextPanelTest, AClickInThePanelTakesTheKeyboardBackFromAnotherApp)
{
    panel().showPanel();
    pumpEvents();
    OwnWindowWidgetHost& host = panel().panel()->host();
    ASSERT_TRUE(host.isKeyWindow());
    const Rect shown = host.frame();
    const double outside = shown.minX() > 200 ? shown.minX() - 100 : shown.maxX() + 100;
    mac->control().userClicks({outside, shown.midY()});
    pumpEvents();
    ASSERT_TRUE(host.isVisible());
    ASSERT_FALSE(host.isKeyWindow());

    const QPoint inField = field().mapTo(panel().panel(), field().rect().center());
    mac->control().userClicks({shown.minX() + inField.x(), shown.minY() + inField.y()});
    pumpEvents();
    EXPECT_TRUE(host.isKeyWindow());
    mac->control().userTypes(QStringLiteral("open Notes"));
    pumpEvents();
    EXPECT_EQ(field().text(), QStringLiteral("open Notes"));
}

// ---------------------------------------------------------------- showing and tracking

TEST_F(TextPanelTest, ShowingTwiceReusesTheWindowAndFadesInAgain)
{
    panel().showPanel();
    TextCommandKeyablePanel* first = panel().panel();
    advanceSeconds(0.2);
    EXPECT_DOUBLE_EQ(panel().alphaValue(), 1.0);
    EXPECT_TRUE(first->host().isKeyWindow());

    panel().showPanel();
    EXPECT_EQ(panel().panel(), first);
    EXPECT_DOUBLE_EQ(panel().alphaValue(), 0.0);
    advanceSeconds(0.06);
    EXPECT_GT(panel().alphaValue(), 0.0);
    EXPECT_LT(panel().alphaValue(), 1.0);
    advanceSeconds(0.1);
    EXPECT_DOUBLE_EQ(panel().alphaValue(), 1.0);
    EXPECT_TRUE(panel().isTracking());
    const auto windows = panelWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows.front().isVisible);
    EXPECT_EQ(windows.front().layer, 3);
}

TEST_F(TextPanelTest, ThePanelGlidesAfterThePointerUnlessFrozen)
{
    // The left display is 800 × 600; top-left (200, 200) is bottom-left (200, 400).
    movePointerTo({200, 200});
    panel().showPanel();
    ASSERT_EQ(panel().panelFrame(), Rect(256, 304, 340, 64));
    ASSERT_EQ(panelWindows().front().boundsTopLeft, Rect(256, 232, 340, 64));

    // Showing restarts tracking, which forgets the origin: the first tick
    // places the panel afresh, later ones glide.
    advance(TextCommandPanelController::kTrackingInterval);
    movePointerTo({300, 200});
    advance(TextCommandPanelController::kTrackingInterval);
    EXPECT_DOUBLE_EQ(panel().panelFrame()->minX(), 256 + 100 * 0.24);
    // Settled: the placement on the target, the window within 0.35 of it.
    advanceSeconds(2);
    EXPECT_EQ(panel().currentPanelOrigin(), (Point{356, 304}));
    EXPECT_NEAR(panel().panelFrame()->minX(), 356, 0.35);
    EXPECT_NEAR(panelWindows().front().boundsTopLeft.minX(), 356, 0.35);
    const Rect settled = *panel().panelFrame();

    // A still pointer: no window work at all.
    const int changes = panel().frameChangeCount();
    advanceSeconds(1);
    EXPECT_EQ(panel().frameChangeCount(), changes);

    // Frozen while a typed task runs: the ticks leave it where it is.
    panel().setTrackingFrozen(true);
    movePointerTo({100, 400});
    advanceSeconds(1);
    EXPECT_EQ(panel().panelFrame(), settled);

    // The task ends: the first tick jumps, it does not glide.
    panel().setTrackingFrozen(false);
    panel().startMouseTracking();
    advance(TextCommandPanelController::kTrackingInterval);
    EXPECT_EQ(panel().panelFrame(), Rect(156, 104, 340, 64));
}

// On its way after the pointer the panel passes over points it keeps clear
// of at rest: the desktop is told where it stops, and that a glide cut short
// by a typed task stops where the panel is.
TEST_F(TextPanelTest, TheDesktopKnowsWhereTheGlidingPanelComesToRest)
{
    OwnWindows& own = *mac->services().ownWindows;
    movePointerTo({200, 200});
    panel().showPanel();
    advance(TextCommandPanelController::kTrackingInterval);
    // At rest at top-left (256, 232); the pointer moves so that it heads
    // for (356, 432), and one frame takes it a quarter of the way.
    movePointerTo({300, 400});
    advance(TextCommandPanelController::kTrackingInterval);
    ASSERT_EQ(panelWindows().front().boundsTopLeft, Rect(280, 280, 340, 64));
    const Point passed{300, 300};
    const Point ahead{400, 450};
    EXPECT_TRUE(own.windowTakingPointerAt(passed));
    EXPECT_FALSE(own.windowTakingPointerAtRest(passed));
    EXPECT_FALSE(own.windowTakingPointerAt(ahead));
    EXPECT_TRUE(own.windowTakingPointerAtRest(ahead));
    EXPECT_FALSE(own.windowTakingPointerAtRest({300, 400})) << "clear of the pointer at rest";

    // A typed task holds it where it is.
    panel().setTrackingFrozen(true);
    EXPECT_TRUE(own.windowTakingPointerAtRest(passed));
    EXPECT_FALSE(own.windowTakingPointerAtRest(ahead));

    // Tracking again, it jumps to its place beside the pointer and rests.
    panel().setTrackingFrozen(false);
    panel().startMouseTracking();
    advance(TextCommandPanelController::kTrackingInterval);
    EXPECT_TRUE(own.windowTakingPointerAt(ahead));
    EXPECT_TRUE(own.windowTakingPointerAtRest(ahead));
    EXPECT_FALSE(own.windowTakingPointerAtRest(passed));
}

TEST_F(TextPanelTest, APointerBetweenTwoScreensUsesTheMainOne)
{
    vd::VirtualDesktopControl& control = mac->control();
    control.removeAllDisplays();
    control.addDisplay({1, Rect(0, 0, 800, 600), 1, QStringLiteral("Left")});
    control.addDisplay({2, Rect(1000, 0, 800, 600), 1, QStringLiteral("Right")});
    control.setMainScreen(2);
    movePointerTo({900, 300});

    panel().showPanel();
    // On the first screen it would have gone left of the pointer at x 504.
    EXPECT_EQ(panel().panelFrame(), Rect(1012, 204, 340, 64));
}

TEST_F(TextPanelTest, RepositionBeforeAnyShowingOrWhileHiddenDoesNothing)
{
    panel().repositionPanel(Rect(0, 0, 800, 600));
    EXPECT_EQ(panel().panel(), nullptr);
    panel().showPanel();
    const auto shown = panel().panelFrame();
    pressEscapeIn(field());
    panel().repositionPanel(*shown);
    EXPECT_EQ(panel().panelFrame(), shown);
    EXPECT_FALSE(panel().isPanelVisible());
}

// ---------------------------------------------------------------- dismissal

TEST_F(TextPanelTest, DismissalDuringATaskEndsItStoppedAndClearsTheActivity)
{
    recordActivity();
    panel().showPanel();
    pumpEvents();
    coordinator->setRunningTextCommand(true);
    panel().setTrackingFrozen(true);
    coordinator->updateTextCommandActivity(QStringLiteral("Clicking Send"));
    pumpEvents();
    ASSERT_EQ(panel().view()->activityText(), QStringLiteral("Clicking Send"));

    pressEscapeIn(field());

    EXPECT_FALSE(coordinator->isTextCommandRunning());
    EXPECT_FALSE(coordinator->textCommandActivityText().has_value());
    EXPECT_TRUE(activityHistory.contains(QStringLiteral("Stopped"))) << activityHistory.join(" | ").toStdString();
    EXPECT_FALSE(panel().isPanelVisible());
    EXPECT_FALSE(panel().isTracking());
    EXPECT_FALSE(panelWindows().front().isVisible);
    pumpEvents();
    EXPECT_EQ(panel().view()->activityText(), QString());

    // Shown again, it starts with an empty activity line.
    panel().showPanel();
    pumpEvents();
    EXPECT_EQ(panel().view()->activityText(), QString());
}

// ---------------------------------------------------------------- on the desktop

class TextPanelOnDesktop : public TextPanelTest {
protected:
    TextPanelOnDesktop()
        : TextPanelTest(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/text-panel-button.json"))
    {
    }

    QString formTitle() const
    {
        for (const WindowId id : mac->control().windowOrder()) {
            const auto window = mac->control().window(id);
            if (window && window->scenarioId == QStringLiteral("form-window")) {
                return window->title;
            }
        }
        return {};
    }

    // A click as the driver posts it, through the HID system.
    void driverClick(Point topLeft)
    {
        EventPoster& poster = *mac->services().eventPoster;
        for (const EventType type : {EventType::leftMouseDown, EventType::leftMouseUp}) {
            const auto event = poster.createMouseEvent(EventOrigin::hidSystemState, type, topLeft, MouseButton::left);
            ASSERT_TRUE(event.has_value());
            poster.postToHIDEventTap(*event);
        }
        pumpEvents();
    }
};

TEST_F(TextPanelOnDesktop, AClickOnAButtonUnderThePanelPressesItOnceThePanelSteppedAside)
{
    const auto button = mac->control().elementById(QStringLiteral("form-send"));
    ASSERT_TRUE(button.has_value());
    const Rect buttonTopLeft = button->frameTopLeft;
    const Point centre = buttonTopLeft.center();
    panel().showPanel();
    advanceSeconds(0.2);
    const Rect panelTopLeft = panelWindows().front().boundsTopLeft;
    ASSERT_TRUE(panelTopLeft.contains(centre)) << describeRect(panelTopLeft).toStdString();

    // Under the panel, the click lands on the panel.
    driverClick(centre);
    EXPECT_EQ(formTitle(), QStringLiteral("Form"));

    // The step's target is resolved: the panel steps aside, then the click.
    ElementResolver::Resolution resolution;
    const double screenHeight = 700;
    resolution.globalScreenRect = flipRectY(buttonTopLeft, screenHeight).standardized();
    resolution.globalScreenPoint = flipPointY(centre, screenHeight);
    resolution.displayFrame = Rect(0, 0, 1000, 700);
    resolution.label = QStringLiteral("Send");
    coordinator->handleResolvedPoint(resolution);
    EXPECT_FALSE(panelWindows().front().boundsTopLeft.contains(centre));
    EXPECT_FALSE(panelWindows().front().boundsTopLeft.intersects(buttonTopLeft.insetBy(-24, -24)));

    driverClick(centre);
    EXPECT_EQ(formTitle(), QStringLiteral("Sent"));
}

}  // namespace
}  // namespace diruzu
