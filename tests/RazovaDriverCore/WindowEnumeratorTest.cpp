#include "RazovaDriverCore/WindowEnumerator.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"

namespace diruzu {
namespace {

WindowListEntry fullEntry()
{
    WindowListEntry entry;
    entry[windowlist::kNumber] = std::int64_t(42);
    entry[windowlist::kOwnerPID] = std::int64_t(501);
    entry[windowlist::kOwnerName] = "Notes";
    entry[windowlist::kName] = "Shopping";
    entry[windowlist::kLayer] = std::int64_t(3);
    entry[windowlist::kIsOnscreen] = true;
    entry[windowlist::kBounds] = PropertyDictionary{{windowlist::kBoundsX, 10.5},
                                                    {windowlist::kBoundsY, std::int64_t(20)},
                                                    {windowlist::kBoundsWidth, 300.0},
                                                    {windowlist::kBoundsHeight, 200.0}};
    return entry;
}

TEST(WindowEnumeratorParse, readsEveryFieldAndDefaultsTheOptionalOnes)
{
    EXPECT_EQ(
        WindowEnumerator::parse(fullEntry(), 7),
        (WindowInfo{42, 501, QStringLiteral("Notes"), QStringLiteral("Shopping"), {10.5, 20, 300, 200}, 7, true, 3}));

    struct Case {
        const char* name;
        void (*edit)(WindowListEntry&);
        std::optional<WindowInfo> expected;
    };
    const Case cases[] = {
        {"noNumber", [](WindowListEntry& e) { e.erase(windowlist::kNumber); }, std::nullopt},
        {"numberAsText", [](WindowListEntry& e) { e[windowlist::kNumber] = "42"; }, std::nullopt},
        {"noOwner", [](WindowListEntry& e) { e.erase(windowlist::kOwnerPID); }, std::nullopt},
        {"noBounds", [](WindowListEntry& e) { e.erase(windowlist::kBounds); }, std::nullopt},
        {"boundsNotNumbers",
         [](WindowListEntry& e) {
             e[windowlist::kBounds] = PropertyDictionary{{windowlist::kBoundsX, "wide"}};
         },
         std::nullopt},
        {"optionalsMissing",
         [](WindowListEntry& e) {
             e.erase(windowlist::kOwnerName);
             e.erase(windowlist::kName);
             e.erase(windowlist::kLayer);
             e.erase(windowlist::kIsOnscreen);
         },
         WindowInfo{42, 501, {}, {}, {10.5, 20, 300, 200}, 7, false, 0}},
        {"optionalsOfOtherTypes",
         [](WindowListEntry& e) {
             e[windowlist::kOwnerName] = std::int64_t(5);
             e[windowlist::kLayer] = "top";
             e[windowlist::kIsOnscreen] = "yes";
         },
         WindowInfo{42, 501, {}, QStringLiteral("Shopping"), {10.5, 20, 300, 200}, 7, false, 0}},
        {"partialBounds",
         [](WindowListEntry& e) {
             e[windowlist::kBounds] = PropertyDictionary{{windowlist::kBoundsX, 5.0}, {windowlist::kBoundsWidth, 9.0}};
         },
         WindowInfo{42, 501, QStringLiteral("Notes"), QStringLiteral("Shopping"), {5, 0, 9, 0}, 7, true, 3}},
    };
    for (const Case& c : cases) {
        WindowListEntry entry = fullEntry();
        c.edit(entry);
        EXPECT_EQ(WindowEnumerator::parse(entry, 7), c.expected) << c.name;
    }
}

TEST(WindowInfoJson, writesSnakeCaseKeysInFixedOrderAndRequiresEveryKey)
{
    const WindowInfo info{42, 501, QStringLiteral("Notes"), QStringLiteral("a/b"), {1.5, -2, 300, 200}, 9, true, 0};
    EXPECT_EQ(json::encodeCompact(info.toJson()),
              R"({"id":42,"pid":501,"owner":"Notes","name":"a/b","bounds":{"x":1.5,"y":-2,"width":300,)"
              R"("height":200},"layer":0,"z_index":9,"is_on_screen":true})");
    EXPECT_EQ(WindowInfo::fromJson(json::parseStrict(json::encodeCompact(info.toJson()))), info);

    for (const char* key : {"id", "pid", "owner", "name", "bounds", "layer", "z_index", "is_on_screen"}) {
        json::Json object = json::parseStrict(json::encodeCompact(info.toJson()));
        object.erase(key);
        EXPECT_THROW(WindowInfo::fromJson(object), json::JsonDecodeError) << key;
    }
    json::Json wrongType = json::parseStrict(json::encodeCompact(info.toJson()));
    wrongType["is_on_screen"] = "true";
    EXPECT_THROW(WindowInfo::fromJson(wrongType), json::JsonDecodeError);
    json::Json noHeight = json::parseStrict(json::encodeCompact(info.toJson()));
    noHeight["bounds"].erase("height");
    EXPECT_THROW(WindowInfo::fromJson(noHeight), json::JsonDecodeError);

    // Zero and negative zero are the same bounds, and hash alike.
    EXPECT_EQ((WindowBounds{0, 0, 1, 1}), (WindowBounds{-0.0, 0, 1, 1}));
    EXPECT_EQ(WindowBoundsHash()(WindowBounds{0, 0, 1, 1}), WindowBoundsHash()(WindowBounds{-0.0, 0, 1, 1}));
}

class WindowEnumeration : public testing::DriverDesktop {
protected:
    WindowEnumerator enumerator{environment};
};

TEST_F(WindowEnumeration, entriesThatDoNotParseLeaveTheirNumberUnused)
{
    const ProcessId pid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
    std::vector<WindowId> ids;
    for (int index = 0; index < 5; ++index) {
        ids.insert(ids.begin(), addWindow(pid, Rect(index * 10, 40, 200, 100)));
    }
    control.updateWindow(
        ids[2], [](testing::vd::VirtualWindow& window) { window.removedEntryKeys.insert(windowlist::kBounds); });

    const auto windows = enumerator.allWindows();
    std::vector<std::int64_t> zIndexes;
    std::vector<std::int64_t> numbers;
    for (const auto& window : windows) {
        zIndexes.push_back(window.zIndex);
        numbers.push_back(window.id);
    }
    EXPECT_EQ(zIndexes, (std::vector<std::int64_t>{5, 4, 2, 1}));
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{ids[0], ids[1], ids[3], ids[4]}));

    control.setWindowListUnavailable(true);
    EXPECT_TRUE(enumerator.allWindows().empty());
    EXPECT_EQ(enumerator.frontmostWindow(pid), std::nullopt);
}

TEST_F(WindowEnumeration, picksTheFrontmostOrdinaryWindowOnTheCurrentSpace)
{
    struct Case {
        const char* name;
        bool spacesAvailable;
        // Windows of the process, front last (each added in front).
        std::vector<std::tuple<Rect, std::int64_t, std::vector<SpaceId>, bool>>
            windows;  // bounds, layer, spaces, minimized
        std::optional<int> pickedIndex;
    };
    const Rect big(0, 40, 800, 600);
    const Rect small(50, 60, 100, 80);
    const std::vector<Case> cases = {
        {"frontOfTwoWhateverTheSize", true, {{big, 0, {1}, false}, {small, 0, {1}, false}}, 1},
        {"frontOfTwoWithoutSpaces", false, {{big, 0, {1}, false}, {small, 0, {1}, false}}, 1},
        {"otherLayersIgnored", true, {{big, 0, {1}, false}, {small, 25, {1}, false}}, 0},
        {"thinWindowIgnored", true, {{Rect(0, 0, 1, 400), 0, {1}, false}}, std::nullopt},
        {"allOnAnotherSpace", true, {{big, 0, {2}, false}, {small, 0, {3}, false}}, std::nullopt},
        {"onNoSpace", true, {{big, 0, {}, false}}, std::nullopt},
        {"anotherSpaceBehindCurrent", true, {{big, 0, {1}, false}, {small, 0, {2}, false}}, 0},
        {"minimizedWithoutSpaces", false, {{big, 0, {1}, true}}, std::nullopt},
        // The Spaces answer decides, not the on-screen flag.
        {"minimizedOnCurrentSpace", true, {{big, 0, {1}, true}}, 0},
    };
    for (const Case& c : cases) {
        testing::vd::VirtualMac world(clock);
        DriverEnvironment worldEnvironment{world.services(), &clock};
        const ProcessId otherPid = addAppTo(world, QStringLiteral("Other"), QStringLiteral("a.other"));
        const ProcessId pid = addAppTo(world, QStringLiteral("Target"), QStringLiteral("a.target"));
        std::vector<WindowId> ids;
        for (const auto& [bounds, layer, spaces, minimized] : c.windows) {
            ids.push_back(addWindowTo(world, pid, bounds, layer, spaces));
            world.control().updateWindow(ids.back(),
                                         [&](testing::vd::VirtualWindow& window) { window.isMinimized = minimized; });
        }
        addWindowTo(world, otherPid, big);
        world.control().setWindowServerFunctionAvailable(WindowServerFunction::spacesGroup, c.spacesAvailable);

        const auto picked = WindowEnumerator(worldEnvironment).frontmostWindowId(pid);
        const std::optional<WindowId> expected =
            c.pickedIndex ? std::optional<WindowId>(ids[static_cast<std::size_t>(*c.pickedIndex)]) : std::nullopt;
        EXPECT_EQ(picked, expected) << c.name;
    }
}

}  // namespace
}  // namespace diruzu
