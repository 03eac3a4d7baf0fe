#pragma once

#include "core/Json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu {

// The decoded runtime-hints block of a skill file. Decoding is strict: a
// required key that is missing or null, a value of the wrong type, or a step
// type outside the workflow's raw values rejects the whole block; unknown
// keys are ignored; optional keys may be absent or null.
struct MarkdownAppSkillRuntimeHints {
    struct AppMatchers {
        QStringList bundleIdentifiers;
        QStringList names;

        // Whether the skill with these hints applies to the app. Bundle
        // identifiers are compared lower-cased (not trimmed) for equality;
        // names match when the trimmed, lower-cased app name contains a
        // trimmed, lower-cased entry. An entry that is empty after that
        // preparation matches nothing (it would otherwise match every app,
        // or every app without a bundle identifier). Hints without matchers
        // match no app.
        static bool matches(const MarkdownAppSkillRuntimeHints& hints, const std::optional<QString>& appName,
                            const std::optional<QString>& bundleIdentifier);
        friend bool operator==(const AppMatchers&, const AppMatchers&) = default;
    };

    struct CommandAlias {
        QStringList phrases;
        // One raw value of the workflow step type ("click", "openURL", ...).
        QString type;
        QString label;
        friend bool operator==(const CommandAlias&, const CommandAlias&) = default;
    };

    struct InputPolicy {
        QString kind;
        QString delivery;
        std::optional<std::int64_t> maxLength;
        std::optional<QString> characters;
        friend bool operator==(const InputPolicy&, const InputPolicy&) = default;
    };

    struct TargetPolicies {
        struct MenuSelection {
            std::optional<double> preferLeftMenuRegionMaxX;
            friend bool operator==(const MenuSelection&, const MenuSelection&) = default;
        };
        std::optional<MenuSelection> menuSelection;
        friend bool operator==(const TargetPolicies&, const TargetPolicies&) = default;
    };

    std::optional<AppMatchers> appMatchers;
    std::vector<CommandAlias> commandAliases;
    std::vector<InputPolicy> inputPolicies;
    std::optional<TargetPolicies> targetPolicies;
    QStringList plannerInstructions;

    // Throws json::JsonDecodeError naming the offending key path.
    static MarkdownAppSkillRuntimeHints fromJson(const json::Json& object);

    friend bool operator==(const MarkdownAppSkillRuntimeHints&, const MarkdownAppSkillRuntimeHints&) = default;
};

// The raw values of the workflow step type, the only texts a command alias's
// "type" may hold.
const QStringList& workflowStepTypeRawValues();

// One loaded skill file.
struct MarkdownAppSkill {
    QString name;
    QString description;
    // "user", "project", "bundled" or "bundled-source".
    QString source;
    QString path;
    // The whole file as read.
    QString markdown;
    MarkdownAppSkillRuntimeHints runtimeHints;

    // The first alias, in order, with a phrase whose match key equals the
    // command's match key or is contained in it (one pass: an earlier alias
    // contained in the command wins over a later exact one). A phrase whose
    // key is empty matches nothing.
    std::optional<MarkdownAppSkillRuntimeHints::CommandAlias> commandAlias(const QString& command) const;

    friend bool operator==(const MarkdownAppSkill&, const MarkdownAppSkill&) = default;
};

// The summary of a skill for the harness API.
struct MarkdownAppSkillInfo {
    QString name;
    QString description;
    QString source;
    QString path;
    QStringList appNames;
    QStringList bundleIdentifiers;
    int plannerInstructionCount = 0;
    QStringList plannerInstructions;
    bool isActive = false;

    static MarkdownAppSkillInfo from(const MarkdownAppSkill& skill, bool isActive);
    // Keys are the field names, in field order.
    json::OrderedJson toJson() const;

    friend bool operator==(const MarkdownAppSkillInfo&, const MarkdownAppSkillInfo&) = default;
};

}  // namespace diruzu
