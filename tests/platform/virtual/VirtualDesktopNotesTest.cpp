// Notes on the virtual desktops: Cmd+N makes a new note through the menu or
// through the New Note button that carries the shortcut; Notes can run under
// another bundle identifier or fail to open.

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

constexpr std::uint16_t kKeyN = 45;

enum class Route { notesProcess, frontmostApp };

struct CommandNCase {
    const char* name;
    const char* scenario;
    bool launchNotesFirst;
    Route route;
    EventFlags flags;
    const char* expectedNotesBody;
    bool expectsBodyFocused;
};

void PrintTo(const CommandNCase& c, std::ostream* out)
{
    *out << c.name;
}

class NotesCommandN : public ::testing::TestWithParam<CommandNCase> {};

TEST_P(NotesCommandN, StartsANewNoteOnlyWhenNotesReceivesTheShortcut)
{
    const CommandNCase& c = GetParam();
    LoadedDesktop world{QString::fromLatin1(c.scenario)};
    ProcessId notes = 0;
    if (c.launchNotesFirst) {
        auto opening = world.services.workspace->openApplication(QStringLiteral("/Applications/Notes.app"), {});
        ASSERT_TRUE(diruzu::testing::advanceUntilDone(world.clock, opening, std::chrono::milliseconds(100),
                                                      std::chrono::seconds(5)));
        const auto opened = opening.result();
        ASSERT_TRUE(opened.application);
        EXPECT_EQ(opened.application->bundleIdentifier, QStringLiteral("com.example.notes"));
        notes = opened.application->pid;
        // Opening brought Notes forward; the route under test decides who is in front.
        if (c.route == Route::notesProcess)
            world.services.workspace->activate(
                world.control().appByBundleIdentifier(QStringLiteral("com.apple.TextEdit"))->pid, 0);
    } else {
        notes = world.control().appByBundleIdentifier(QStringLiteral("com.apple.Notes"))->pid;
    }
    const QString frontBefore = *world.services.workspace->frontmostApplication()->bundleIdentifier;
    for (bool down : {true, false}) {
        auto event = world.services.eventPoster->createKeyboardEvent(EventOrigin::noSource, kKeyN, down);
        event->flags = c.flags;
        if (c.route == Route::notesProcess)
            world.services.eventPoster->postToPid(notes, *event);
        else
            world.services.eventPoster->postToHIDEventTap(*event);
    }
    EXPECT_EQ(world.text("notes-body"), QString::fromUtf8(c.expectedNotesBody));
    const auto app = world.control().app(notes);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->focusedElement == world.element("notes-body").key, c.expectsBodyFocused);
    EXPECT_EQ(*world.services.workspace->frontmostApplication()->bundleIdentifier, frontBefore);
}

constexpr EventFlags kCommand = eventflags::command;
constexpr EventFlags kCommandShift = eventflags::command | eventflags::shift;

INSTANTIATE_TEST_SUITE_P(
    Routes, NotesCommandN,
    ::testing::Values(CommandNCase{"menuShortcutInTheBackground", "resources/desktops/default.json", false,
                                   Route::notesProcess, kCommand, "", true},
                      CommandNCase{"toTheAppInFront", "resources/desktops/default.json", false, Route::frontmostApp,
                                   kCommand, "Groceries\nMilk, eggs, coffee", false},
                      CommandNCase{"otherModifiers", "resources/desktops/default.json", false, Route::notesProcess,
                                   kCommandShift, "Groceries\nMilk, eggs, coffee", false},
                      CommandNCase{"buttonShortcutUnderAnotherIdentifier",
                                   "tests/fixtures/desktops/notes-other-identifier.json", true, Route::notesProcess,
                                   kCommand, "", true},
                      CommandNCase{"buttonShortcutInFront", "tests/fixtures/desktops/notes-other-identifier.json", true,
                                   Route::frontmostApp, kCommand, "", true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(NotesDesktops, TheNewNoteButtonCarriesTheShortcut)
{
    LoadedDesktop world{QStringLiteral("resources/desktops/default.json")};
    EXPECT_EQ(world.text("notes-new", "AXMenuItemCmdChar"), QStringLiteral("N"));
}

TEST(NotesDesktops, NotesThatCannotOpenFailsWithTheLaunchErrorAndLeavesTheFrontAlone)
{
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/notes-unopenable.json")};
    const auto opened = diruzu::testing::runTask(
        world.services.workspace->openApplication(QStringLiteral("/Applications/Notes.app"), {}));
    EXPECT_FALSE(opened.application);
    ASSERT_TRUE(opened.error);
    EXPECT_FALSE(world.control().appByBundleIdentifier(QStringLiteral("com.apple.Notes")));
    EXPECT_EQ(world.services.workspace->frontmostApplication()->bundleIdentifier, QStringLiteral("com.apple.TextEdit"));
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
