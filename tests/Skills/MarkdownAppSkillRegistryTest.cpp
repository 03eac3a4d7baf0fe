#include "Skills/MarkdownAppSkillRegistry.h"

#include "core/Console.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace diruzu;

namespace {

QString sourceDir()
{
    return QStringLiteral(DIRUZU_TEST_SOURCE_DIR);
}

QString fixtures()
{
    return sourceDir() + QStringLiteral("/tests/fixtures/skills");
}

SkillSearchLocations fixtureLocations()
{
    SkillSearchLocations locations;
    locations.homeFolder = fixtures() + QStringLiteral("/home");
    locations.currentFolder = fixtures() + QStringLiteral("/project");
    locations.sourceTreeRoot = fixtures() + QStringLiteral("/source");
    locations.resourcesFolder = fixtures() + QStringLiteral("/bundle/resources");
    return locations;
}

QString relative(const QString& path)
{
    return QDir(fixtures()).relativeFilePath(path);
}

TEST(SkillRoots, ExistingRootsInSearchOrder)
{
    std::vector<std::pair<QString, QString>> roots;
    for (const auto& root : MarkdownAppSkillRegistry::skillRoots(fixtureLocations())) {
        roots.emplace_back(relative(root.path), root.source);
    }
    const std::vector<std::pair<QString, QString>> expected = {
        {"home/.diruzu/skills", "user"},
        {"project/.claude/skills", "project"},
        {"project/.agents/skills", "project"},
        {"source/.openhands/microagents", "project"},
        {"bundle/resources/Skills", "bundled"},
        {"bundle/resources/Diruzu/Skills", "bundled"},
        {"source/Diruzu/Skills", "bundled-source"},
    };
    EXPECT_EQ(roots, expected);
}

TEST(SkillRoots, SameFolderAsCurrentAndSourceTreeIsSearchedOnce)
{
    SkillSearchLocations locations = fixtureLocations();
    locations.sourceTreeRoot = fixtures() + QStringLiteral("/project/./sub/..");
    locations.resourcesFolder.reset();
    std::vector<QString> paths;
    for (const auto& root : MarkdownAppSkillRegistry::skillRoots(locations)) {
        paths.push_back(relative(root.path));
    }
    const std::vector<QString> expected = {"home/.diruzu/skills", "project/.claude/skills", "project/.agents/skills"};
    EXPECT_EQ(paths, expected);
}

TEST(SkillLoading, FixtureTreeLoadsExactlyTheExpectedSkills)
{
    const auto skills = MarkdownAppSkillRegistry::loadSkills(fixtureLocations());
    struct Expected {
        const char* name;
        const char* source;
        const char* path;
        const char* description;
    };
    const std::vector<Expected> expected = {
        {"skills", "user", "home/.diruzu/skills/loose.md", ""},
        {"Notes", "user", "home/.diruzu/skills/notes/SKILL.md", "Apple Notes editing"},
        {"alpha", "project", "project/.claude/skills/alpha/skill.MD", ""},
        {"nested", "project", "project/.claude/skills/beta/nested/SKILL.md", ""},
        {"blankfirst", "project", "project/.claude/skills/blankfirst/SKILL.md", ""},
        {"", "project", "project/.claude/skills/emptyname/SKILL.md", ""},
        {"nocolonvalue", "project", "project/.claude/skills/nocolonvalue/SKILL.md", "Colons: kept after the first"},
        {"Quoted Name", "project", "project/.claude/skills/quoted/SKILL.md", "second"},
        {"gamma", "project", "project/.agents/skills/gamma/SKILL.md", ""},
        {"microagents", "project", "source/.openhands/microagents/delta.md", ""},
        {"Blender", "bundled", "bundle/resources/Skills/blender/SKILL.md", ""},
        {"epsilon", "bundled", "bundle/resources/Diruzu/Skills/epsilon/SKILL.md", ""},
        {"zeta", "bundled-source", "source/Diruzu/Skills/zeta/SKILL.md", ""},
    };
    ASSERT_EQ(skills.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(skills[i].name.toStdString(), expected[i].name);
        EXPECT_EQ(skills[i].source.toStdString(), expected[i].source);
        EXPECT_EQ(relative(skills[i].path).toStdString(), expected[i].path);
        EXPECT_EQ(skills[i].description.toStdString(), expected[i].description);
    }
}

TEST(SkillLoading, DecodesTheHintsBlock)
{
    const auto skill = MarkdownAppSkillRegistry::loadSkillFile(
        fixtures() + QStringLiteral("/home/.diruzu/skills/notes/SKILL.md"), QStringLiteral("user"));
    ASSERT_TRUE(skill.has_value());
    const auto& hints = skill->runtimeHints;
    ASSERT_TRUE(hints.appMatchers.has_value());
    EXPECT_EQ(hints.appMatchers->bundleIdentifiers, QStringList{"com.apple.Notes"});
    ASSERT_EQ(hints.commandAliases.size(), 1u);
    EXPECT_EQ(hints.commandAliases[0].type, "keyboardShortcut");
    EXPECT_EQ(hints.commandAliases[0].label, "cmd+n");
    ASSERT_EQ(hints.inputPolicies.size(), 1u);
    EXPECT_EQ(hints.inputPolicies[0].maxLength, std::nullopt);
    EXPECT_FALSE(hints.targetPolicies.has_value());
    EXPECT_EQ(hints.plannerInstructions.size(), 1);
    EXPECT_TRUE(skill->markdown.startsWith(QStringLiteral("---\nname: Notes")));
}

struct HintsCase {
    const char* name;
    const char* json;
    bool valid;
};

void PrintTo(const HintsCase& c, std::ostream* out)
{
    *out << c.name;
}

class RuntimeHintsDecoding : public ::testing::TestWithParam<HintsCase> {};

TEST_P(RuntimeHintsDecoding, AcceptsOnlyTheSchema)
{
    const auto& c = GetParam();
    bool decoded = true;
    try {
        (void)MarkdownAppSkillRuntimeHints::fromJson(json::parseStrict(c.json));
    } catch (const json::JsonDecodeError&) {
        decoded = false;
    }
    EXPECT_EQ(decoded, c.valid) << c.name;
}

#define BASE R"("inputPolicies": [], "plannerInstructions": [])"

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeHintsDecoding,
    ::testing::Values(
        HintsCase{"three empty arrays", R"({"commandAliases": [], )" BASE "}", true},
        HintsCase{"missing planner instructions", R"({"commandAliases": [], "inputPolicies": []})", false},
        HintsCase{"missing aliases", "{" BASE "}", false},
        HintsCase{"null required", R"({"commandAliases": null, )" BASE "}", false},
        HintsCase{"not an object", "[]", false},
        HintsCase{"every step type raw value",
                  R"({"commandAliases": [{"phrases": [], "type": "openURL", "label": ""},
                      {"phrases": [], "type": "waitForState", "label": ""}], )" BASE "}",
                  true},
        HintsCase{"snake case step type",
                  R"({"commandAliases": [{"phrases": ["a"], "type": "key_press", "label": "x"}], )" BASE "}", false},
        HintsCase{"upper case step type",
                  R"({"commandAliases": [{"phrases": ["a"], "type": "CLICK", "label": "x"}], )" BASE "}", false},
        HintsCase{"alias without label", R"({"commandAliases": [{"phrases": ["a"], "type": "click"}], )" BASE "}",
                  false},
        HintsCase{"phrase not text",
                  R"({"commandAliases": [{"phrases": [1], "type": "click", "label": "x"}], )" BASE "}", false},
        HintsCase{"matchers without names",
                  R"({"appMatchers": {"bundleIdentifiers": []}, "commandAliases": [], )" BASE "}", false},
        HintsCase{"null optional objects",
                  R"({"appMatchers": null, "targetPolicies": null, "commandAliases": [], )" BASE "}", true},
        HintsCase{"policy with fractional max length",
                  R"({"commandAliases": [], "inputPolicies": [{"kind": "k", "delivery": "d", "maxLength": 2.5}],
                      "plannerInstructions": []})",
                  false},
        HintsCase{"policy with integral double max length",
                  R"({"commandAliases": [], "inputPolicies": [{"kind": "k", "delivery": "d", "maxLength": 6.0}],
                      "plannerInstructions": []})",
                  true},
        HintsCase{
            "menu selection integer limit",
            R"({"targetPolicies": {"menuSelection": {"preferLeftMenuRegionMaxX": 1}}, "commandAliases": [], )" BASE "}",
            true},
        HintsCase{
            "menu selection text limit",
            R"({"targetPolicies": {"menuSelection": {"preferLeftMenuRegionMaxX": "0.5"}}, "commandAliases": [], )" BASE
            "}",
            false},
        HintsCase{
            "unknown keys everywhere",
            R"({"x": 1, "appMatchers": {"bundleIdentifiers": [], "names": [], "y": 2}, "commandAliases": [], )" BASE
            "}",
            true}));

#undef BASE

struct FrontMatterCase {
    const char* name;
    const char* text;
    std::vector<std::pair<QString, QString>> entries;
};

void PrintTo(const FrontMatterCase& c, std::ostream* out)
{
    *out << c.name;
}

class FrontMatter : public ::testing::TestWithParam<FrontMatterCase> {};

TEST_P(FrontMatter, ParsesKeyValueLines)
{
    const auto parsed = MarkdownAppSkillRegistry::parseFrontMatter(QString::fromUtf8(GetParam().text));
    std::vector<std::pair<QString, QString>> entries;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        entries.emplace_back(it.key(), it.value());
    }
    EXPECT_EQ(entries, GetParam().entries) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrontMatter,
    ::testing::Values(
        FrontMatterCase{"plain", "---\nname: x\ndescription: y z\n---\nbody", {{"description", "y z"}, {"name", "x"}}},
        FrontMatterCase{"quotes trimmed", "---\nname: \"'q'\"\n---\n", {{"name", "q"}}},
        FrontMatterCase{"nothing after colon ignored", "---\nname:\n---\n", {}},
        FrontMatterCase{"spaces after colon give empty", "---\nname:   \n---\n", {{"name", ""}}},
        FrontMatterCase{"leading colons dropped", "---\n:::url: http://x\n---\n", {{"url", "http://x"}}},
        FrontMatterCase{"line without colon", "---\njust text\n\n---\n", {}},
        FrontMatterCase{"later key wins", "---\na: 1\na: 2\n---\n", {{"a", "2"}}},
        FrontMatterCase{"blank first line", "\n---\nname: x\n---\n", {}},
        FrontMatterCase{"never closed", "---\nname: x\n", {}},
        FrontMatterCase{"crlf opening is not front matter", "---\r\nname: x\r\n---\r\n", {}},
        FrontMatterCase{"closing fence glued to text", "---\nname: x\n---more", {{"name", "x"}}}));

MarkdownAppSkill skillWith(const char* name, QStringList bundles, QStringList names,
                           std::vector<MarkdownAppSkillRuntimeHints::CommandAlias> aliases = {})
{
    MarkdownAppSkill skill;
    skill.name = QString::fromUtf8(name);
    skill.source = QStringLiteral("bundled");
    skill.path = QStringLiteral("/skills/") + skill.name + QStringLiteral("/SKILL.md");
    skill.runtimeHints.appMatchers = MarkdownAppSkillRuntimeHints::AppMatchers{std::move(bundles), std::move(names)};
    skill.runtimeHints.commandAliases = std::move(aliases);
    skill.runtimeHints.plannerInstructions = {QStringLiteral("one"), QStringLiteral("two")};
    return skill;
}

struct MatchCase {
    const char* name;
    QStringList bundles;
    QStringList names;
    std::optional<QString> appName;
    std::optional<QString> bundleIdentifier;
    bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* out)
{
    *out << c.name;
}

class AppMatching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(AppMatching, ComparesBundlesExactlyAndNamesByContainment)
{
    const auto& c = GetParam();
    const auto skill = skillWith("s", c.bundles, c.names);
    EXPECT_EQ(MarkdownAppSkillRuntimeHints::AppMatchers::matches(skill.runtimeHints, c.appName, c.bundleIdentifier),
              c.matches)
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppMatching,
    ::testing::Values(
        MatchCase{"bundle any case", {"COM.Apple.Notes"}, {}, std::nullopt, QStringLiteral("com.apple.NOTES"), true},
        MatchCase{"bundle entry with trailing space",
                  {"com.apple.Notes "},
                  {},
                  std::nullopt,
                  QStringLiteral("com.apple.Notes"),
                  false},
        MatchCase{"name contains entry", {}, {"note"}, QStringLiteral("Sticky Notes"), std::nullopt, true},
        MatchCase{"name entry trimmed", {}, {"  notes  "}, QStringLiteral(" Notes\n"), std::nullopt, true},
        MatchCase{"no app at all", {"com.apple.Notes"}, {"notes"}, std::nullopt, std::nullopt, false},
        MatchCase{"empty name entry matches nothing", {}, {"   "}, QStringLiteral("Finder"), std::nullopt, false},
        MatchCase{"empty name entry and no app", {}, {""}, std::nullopt, std::nullopt, false},
        MatchCase{"empty bundle entry and app without bundle", {""}, {}, QStringLiteral("Finder"), std::nullopt, false},
        MatchCase{"empty bundle entry and no app", {""}, {}, std::nullopt, std::nullopt, false}));

TEST(AppMatching, HintsWithoutMatchersNeverMatch)
{
    MarkdownAppSkillRuntimeHints hints;
    EXPECT_FALSE(MarkdownAppSkillRuntimeHints::AppMatchers::matches(hints, QStringLiteral("Notes"),
                                                                    QStringLiteral("com.apple.Notes")));
}

TEST(CommandAlias, FirstAliasWithAContainedPhraseWins)
{
    using Alias = MarkdownAppSkillRuntimeHints::CommandAlias;
    const auto skill =
        skillWith("chrome", {}, {"chrome"},
                  {Alias{{"???", "tab"}, "keyboardShortcut", "cmd+1"}, Alias{{"new tab"}, "keyboardShortcut", "cmd+t"},
                   Alias{{"  "}, "click", "everything"}});
    const std::pair<const char*, const char*> cases[] = {
        {"open a new-tab please", "cmd+1"},  // "tab" of the first alias is contained
        {"New Tab", "cmd+1"},
        {"reload", nullptr},
        {"", nullptr},
        {"!!!", nullptr},
    };
    for (const auto& [command, label] : cases) {
        const auto alias = skill.commandAlias(QString::fromUtf8(command));
        if (label) {
            ASSERT_TRUE(alias.has_value()) << command;
            EXPECT_EQ(alias->label.toStdString(), label) << command;
        } else {
            EXPECT_FALSE(alias.has_value()) << command;
        }
    }
    const auto exact = skillWith("c", {}, {}, {Alias{{"new tab"}, "keyboardShortcut", "cmd+t"}});
    for (const char* command : {"New Tab", "open a new-tab please", "newtab"}) {
        EXPECT_TRUE(exact.commandAlias(QString::fromUtf8(command)).has_value()) << command;
    }
}

RunningApplication app(const char* name, const char* bundle)
{
    RunningApplication application;
    application.localizedName = QString::fromUtf8(name);
    application.bundleIdentifier = QString::fromUtf8(bundle);
    return application;
}

TEST(Registry, FirstMatchingSkillIsTheActiveOne)
{
    MarkdownAppSkill unmatched = skillWith("plain", {}, {});
    unmatched.runtimeHints.appMatchers.reset();
    const MarkdownAppSkillRegistry registry({skillWith("user-notes", {}, {"notes"}), unmatched,
                                             skillWith("bundled-notes", {"com.apple.Notes"}, {"notes"})});
    const auto notes = app("Notes", "com.apple.Notes");
    ASSERT_NE(registry.skillForApplication(notes), nullptr);
    EXPECT_EQ(registry.skillForApplication(notes)->name, "user-notes");
    EXPECT_EQ(registry.skillForApplication(std::nullopt), nullptr);

    const auto infos = registry.skillInfos(notes);
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_TRUE(infos[0].isActive);
    EXPECT_FALSE(infos[1].isActive);
    EXPECT_TRUE(infos[1].appNames.isEmpty());
    EXPECT_TRUE(infos[1].bundleIdentifiers.isEmpty());
    EXPECT_FALSE(infos[2].isActive);
    EXPECT_FALSE(registry.skillInfos(std::nullopt)[0].isActive);

    const auto active = registry.activeSkillInfo(notes);
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->name, "user-notes");
    EXPECT_TRUE(active->isActive);
    EXPECT_FALSE(registry.activeSkillInfo(app("Finder", "com.apple.finder")).has_value());
    EXPECT_TRUE(MarkdownAppSkillRegistry({}).skillInfos(notes).empty());
}

TEST(SkillInfo, JsonKeepsFieldOrder)
{
    const auto info = MarkdownAppSkillInfo::from(skillWith("notes", {"com.apple.Notes"}, {"notes"}), true);
    EXPECT_EQ(json::encodeCompact(info.toJson()),
              R"({"name":"notes","description":"","source":"bundled","path":"/skills/notes/SKILL.md",)"
              R"("appNames":["notes"],"bundleIdentifiers":["com.apple.Notes"],"plannerInstructionCount":2,)"
              R"("plannerInstructions":["one","two"],"isActive":true})");
}

TEST(Registry, LoadWritesTheConsoleLineOnlyWhenSomethingLoaded)
{
    {
        console::Capture capture;
        const auto registry = MarkdownAppSkillRegistry::load(fixtureLocations());
        EXPECT_EQ(capture.lines(),
                  QStringList{"[Skills] loaded markdown app skills: skills, Notes, alpha, nested, blankfirst, , "
                              "nocolonvalue, Quoted Name, gamma, microagents, Blender, epsilon, zeta"});
    }
    QTemporaryDir empty;
    console::Capture capture;
    const auto registry = MarkdownAppSkillRegistry::load({empty.path(), empty.path(), std::nullopt, std::nullopt});
    EXPECT_TRUE(registry.skills().empty());
    EXPECT_TRUE(capture.lines().isEmpty());
}

TEST(Registry, UnreadableFilesAndRootsAreSkipped)
{
    QTemporaryDir home;
    const QString root = home.filePath(QStringLiteral(".diruzu/skills"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/locked")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/fine")));
    const QByteArray hints = "```diruzu-runtime-hints\n{\"commandAliases\":[],\"inputPolicies\":[],"
                             "\"plannerInstructions\":[]}\n```\n";
    for (const char* folder : {"locked", "fine"}) {
        QFile file(root + QStringLiteral("/%1/SKILL.md").arg(QLatin1String(folder)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(hints);
    }
    QFile::setPermissions(root + QStringLiteral("/locked/SKILL.md"), QFileDevice::Permissions());
    const auto skills = MarkdownAppSkillRegistry::loadSkills({home.path(), home.path(), std::nullopt, std::nullopt});
    QStringList names;
    for (const auto& skill : skills) {
        names.append(skill.name);
    }
    // Running as root can still read the locked file; either way nothing fails.
    EXPECT_TRUE(names.contains(QStringLiteral("fine")));
}

TEST(BundledSkills, TheApplicationsOwnSkillsLoad)
{
    SkillSearchLocations locations{QStringLiteral("/nonexistent"), QStringLiteral("/nonexistent"), std::nullopt,
                                   sourceDir() + QStringLiteral("/resources")};
    const MarkdownAppSkillRegistry registry(MarkdownAppSkillRegistry::loadSkills(locations));
    ASSERT_GE(registry.skills().size(), 2u);
    const auto* blender = registry.skill(QStringLiteral("Blender"), QStringLiteral("org.blenderfoundation.blender"));
    ASSERT_NE(blender, nullptr);
    EXPECT_EQ(blender->source, "bundled");
    ASSERT_TRUE(blender->runtimeHints.targetPolicies && blender->runtimeHints.targetPolicies->menuSelection);
    EXPECT_EQ(blender->runtimeHints.targetPolicies->menuSelection->preferLeftMenuRegionMaxX, 0.45);
    const auto* chrome = registry.skill(QStringLiteral("Google Chrome"), QStringLiteral("com.google.Chrome"));
    ASSERT_NE(chrome, nullptr);
    const auto alias = chrome->commandAlias(QStringLiteral("Open a new tab"));
    ASSERT_TRUE(alias.has_value());
    EXPECT_EQ(alias->label, "cmd+t");
}

struct SkillFileCase {
    const char* name;
    QByteArray contents;
    bool isSkill;
};

void PrintTo(const SkillFileCase& c, std::ostream* out)
{
    *out << c.name;
}

class SkillFile : public ::testing::TestWithParam<SkillFileCase> {};

// Every way a file can fail to be a skill is answered with nothing, never
// with an exception that would stop the whole load.
TEST_P(SkillFile, LoadsOrIsSkippedWithoutThrowing)
{
    const auto& c = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("SKILL.md"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.contents);
    file.close();
    std::optional<MarkdownAppSkill> skill;
    EXPECT_NO_THROW(skill = MarkdownAppSkillRegistry::loadSkillFile(path, QStringLiteral("user"))) << c.name;
    EXPECT_EQ(skill.has_value(), c.isSkill) << c.name;
}

#define HINTS(json) "```diruzu-runtime-hints\n" json "\n```\n"
#define EMPTY_LISTS R"("commandAliases": [], "inputPolicies": [], "plannerInstructions": [])"

INSTANTIATE_TEST_SUITE_P(
    Cases, SkillFile,
    ::testing::Values(
        SkillFileCase{"valid", HINTS("{" EMPTY_LISTS "}"), true},
        SkillFileCase{"number too large for a double", HINTS(R"({"huge": 1e400, )" EMPTY_LISTS "}"), false},
        SkillFileCase{
            "limit too large for a double",
            HINTS(R"({"targetPolicies": {"menuSelection": {"preferLeftMenuRegionMaxX": -1e999}}, )" EMPTY_LISTS "}"),
            false},
        SkillFileCase{"not JSON", HINTS("{commandAliases: []}"), false},
        SkillFileCase{"block never closed", "```diruzu-runtime-hints\n{" EMPTY_LISTS "}", false},
        SkillFileCase{"fence line never ends", "```diruzu-runtime-hints", false},
        SkillFileCase{"not UTF-8", QByteArray("caf\xE9\n") + HINTS("{" EMPTY_LISTS "}"), false}));

#undef EMPTY_LISTS
#undef HINTS


}  // namespace
