#include "Skills/MarkdownAppSkillRegistry.h"

#include "core/Console.h"
#include "core/Json.h"
#include "core/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <memory>
#include <mutex>

namespace diruzu {

namespace {

const QString kHintsFence = QStringLiteral("```diruzu-runtime-hints");
const QString kClosingFence = QStringLiteral("\n```");
const QString kFrontMatterOpening = QStringLiteral("---\n");
const QString kFrontMatterClosing = QStringLiteral("\n---");

bool isHidden(const QString& name)
{
    return name.startsWith(u'.');
}

void walk(const QString& folder, QStringList& files)
{
    const QDir dir(folder);
    // Hidden entries are left out of the listing and so never descended into.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (isHidden(name)) {
            continue;
        }
        if (entry.isDir()) {
            if (!entry.isSymLink()) {
                walk(entry.filePath(), files);
            }
            continue;
        }
        if (entry.suffix().toLower() == QLatin1String("md") && name.toLower() != QLatin1String("readme.md")) {
            files.append(entry.filePath());
        }
    }
}

std::optional<QString> readUtf8Strictly(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QString> runtimeHintsBlock(const QString& markdown)
{
    const qsizetype fence = markdown.indexOf(kHintsFence);
    if (fence < 0) {
        return std::nullopt;
    }
    const qsizetype lineEnd = markdown.indexOf(u'\n', fence + kHintsFence.size());
    if (lineEnd < 0) {
        return std::nullopt;
    }
    const qsizetype contentStart = lineEnd + 1;
    const qsizetype closing = markdown.indexOf(kClosingFence, contentStart);
    if (closing < 0) {
        return std::nullopt;
    }
    return markdown.mid(contentStart, closing - contentStart);
}

}  // namespace

MarkdownAppSkillRegistry::MarkdownAppSkillRegistry(std::vector<MarkdownAppSkill> skills) : m_skills(std::move(skills))
{
}

MarkdownAppSkillRegistry MarkdownAppSkillRegistry::load(const SkillSearchLocations& locations)
{
    MarkdownAppSkillRegistry registry(loadSkills(locations));
    if (!registry.m_skills.empty()) {
        QStringList names;
        for (const auto& skill : registry.m_skills) {
            names.append(skill.name);
        }
        console::writeLine(QStringLiteral("[Skills] loaded markdown app skills: ") + names.join(QStringLiteral(", ")));
    }
    return registry;
}

namespace {
struct SharedRegistry {
    std::mutex mutex;
    std::unique_ptr<MarkdownAppSkillRegistry> registry;
};

SharedRegistry& sharedRegistry()
{
    static SharedRegistry shared;
    return shared;
}
}  // namespace

MarkdownAppSkillRegistry& MarkdownAppSkillRegistry::shared()
{
    SharedRegistry& shared = sharedRegistry();
    const std::lock_guard lock(shared.mutex);
    if (!shared.registry) {
        shared.registry = std::make_unique<MarkdownAppSkillRegistry>(load(defaultSearchLocations()));
    }
    return *shared.registry;
}

void MarkdownAppSkillRegistry::releaseShared()
{
    SharedRegistry& shared = sharedRegistry();
    const std::lock_guard lock(shared.mutex);
    shared.registry.reset();
}

SkillSearchLocations MarkdownAppSkillRegistry::defaultSearchLocations()
{
    SkillSearchLocations locations;
    locations.homeFolder = QDir::homePath();
    locations.currentFolder = QDir::currentPath();
#ifdef DIRUZU_SOURCE_TREE_ROOT
    locations.sourceTreeRoot = QStringLiteral(DIRUZU_SOURCE_TREE_ROOT);
#endif
    if (QCoreApplication::instance()) {
        const QString resources = QCoreApplication::applicationDirPath() + QStringLiteral("/resources");
        if (QFileInfo(resources).isDir()) {
            locations.resourcesFolder = resources;
        }
    }
    return locations;
}

QStringList MarkdownAppSkillRegistry::projectSkillRoots(const QString& baseFolder)
{
    const QDir base(baseFolder);
    return {base.filePath(QStringLiteral(".claude/skills")), base.filePath(QStringLiteral(".agents/skills")),
            base.filePath(QStringLiteral(".openhands/skills")),
            base.filePath(QStringLiteral(".openhands/microagents"))};
}

std::vector<MarkdownAppSkillRegistry::SkillRoot>
MarkdownAppSkillRegistry::skillRoots(const SkillSearchLocations& locations)
{
    std::vector<SkillRoot> candidates;
    candidates.push_back(
        {QDir(locations.homeFolder).filePath(QStringLiteral(".diruzu/skills")), QStringLiteral("user")});
    for (const QString& path : projectSkillRoots(locations.currentFolder)) {
        candidates.push_back({path, QStringLiteral("project")});
    }
    if (locations.sourceTreeRoot) {
        for (const QString& path : projectSkillRoots(*locations.sourceTreeRoot)) {
            candidates.push_back({path, QStringLiteral("project")});
        }
    }
    if (locations.resourcesFolder) {
        const QDir resources(*locations.resourcesFolder);
        candidates.push_back({resources.filePath(QStringLiteral("Skills")), QStringLiteral("bundled")});
        candidates.push_back({resources.filePath(QStringLiteral("Diruzu/Skills")), QStringLiteral("bundled")});
    }
    if (locations.sourceTreeRoot) {
        candidates.push_back({QDir(*locations.sourceTreeRoot).filePath(QStringLiteral("Diruzu/Skills")),
                              QStringLiteral("bundled-source")});
    }

    std::vector<SkillRoot> roots;
    QStringList keptPaths;
    for (const SkillRoot& candidate : candidates) {
        if (!QFileInfo::exists(candidate.path)) {
            continue;
        }
        const QString standardized = QDir::cleanPath(QDir(candidate.path).absolutePath());
        if (keptPaths.contains(standardized)) {
            continue;
        }
        keptPaths.append(standardized);
        roots.push_back(candidate);
    }
    return roots;
}

QStringList MarkdownAppSkillRegistry::markdownFiles(const SkillRoot& root)
{
    QStringList files;
    if (QFileInfo(root.path).isDir()) {
        walk(root.path, files);
    }
    return files;
}

QMap<QString, QString> MarkdownAppSkillRegistry::parseFrontMatter(const QString& text)
{
    QMap<QString, QString> values;
    if (!text.startsWith(kFrontMatterOpening)) {
        return values;
    }
    const qsizetype end = text.indexOf(kFrontMatterClosing, kFrontMatterOpening.size());
    if (end < 0) {
        return values;
    }
    const QString block = text.mid(kFrontMatterOpening.size(), end - kFrontMatterOpening.size());
    for (const QString& rawLine : block.split(u'\n', Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        while (start < rawLine.size() && rawLine[start] == u':') {
            ++start;
        }
        const qsizetype colon = rawLine.indexOf(u':', start);
        if (colon < 0 || colon + 1 >= rawLine.size()) {
            continue;
        }
        const QString key = text::trimmingWhitespaceAndNewlines(rawLine.mid(start, colon - start));
        QString value = text::trimmingWhitespaceAndNewlines(rawLine.mid(colon + 1));
        qsizetype first = 0;
        qsizetype last = value.size();
        const auto isQuote = [](QChar c) { return c == u'"' || c == u'\''; };
        while (first < last && isQuote(value[first])) {
            ++first;
        }
        while (last > first && isQuote(value[last - 1])) {
            --last;
        }
        values.insert(key, value.mid(first, last - first));
    }
    return values;
}

std::optional<MarkdownAppSkill> MarkdownAppSkillRegistry::loadSkillFile(const QString& path, const QString& source)
{
    const auto markdown = readUtf8Strictly(path);
    if (!markdown) {
        return std::nullopt;
    }
    const auto block = runtimeHintsBlock(*markdown);
    if (!block) {
        return std::nullopt;
    }
    MarkdownAppSkillRuntimeHints hints;
    try {
        hints = MarkdownAppSkillRuntimeHints::fromJson(json::parseStrict(json::toStd(*block)));
    } catch (const json::JsonDecodeError&) {
        return std::nullopt;
    } catch (const json::Json::exception&) {
        // The parser reports a number too large for a double ("1e400") as
        // out of range rather than as a syntax error; it is still not a skill.
        return std::nullopt;
    }
    const QMap<QString, QString> frontMatter = parseFrontMatter(*markdown);
    MarkdownAppSkill skill;
    const auto name = frontMatter.constFind(QStringLiteral("name"));
    skill.name = name != frontMatter.constEnd() ? *name : QFileInfo(path).dir().dirName();
    skill.description = frontMatter.value(QStringLiteral("description"));
    skill.source = source;
    skill.path = path;
    skill.markdown = *markdown;
    skill.runtimeHints = std::move(hints);
    return skill;
}

std::vector<MarkdownAppSkill> MarkdownAppSkillRegistry::loadSkills(const SkillSearchLocations& locations)
{
    std::vector<MarkdownAppSkill> skills;
    QStringList seenNames;
    for (const SkillRoot& root : skillRoots(locations)) {
        for (const QString& path : markdownFiles(root)) {
            auto skill = loadSkillFile(path, root.source);
            if (!skill) {
                continue;
            }
            const QString key = text::lowercased(skill->name);
            if (seenNames.contains(key)) {
                continue;
            }
            seenNames.append(key);
            skills.push_back(std::move(*skill));
        }
    }
    return skills;
}

const MarkdownAppSkill* MarkdownAppSkillRegistry::skill(const std::optional<QString>& appName,
                                                        const std::optional<QString>& bundleIdentifier) const
{
    for (const auto& candidate : m_skills) {
        if (MarkdownAppSkillRuntimeHints::AppMatchers::matches(candidate.runtimeHints, appName, bundleIdentifier)) {
            return &candidate;
        }
    }
    return nullptr;
}

const MarkdownAppSkill*
MarkdownAppSkillRegistry::skillForApplication(const std::optional<RunningApplication>& application) const
{
    if (!application) {
        return skill(std::nullopt, std::nullopt);
    }
    return skill(application->localizedName, application->bundleIdentifier);
}

std::vector<MarkdownAppSkillInfo>
MarkdownAppSkillRegistry::skillInfos(const std::optional<RunningApplication>& application) const
{
    const MarkdownAppSkill* active = skillForApplication(application);
    std::vector<MarkdownAppSkillInfo> infos;
    infos.reserve(m_skills.size());
    for (const auto& candidate : m_skills) {
        infos.push_back(MarkdownAppSkillInfo::from(candidate, active && candidate.name == active->name));
    }
    return infos;
}

std::optional<MarkdownAppSkillInfo>
MarkdownAppSkillRegistry::activeSkillInfo(const std::optional<RunningApplication>& application) const
{
    const MarkdownAppSkill* active = skillForApplication(application);
    if (!active) {
        return std::nullopt;
    }
    return MarkdownAppSkillInfo::from(*active, true);
}

}  // namespace diruzu
