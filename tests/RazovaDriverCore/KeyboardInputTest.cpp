#include "RazovaDriverCore/KeyboardInput.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"

namespace diruzu {
namespace {

using testing::vd::EventChannel;
using testing::vd::PostedEvent;

TEST(KeyboardTables, keyNamesAreCaseInsensitiveAndLettersAndDigitsUseTheUsLayout)
{
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"return", 36},
        {"Return", 36},
        {"RETURN", 36},
        {"enter", 36},
        {"Delete", 51},
        {"backspace", 51},
        {"del", 117},
        {"esc", 53},
        {"PageDown", 121},
        {"F12", 111},
        {"A", 0},
        {"s", 1},
        {"z", 6},
        {"q", 12},
        {"1", 18},
        {"0", 29},
        {"m", 46},
        {"9", 25},
        {"é", std::nullopt},
        {",", std::nullopt},
        {"-", std::nullopt},
        {"f13", std::nullopt},
        {"", std::nullopt},
        {"ab", std::nullopt},
        {"keypad1", std::nullopt},
    };
    for (const auto& [name, code] : cases) {
        EXPECT_EQ(KeyboardInput::keyCode(QString::fromUtf8(name)), code) << name;
    }
}

TEST(KeyboardTables, modifierWordsSetTheirFlagsOnly)
{
    EXPECT_EQ(KeyboardInput::flags({QStringLiteral("Command"), QStringLiteral("opt")}), eventflags::command);
    EXPECT_EQ(KeyboardInput::flags({QStringLiteral("cmd"), QStringLiteral("SHIFT"), QStringLiteral("alt"),
                                    QStringLiteral("control"), QStringLiteral("fn"), QStringLiteral("function")}),
              eventflags::command | eventflags::shift | eventflags::option | eventflags::control
                  | eventflags::secondaryFn);
    EXPECT_EQ(KeyboardInput::flags({}), 0u);
}

class KeyboardDelivery : public testing::DriverDesktop {
protected:
    KeyboardDelivery()
    {
        app = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
        addWindow(app, Rect(0, 30, 800, 600));
    }

    static QString errorOf(const std::function<void()>& action) { return errorText<KeyboardError>(action); }

    ProcessId app = 0;
    KeyboardInput keyboard{environment};
};

TEST_F(KeyboardDelivery, eachEventTakesTheRouteOfItsTargetAndPostGroup)
{
    struct Case {
        const char* name;
        bool hasTarget;
        bool postGroup;
        bool authentication;
        EventChannel channel;
        bool expectMessage;
    };
    const Case cases[] = {
        {"hidIgnoresAuthentication", false, true, true, EventChannel::hidEventTap, false},
        {"privateWithMessage", true, true, true, EventChannel::privateProcessPost, true},
        {"privateWithoutMessage", true, true, false, EventChannel::privateProcessPost, false},
        {"publicWithoutGroup", true, false, true, EventChannel::publicProcessPost, false},
    };
    for (const Case& c : cases) {
        control.clearPostedEvents();
        control.setWindowServerFunctionAvailable(WindowServerFunction::eventPostGroup, c.postGroup);
        // What the user holds must not leak into the synthesized keys.
        control.userPressesModifiers(eventflags::option);
        control.clearPostedEvents();
        keyboard.press(QStringLiteral("T"), {QStringLiteral("cmd"), QStringLiteral("shift")},
                       c.hasTarget ? std::optional<ProcessId>(app) : std::nullopt, c.authentication);
        ASSERT_EQ(posted().size(), 2u) << c.name;
        for (std::size_t index = 0; index < 2; ++index) {
            const PostedEvent event = posted()[index];
            EXPECT_EQ(event.event.type, index == 0 ? EventType::keyDown : EventType::keyUp) << c.name;
            EXPECT_EQ(event.channel, c.channel) << c.name;
            EXPECT_EQ(event.hasAuthenticationMessage, c.expectMessage) << c.name;
            EXPECT_EQ(event.event.keyCode, 17) << c.name;
            EXPECT_EQ(event.event.flags, eventflags::command | eventflags::shift) << c.name;
            EXPECT_EQ(event.event.origin, EventOrigin::noSource) << c.name;
            EXPECT_EQ(event.targetPid, c.hasTarget ? std::optional<ProcessId>(app) : std::nullopt) << c.name;
        }
        control.userPressesModifiers(0);
    }
    // Key down and up go out together, without a pause.
    EXPECT_EQ(clock.blockingSleepTotal(), Nanoseconds::zero());
}

TEST_F(KeyboardDelivery, hotkeyTakesTheLastNonModifierName)
{
    struct Case {
        QStringList names;
        std::uint16_t keyCode;
        EventFlags flags;
    };
    const Case cases[] = {
        {{QStringLiteral("cmd"), QStringLiteral("shift"), QStringLiteral("t")},
         17,
         eventflags::command | eventflags::shift},
        {{QStringLiteral("t"), QStringLiteral("Shift"), QStringLiteral("CMD")},
         17,
         eventflags::command | eventflags::shift},
        {{QStringLiteral("cmd"), QStringLiteral("a"), QStringLiteral("b")}, 11, eventflags::command},
        {{QStringLiteral("return")}, 36, 0},
    };
    for (const Case& c : cases) {
        control.clearPostedEvents();
        keyboard.hotkey(c.names, app, true);
        ASSERT_EQ(posted().size(), 2u);
        EXPECT_EQ(posted()[0].event.keyCode, c.keyCode) << c.names.join(u'+').toStdString();
        EXPECT_EQ(posted()[1].event.flags, c.flags) << c.names.join(u'+').toStdString();
    }
}

TEST_F(KeyboardDelivery, badInputIsRefusedBeforeAnythingIsPosted)
{
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] {
             keyboard.hotkey({QStringLiteral("cmd"), QStringLiteral("opt")}, app, true);
         },
         "Unknown key name: opt"},
        {[&] {
             keyboard.hotkey({QStringLiteral("cmd"), QStringLiteral("shift")}, app, true);
         },
         "Hotkey combo has no non-modifier key."},
        {[&] { keyboard.hotkey({}, std::nullopt, false); }, "Hotkey combo has no non-modifier key."},
        {[&] { keyboard.press(QStringLiteral("F13"), {}, app, true); }, "Unknown key name: F13"},
        {[&] { keyboard.press(QStringLiteral("é"), {}, std::nullopt, true); }, "Unknown key name: é"},
    };
    for (const auto& [action, text] : cases) {
        EXPECT_EQ(errorOf(action), QString::fromUtf8(text));
    }
    EXPECT_TRUE(posted().empty());
}

TEST_F(KeyboardDelivery, inputForAProcessThatIsNotRunningIsReportedNotDelivered)
{
    const ProcessId gone = 4242;
    const QString expected = QStringLiteral(
        "Keyboard input was not delivered: no running app has pid=4242 (it may have quit or relaunched), so %1 "
        "reached nobody. Look the app up again and retry with its current pid.");
    for (const bool postGroup : {true, false}) {
        control.setWindowServerFunctionAvailable(WindowServerFunction::eventPostGroup, postGroup);
        EXPECT_EQ(errorOf([&] { keyboard.press(QStringLiteral("return"), {}, gone, true); }),
                  expected.arg(QStringLiteral("the key press")));
        EXPECT_EQ(errorOf([&] { keyboard.typeText(QStringLiteral("hi"), 0, gone); }),
                  expected.arg(QStringLiteral("the typed text")));
    }
    EXPECT_TRUE(posted().empty());
}

TEST_F(KeyboardDelivery, eventsThatCannotBeMadeNameWhatFailed)
{
    control.failEventCreation(testing::vd::EventCreationKind::keyboard, 1);
    EXPECT_EQ(errorOf([&] { keyboard.press(QStringLiteral("return"), {}, app, true); }),
              QStringLiteral("Failed to create key event for code=36 down=true."));
    control.failEventCreation(testing::vd::EventCreationKind::keyboard, 1);
    EXPECT_EQ(errorOf([&] { keyboard.typeText(QStringLiteral("\"x"), 0, app); }),
              QStringLiteral("Failed to create key event for unicode character \"\"\" down=true."));
    EXPECT_TRUE(posted().empty());
}

TEST_F(KeyboardDelivery, typingSendsOneUnicodeKeyPairPerCharacter)
{
    const QString text = QStringLiteral("hé👍🏽e\u0301");
    keyboard.typeText(text, 12, app);
    const QStringList expected = {QStringLiteral("h"), QStringLiteral("é"), QStringLiteral("👍🏽"),
                                  QStringLiteral("e\u0301")};
    ASSERT_EQ(posted().size(), 8u);
    for (std::size_t index = 0; index < posted().size(); ++index) {
        const PostedEvent event = posted()[index];
        EXPECT_EQ(event.event.unicodeString, expected[static_cast<qsizetype>(index / 2)]);
        EXPECT_EQ(event.event.type, index % 2 == 0 ? EventType::keyDown : EventType::keyUp);
        EXPECT_EQ(event.event.keyCode, 0);
        EXPECT_EQ(event.event.flags, 0u);
        // Typing always asks for the message on the private post.
        EXPECT_EQ(event.channel, EventChannel::privateProcessPost);
        EXPECT_TRUE(event.hasAuthenticationMessage);
    }
    EXPECT_EQ(clock.blockingSleepTotal(), std::chrono::milliseconds(4 * 12));
    EXPECT_EQ(posted()[2].postedAt - posted()[1].postedAt, std::chrono::milliseconds(12));
}

TEST_F(KeyboardDelivery, typingPausesAreClampedAndOnlyTakenForPositiveDelays)
{
    const std::pair<int, Nanoseconds> cases[] = {
        {0, Nanoseconds::zero()},
        {-5, Nanoseconds::zero()},
        {1, std::chrono::milliseconds(3)},
        {500, std::chrono::milliseconds(600)},
    };
    for (const auto& [delay, total] : cases) {
        const Nanoseconds before = clock.blockingSleepTotal();
        keyboard.typeText(QStringLiteral("abc"), delay, std::nullopt);
        EXPECT_EQ(clock.blockingSleepTotal() - before, total) << delay;
    }
    const auto count = posted().size();
    keyboard.typeText(QString(), 500, app);
    EXPECT_EQ(posted().size(), count);
}

}  // namespace
}  // namespace diruzu
