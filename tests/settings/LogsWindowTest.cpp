// The logs window's texts (pretty blocks, raw lines, the filter) over
// hand-made events and a real day file, and the window itself: copy in both
// modes, reuse and centring, the reload on every show, and the reveal of
// the log folder.
#include "eventlog/PipelineLogStore.h"
#include "platform/Pasteboard.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "platform/virtual/VirtualWorkspace.h"
#include "settings/DiruzuLogsWindowManager.h"
#include "settings/DiruzuLogsWindowView.h"
#include "ui/AppearancePalette.h"

#include "TaskTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;

PipelineLogEvent logsTestEvent(const char* status, const char* category, const char* name,
                               std::optional<QString> message, PipelineLogMetadata metadata)
{
    PipelineLogEvent event;
    event.id = QStringLiteral("6F1C5E2A-0000-4000-8000-000000000001");
    event.timestamp = QStringLiteral("2026-03-20T12:00:00.042Z");
    event.category = QString::fromLatin1(category);
    event.name = QString::fromLatin1(name);
    event.status = QString::fromLatin1(status);
    event.message = std::move(message);
    event.metadata = std::move(metadata);
    return event;
}

TEST(LogsWindowTextTest, PrettyBlocksFollowTheSectionRules)
{
    const struct {
        const char* what;
        PipelineLogEvent event;
        const char* block;
    } cases[] = {
        {"header alone", logsTestEvent("ok", "app", "launch", std::nullopt, {}),
         "2026-03-20T12:00:00.042Z [OK] app.launch"},
        {"empty message writes no line", logsTestEvent("ok", "app", "launch", QString(), {}),
         "2026-03-20T12:00:00.042Z [OK] app.launch"},
        {"trace, task and target in order",
         logsTestEvent("failed", "workflow", "step", QStringLiteral("Couldn’t find “Send”"),
                       {{"trace_id", "T1"}, {"goal", "send mail"}, {"target_label", "Send"}}),
         "2026-03-20T12:00:00.042Z [FAILED] workflow.step\n  msg: Couldn’t find “Send”\n  trace: id=T1\n"
         "  task: goal=send mail\n  target: label=Send"},
        {"resolved label wins and neither label key is listed",
         logsTestEvent("ok", "grounding", "resolve", std::nullopt,
                       {{"resolved_label", "Search"}, {"label", "Find"}, {"zeta", "z"}}),
         "2026-03-20T12:00:00.042Z [OK] grounding.resolve\n  target: label=Search\n  meta:\n    zeta: z"},
        {"the latest count wins, the other is listed under meta",
         logsTestEvent("ok", "perception", "marks", std::nullopt,
                       {{"latest_target_count", "12"}, {"target_count", "9"}}),
         "2026-03-20T12:00:00.042Z [OK] perception.marks\n  result: targets=12\n  meta:\n    target_count: 9"},
        {"x without y gives no point and is not listed",
         logsTestEvent("ok", "action", "click", std::nullopt, {{"resolved_x", "10"}, {"resolved_rect", "{0,0,5,5}"}}),
         "2026-03-20T12:00:00.042Z [OK] action.click\n  geometry: rect={0,0,5,5}"},
        {"a point, the context and an empty goal under meta in key order",
         logsTestEvent("ok", "action", "click", std::nullopt,
                       {{"y", "20"},
                        {"x", "10"},
                        {"goal", ""},
                        {"frontmost_app", "Notes"},
                        {"frontmost_pid", "200"},
                        {"b_key", "2"},
                        {"a_key", "1"}}),
         "2026-03-20T12:00:00.042Z [OK] action.click\n  geometry: point=10,20\n  context: frontmost=Notes  pid=200\n"
         "  meta:\n    a_key: 1\n    b_key: 2\n    goal: "},
        {"non-ASCII and a slash are shown as stored",
         logsTestEvent("ok", "ui", "open_url", QStringLiteral("Öffne https://example.com/a"), {{"app", "Café/Bar"}}),
         "2026-03-20T12:00:00.042Z [OK] ui.open_url\n  msg: Öffne https://example.com/a\n  task: app=Café/Bar"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiruzuLogsWindowView::prettyLine(c.event), QString::fromUtf8(c.block)) << c.what;
    }
    EXPECT_EQ(DiruzuLogsWindowView::hiddenMetadataKeys().size(), 30);
}

TEST(LogsWindowTextTest, RawLinesAreTheDayFileLines)
{
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 3, 20), QTime(12, 0), QTimeZone::utc())};
    InMemorySettingsStore settings;
    settings.setValue(PipelineLogStore::kRewriteDoneSettingKey, PropertyValue(true));
    PipelineLogStore::Environment environment;
    environment.clock = &clock;
    environment.settings = &settings;
    environment.logDirectoryPath = dir.filePath(QStringLiteral("logs"));
    environment.timeZone = QTimeZone::utc();
    PipelineLogStore store(environment);
    store.record(QStringLiteral("ui"), QStringLiteral("open_url"), QStringLiteral("ok"),
                 QStringLiteral("Öffne “https://example.com/a”"), {{QStringLiteral("path"), QStringLiteral("a/b")}});
    store.record(QStringLiteral("app"), QStringLiteral("launch"), QStringLiteral("ok"));
    store.waitForPendingWrites();

    QFile dayFile(store.logFileURL());
    ASSERT_TRUE(dayFile.open(QIODevice::ReadOnly));
    const QStringList fileLines = QString::fromUtf8(dayFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(fileLines.size(), 2);
    EXPECT_EQ(DiruzuLogsWindowView::rawLine(store.events()[0]), fileLines[0]);
    EXPECT_EQ(DiruzuLogsWindowView::rawLine(store.events()[1]), fileLines[1]);
    EXPECT_TRUE(fileLines[0].contains(QStringLiteral("a\\/b")));
    EXPECT_FALSE(fileLines[1].contains(QStringLiteral("\"message\"")));
    EXPECT_EQ(DiruzuLogsWindowView::rawText(store.events(), QString()), fileLines.join(QLatin1Char('\n')));
}

TEST(LogsWindowTextTest, FilterTrimsLowerCasesAndSearchesTheRawLineFirst)
{
    const QList<PipelineLogEvent> events = {
        logsTestEvent("failed", "action", "click", QStringLiteral("Missed"), {{"app", "Notes"}}),
        logsTestEvent("ok", "ui", "open_url", std::nullopt, {{"url", "https://example.com/a"}}),
        logsTestEvent("ok", "app", "launch", std::nullopt, {}),
    };
    const struct {
        const char* filter;
        int passed;
    } cases[] = {
        {"", 3},
        {" \n\t ", 3},
        {"FAILED", 1},
        {"  notes ", 1},
        // A JSON field name is in every raw line.
        {"status", 3},
        // The raw line escapes the slash; the value itself has it.
        {"example.com/a", 1},
        {"nothing like it", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiruzuLogsWindowView::filteredEvents(events, QString::fromLatin1(c.filter)).size(), c.passed)
            << '"' << c.filter << '"';
    }
    EXPECT_EQ(DiruzuLogsWindowView::prettyText(events, QStringLiteral("launch")),
              QStringLiteral("2026-03-20T12:00:00.042Z [OK] app.launch"));
}

class LogsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.setValue(PipelineLogStore::kRewriteDoneSettingKey, PropertyValue(true));
        auto loaded = vd::loadDesktopScenarioText(
            R"({"displays": [{"id": 1, "frame": [0, 0, 1280, 800], "scale": 1, "name": "Built-in Display"}],
                "apps": [{"pid": 100, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "self": true}]})",
            QStringLiteral("logs"), clock);
        ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
        mac = std::move(loaded.desktop);
        PipelineLogStore::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.logDirectoryPath = dir.filePath(QStringLiteral("Diruzu/logs"));
        environment.timeZone = QTimeZone::utc();
        store = std::make_unique<PipelineLogStore>(environment);
        store->record(QStringLiteral("action"), QStringLiteral("click"), QStringLiteral("failed"),
                      QStringLiteral("Missed"));
        store->record(QStringLiteral("app"), QStringLiteral("launch"), QStringLiteral("ok"));
        store->record(QStringLiteral("action"), QStringLiteral("type"), QStringLiteral("ok"));
    }

    vd::VirtualWorkspace& workspace() { return static_cast<vd::VirtualWorkspace&>(*mac->services().workspace); }
    Pasteboard& pasteboard() { return *mac->services().pasteboard; }
    // A view of the store made now and drawn at once.
    std::unique_ptr<DiruzuLogsWindowView> viewAfresh(const char* filter, DiruzuLogDisplayMode mode)
    {
        auto view = std::make_unique<DiruzuLogsWindowView>(*store, workspace(), &pasteboard());
        view->resize(800, 300);
        view->setFilterText(QString::fromLatin1(filter));
        view->setDisplayMode(mode);
        view->redraw();
        return view;
    }

    ManualClock clock{QDateTime(QDate(2026, 3, 20), QTime(12, 0), QTimeZone::utc())};
    QTemporaryDir dir;
    InMemorySettingsStore settings;
    std::unique_ptr<vd::VirtualMac> mac;
    std::unique_ptr<PipelineLogStore> store;
};

// Copy writes the desktop's general pasteboard, which the desktop's apps
// paste from: cleared of what another app put there, then the shown text
// alone as plain text. Qt's own clipboard, which no app reads, is left alone.
TEST_F(LogsWindowTest, CopyPutsExactlyTheShownTextInBothModes)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("Qt's own"));
    PasteboardItem earlier;
    earlier.dataByType[pasteboardtype::html] = "<b>earlier</b>";
    pasteboard().writeItems({earlier, earlier});
    DiruzuLogsWindowView view(*store, workspace(), &pasteboard());
    view.setFilterText(QStringLiteral("  action "));
    testing::pumpEvents();
    EXPECT_EQ(view.countLabel().text(), QStringLiteral("2 of 3"));
    view.copyButton().click();
    ASSERT_EQ(pasteboard().items().size(), 1U);
    EXPECT_EQ(pasteboard().items().front().dataByType.size(), 1U);
    const QString pretty = pasteboard().string().value_or(QString());
    EXPECT_EQ(pretty.count(QStringLiteral("\n\n")), 1);
    EXPECT_TRUE(pretty.contains(QStringLiteral("[FAILED] action.click\n  msg: Missed")));
    EXPECT_FALSE(pretty.contains(QStringLiteral("app.launch")));
    EXPECT_EQ(pretty, view.textArea().toPlainText());

    view.modeSegment(DiruzuLogDisplayMode::raw).click();
    testing::pumpEvents();
    view.copyButton().click();
    const QString raw = pasteboard().string().value_or(QString());
    EXPECT_EQ(raw,
              DiruzuLogsWindowView::rawLine(store->events()[0]) + QLatin1Char('\n')
                  + DiruzuLogsWindowView::rawLine(store->events()[2]));
    EXPECT_EQ(raw, view.textArea().toPlainText());

    view.setFilterText(QStringLiteral("no such event"));
    testing::pumpEvents();
    view.copyButton().click();
    EXPECT_EQ(pasteboard().string(), QString());
    EXPECT_EQ(view.countLabel().text(), QStringLiteral("0 of 3"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Qt's own"));
}

// Command-C (Control in Qt) on a selection of the text and Command-V in the
// filter go through the desktop's pasteboard too; typing into the text
// changes nothing, so Command-X and Command-V there do nothing.
TEST_F(LogsWindowTest, TheTextCopiesAndTheFilterPastesThroughTheDesktopsPasteboard)
{
    DiruzuLogsWindowView view(*store, workspace(), &pasteboard());
    testing::pumpEvents();
    const auto press = [](QWidget& widget, Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::ControlModifier);
        QApplication::sendEvent(&widget, &event);
    };
    QPlainTextEdit& text = view.textArea();
    const QString shown = text.toPlainText();
    QTextCursor selection = text.textCursor();
    selection.setPosition(0);
    selection.setPosition(26, QTextCursor::KeepAnchor);
    text.setTextCursor(selection);
    press(text, Qt::Key_C);
    EXPECT_EQ(pasteboard().string(), shown.left(26));
    for (const Qt::Key key : {Qt::Key_X, Qt::Key_V}) {
        press(text, key);
        EXPECT_EQ(text.toPlainText(), shown);
    }
    EXPECT_EQ(pasteboard().string(), shown.left(26));

    mac->control().userCopies(QStringLiteral("launch"));
    press(view.filterField(), Qt::Key_V);
    testing::pumpEvents();
    EXPECT_EQ(view.filterText(), QStringLiteral("launch"));
    EXPECT_EQ(view.countLabel().text(), QStringLiteral("1 of 3"));
}

TEST_F(LogsWindowTest, ShowReusesTheWindowReloadsCentresAndKeepsFilterAndMode)
{
    DiruzuLogsWindowManager manager(*store, workspace(), &pasteboard());
    manager.show();
    testing::pumpEvents();
    QWidget* window = manager.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Diruzu Logs"));
    EXPECT_EQ(window->minimumSize(), QSize(760, 460));
    DiruzuLogsWindowView* view = manager.view();
    // Shown right after three records: the reload waited for their writes.
    EXPECT_EQ(view->countLabel().text(), QStringLiteral("3 of 3"));
    view->setFilterText(QStringLiteral("launch"));
    view->setDisplayMode(DiruzuLogDisplayMode::raw);
    window->close();
    window->move(0, 0);

    store->record(QStringLiteral("app"), QStringLiteral("launch"), QStringLiteral("ok"));
    manager.show();
    testing::pumpEvents();
    EXPECT_EQ(manager.window(), window);
    EXPECT_EQ(manager.view(), view);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(view->filterField().text(), QStringLiteral("launch"));
    EXPECT_EQ(view->displayMode(), DiruzuLogDisplayMode::raw);
    EXPECT_EQ(view->countLabel().text(), QStringLiteral("2 of 4"));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((window->frameGeometry().center() - screenCentre).manhattanLength(), 2);
}

// The day file holds `events` (one line each), as the store writes it.
void writeLogsDayFile(const QString& path, const QList<PipelineLogEvent>& events)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const PipelineLogEvent& event : events) {
        file.write(QByteArray::fromStdString(event.encodedLine()) + '\n');
    }
}

// Between two reloads the day file lost its oldest events, gained new ones
// or changed otherwise; the text area then holds what a view made afresh
// shows, the caret and the view at the start as after any new text.
TEST_F(LogsWindowTest, TextAreaAfterAReloadEqualsTheWholeTextShownAfresh)
{
    QList<PipelineLogEvent> events;
    for (int index = 0; index < 12; ++index) {
        PipelineLogEvent event = logsTestEvent(index % 3 == 0 ? "failed" : "ok", index % 2 ? "action" : "app",
                                               index % 2 ? "click" : "launch", QStringLiteral("Event %1").arg(index),
                                               {{QStringLiteral("trace_id"), QStringLiteral("T%1").arg(index)}});
        event.id = QStringLiteral("6F1C5E2A-0000-4000-8000-%1").arg(index, 12, 10, QLatin1Char('0'));
        events.append(event);
    }
    const auto range = [&events](int from, int to) { return events.mid(from, to - from); };
    PipelineLogEvent changed = events[5];
    changed.message = QStringLiteral("Changed on disk");
    struct Case {
        const char* what;
        const char* filter;
        DiruzuLogDisplayMode mode;
        QList<PipelineLogEvent> before;
        QList<PipelineLogEvent> after;
    };
    const Case cases[] = {
        {"new events only", "", DiruzuLogDisplayMode::pretty, range(0, 6), range(0, 9)},
        {"oldest dropped, new added", "", DiruzuLogDisplayMode::pretty, range(0, 6), range(2, 9)},
        {"oldest dropped only", "", DiruzuLogDisplayMode::raw, range(0, 6), range(3, 6)},
        {"filtered, dropped and added", "failed", DiruzuLogDisplayMode::pretty, range(0, 8), range(1, 12)},
        {"filtered, every shown one dropped", "failed", DiruzuLogDisplayMode::raw, range(0, 5), range(4, 12)},
        {"nothing shown before", "t11", DiruzuLogDisplayMode::pretty, range(0, 6), range(1, 12)},
        {"an event changed", "", DiruzuLogDisplayMode::pretty, range(0, 8),
         range(0, 5) + QList<PipelineLogEvent>{changed} + range(6, 9)},
        {"other events", "", DiruzuLogDisplayMode::raw, range(0, 6), range(6, 12)},
        {"all gone", "", DiruzuLogDisplayMode::pretty, range(0, 6), {}},
    };
    store->waitForPendingWrites();
    const QString dayFile = store->currentLogFilePath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeLogsDayFile(dayFile, c.before);
        const std::unique_ptr<DiruzuLogsWindowView> shown = viewAfresh(c.filter, c.mode);
        DiruzuLogsWindowView& view = *shown;
        view.reload();
        testing::pumpEvents();
        view.textArea().verticalScrollBar()->setValue(view.textArea().verticalScrollBar()->maximum());
        if (view.textArea().document()->characterCount() > 9) {
            QTextCursor selection = view.textArea().textCursor();
            selection.setPosition(3);
            selection.setPosition(9, QTextCursor::KeepAnchor);
            view.textArea().setTextCursor(selection);
        }

        writeLogsDayFile(dayFile, c.after);
        view.reload();
        testing::pumpEvents();
        const std::unique_ptr<DiruzuLogsWindowView> made = viewAfresh(c.filter, c.mode);
        const DiruzuLogsWindowView& afresh = *made;
        EXPECT_EQ(view.textArea().toPlainText(), afresh.textArea().toPlainText());
        EXPECT_EQ(view.textArea().toPlainText(), view.displayedText());
        EXPECT_EQ(view.textArea().document()->blockCount(), afresh.textArea().document()->blockCount());
        EXPECT_EQ(view.countLabel().text(), afresh.countLabel().text());
        EXPECT_EQ(view.textArea().textCursor().position(), 0);
        EXPECT_FALSE(view.textArea().textCursor().hasSelection());
        EXPECT_EQ(view.textArea().verticalScrollBar()->value(), 0);
    }
}

// The store's own records while the window is open: new events at its end,
// and past the store's maximum its oldest dropped, with reloads between.
// The text is built on from what it was and equals a view made afresh. A
// message with a CR LF is one line break in the text area: counted as two
// characters, each dropped one took a character of the next event with it.
TEST_F(LogsWindowTest, TextAreaAfterTheStoresOwnRecordsEqualsTheWholeTextShownAfresh)
{
    const int maximum = store->maximumInMemoryEvents();
    struct Case {
        const char* filter;
        DiruzuLogDisplayMode mode;
        const char* message;
    };
    const Case cases[] = {
        {"", DiruzuLogDisplayMode::pretty, "Record %1"},
        {"failed", DiruzuLogDisplayMode::raw, "Record %1"},
        {"", DiruzuLogDisplayMode::pretty, "HTTP/1.1 500\r\nServer said no\rRecord %1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::unique_ptr<DiruzuLogsWindowView> shown = viewAfresh(c.filter, c.mode);
        DiruzuLogsWindowView& view = *shown;
        view.reload();
        testing::pumpEvents();
        // A few, then enough to pass the maximum, then the oldest of those.
        for (const int count : {4, maximum / 2, maximum / 2 + 3, maximum / 3}) {
            for (int index = 0; index < count; ++index) {
                store->record(QStringLiteral("action"), QStringLiteral("click"),
                              index % 3 == 0 ? QStringLiteral("failed") : QStringLiteral("ok"),
                              QString::fromLatin1(c.message).arg(index));
            }
            testing::pumpEvents();
            view.reload();
            testing::pumpEvents();
            const std::unique_ptr<DiruzuLogsWindowView> afresh = viewAfresh(c.filter, c.mode);
            ASSERT_EQ(view.textArea().toPlainText(), afresh->textArea().toPlainText()) << count;
            EXPECT_EQ(view.textArea().toPlainText(), view.displayedText());
            EXPECT_EQ(view.countLabel().text(), afresh->countLabel().text());
        }
        EXPECT_EQ(store->events().size(), maximum);
    }
}

TEST_F(LogsWindowTest, ShowInFinderRevealsTheLogFolder)
{
    DiruzuLogsWindowView view(*store, workspace(), &pasteboard());
    QToolButton* reveal = nullptr;
    for (QToolButton* button : view.findChildren<QToolButton*>()) {
        if (button->accessibleName() == QStringLiteral("Show in Finder")) {
            reveal = button;
        }
    }
    ASSERT_TRUE(reveal);
    EXPECT_EQ(reveal->toolTip(), QStringLiteral("Show in Finder"));
    reveal->click();
    const std::vector<QStringList> expected = {{dir.filePath(QStringLiteral("Diruzu/logs"))}};
    EXPECT_EQ(workspace().fileViewerReveals(), expected);
}

// The toolbar's three bordered buttons show their symbols, not their words:
// the words are each button's tooltip and accessibility label. A symbol is
// drawn within the icon's box (the words would run wider), each its own, in
// the button's text colour: dark in the light appearance, light in the dark
// one.
TEST_F(LogsWindowTest, TheToolbarButtonsShowTheirSymbolsAndCarryTheirTitlesAsTooltipAndLabel)
{
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::light ? "light" : "dark");
        DiruzuLogsWindowView view(*store, workspace(), &pasteboard());
        view.setPalette(appearancePalette(appearance));
        view.resize(920, 620);
        view.layout()->activate();
        std::map<QString, QImage> symbols;
        for (QToolButton* button : view.findChildren<QToolButton*>()) {
            const QString title = button->accessibleName();
            EXPECT_EQ(button->toolTip(), title);
            EXPECT_FALSE(button->autoRaise()) << title.toStdString() << " has no border";
            const QImage picture = button->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            // The ink: the pixels inside the border much darker (light
            // appearance) or lighter (dark one) than the button's face, what
            // most of them show.
            const QRect inside = picture.rect().adjusted(3, 3, -3, -3);
            std::vector<int> lightnesses;
            for (int y = inside.top(); y <= inside.bottom(); ++y) {
                for (int x = inside.left(); x <= inside.right(); ++x) {
                    lightnesses.push_back(picture.pixelColor(x, y).lightness());
                }
            }
            std::nth_element(lightnesses.begin(), lightnesses.begin() + lightnesses.size() / 2, lightnesses.end());
            const int face = lightnesses[lightnesses.size() / 2];
            QRect ink;
            for (int y = inside.top(); y <= inside.bottom(); ++y) {
                for (int x = inside.left(); x <= inside.right(); ++x) {
                    const int lightness = picture.pixelColor(x, y).lightness();
                    if (appearance == Appearance::light ? lightness < face - 120 : lightness > face + 120) {
                        ink |= QRect(x, y, 1, 1);
                    }
                }
            }
            EXPECT_GE(ink.width(), button->iconSize().width() / 2) << title.toStdString() << " shows no symbol";
            EXPECT_LE(ink.width(), button->iconSize().width()) << title.toStdString() << " shows more than a symbol";
            EXPECT_LE(ink.height(), button->iconSize().height()) << title.toStdString();
            symbols[title] = picture.copy(ink);
        }
        ASSERT_EQ(symbols.size(), 3U);
        EXPECT_TRUE(symbols.contains(QStringLiteral("Copy")));
        EXPECT_TRUE(symbols.contains(QStringLiteral("Reload")));
        EXPECT_TRUE(symbols.contains(QStringLiteral("Show in Finder")));
        EXPECT_NE(symbols[QStringLiteral("Copy")], symbols[QStringLiteral("Reload")]);
        EXPECT_NE(symbols[QStringLiteral("Copy")], symbols[QStringLiteral("Show in Finder")]);
        EXPECT_NE(symbols[QStringLiteral("Reload")], symbols[QStringLiteral("Show in Finder")]);
    }
}

// The count takes the room of the longest one the store can show: the
// picker and the buttons after it stay where they are as events come in
// (where a person, or a script, last saw them).
TEST_F(LogsWindowTest, TheToolbarStaysInPlaceAsTheCountGrows)
{
    DiruzuLogsWindowView view(*store, workspace(), &pasteboard());
    view.resize(920, 620);
    view.show();
    QCoreApplication::sendPostedEvents();
    const QToolButton& reveal = *view.findChildren<QToolButton*>().back();
    const QPoint revealAt = reveal.pos();
    ASSERT_GT(revealAt.x(), 0);
    for (int i = 0; i < 10; ++i) {
        store->record(QStringLiteral("app"), QStringLiteral("tick"), QStringLiteral("ok"));
    }
    view.redraw();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(view.countLabel().text(), QStringLiteral("13 of 13"));
    EXPECT_EQ(reveal.pos(), revealAt);
}

}  // namespace
}  // namespace diruzu
