#pragma once

#include "Skills/MarkdownAppSkill.h"
#include "platform/Workspace.h"

#include <QMap>
#include <QString>

#include <optional>
#include <vector>

namespace diruzu {

// Where skill folders are looked for. The shared registry uses
// `defaultSearchLocations()`; tests lay out their own.
struct SkillSearchLocations {
    QString homeFolder;
    QString currentFolder;
    // The source tree this program was built from, when known.
    std::optional<QString> sourceTreeRoot;
    // The bundle's resources folder (`resources/` beside the executable),
    // when the bundle has one.
    std::optional<QString> resourcesFolder;
};

// The skills loaded once per process, and the questions the rest of the
// application asks of them. Bound to the main thread; the list never changes
// after construction.
class MarkdownAppSkillRegistry {
public:
    struct SkillRoot {
        QString path;
        // "user", "project", "bundled" or "bundled-source".
        QString source;
        friend bool operator==(const SkillRoot&, const SkillRoot&) = default;
    };

    explicit MarkdownAppSkillRegistry(std::vector<MarkdownAppSkill> skills);

    // Loads the skills of `locations` and writes the "[Skills] loaded ..."
    // console line when at least one was loaded.
    static MarkdownAppSkillRegistry load(const SkillSearchLocations& locations);

    // The process-wide registry, loaded from the default locations on first
    // use (thread-safe once-only initialisation).
    static MarkdownAppSkillRegistry& shared();
    // Destroys it (at the end of the process, and between tests); nothing
    // may be using it.
    static void releaseShared();
    // Home folder, current folder, the build's source tree and the
    // `resources/` folder beside the executable (when it exists).
    static SkillSearchLocations defaultSearchLocations();

    // The existing, de-duplicated roots in search order.
    static std::vector<SkillRoot> skillRoots(const SkillSearchLocations& locations);
    // ".claude/skills", ".agents/skills", ".openhands/skills",
    // ".openhands/microagents" of `baseFolder`, in that order.
    static QStringList projectSkillRoots(const QString& baseFolder);
    // The ".md" files under the root (extension in any case, "readme.md" in
    // any case left out), hidden files and folders skipped, in walk order:
    // entries of a folder by name, a subfolder's files where the subfolder
    // sorts. Symbolic links to folders are not followed.
    static QStringList markdownFiles(const SkillRoot& root);
    // "key: value" lines of a leading "---" block; see the file format.
    static QMap<QString, QString> parseFrontMatter(const QString& text);
    // One file as a skill, or nothing when it is not valid UTF-8, has no
    // runtime-hints block or the block does not decode.
    static std::optional<MarkdownAppSkill> loadSkillFile(const QString& path, const QString& source);
    static std::vector<MarkdownAppSkill> loadSkills(const SkillSearchLocations& locations);

    const std::vector<MarkdownAppSkill>& skills() const { return m_skills; }

    // The first skill, in load order, whose app matchers match.
    const MarkdownAppSkill* skill(const std::optional<QString>& appName,
                                  const std::optional<QString>& bundleIdentifier) const;
    const MarkdownAppSkill* skillForApplication(const std::optional<RunningApplication>& application) const;
    std::vector<MarkdownAppSkillInfo> skillInfos(const std::optional<RunningApplication>& application) const;
    std::optional<MarkdownAppSkillInfo> activeSkillInfo(const std::optional<RunningApplication>& application) const;

private:
    std::vector<MarkdownAppSkill> m_skills;
};

}  // namespace diruzu
