#include "Skills/MarkdownAppSkill.h"

#include "core/Text.h"

namespace diruzu {

using json::Json;

namespace {

QStringList stringArray(const Json& array, const std::string& path)
{
    QStringList values;
    values.reserve(static_cast<qsizetype>(array.size()));
    for (std::size_t i = 0; i < array.size(); ++i) {
        const Json& element = array[i];
        if (!element.is_string()) {
            throw json::JsonDecodeError(QStringLiteral("key \"%1\" has the wrong type: expected string")
                                            .arg(json::toQString(json::indexPath(path, i))));
        }
        values.append(json::toQString(element.get_ref<const std::string&>()));
    }
    return values;
}

QStringList requireStrings(const Json& object, std::string_view key, std::string_view path)
{
    return stringArray(json::requireArray(object, key, path), json::joinPath(path, key));
}

MarkdownAppSkillRuntimeHints::CommandAlias decodeAlias(const Json& object, const std::string& path)
{
    json::expectObject(object, path);
    MarkdownAppSkillRuntimeHints::CommandAlias alias;
    alias.phrases = requireStrings(object, "phrases", path);
    alias.type = json::toQString(json::requireString(object, "type", path));
    if (!workflowStepTypeRawValues().contains(alias.type)) {
        throw json::JsonDecodeError(QStringLiteral("key \"%1\" is not a step type: \"%2\"")
                                        .arg(json::toQString(json::joinPath(path, "type")), alias.type));
    }
    alias.label = json::toQString(json::requireString(object, "label", path));
    return alias;
}

MarkdownAppSkillRuntimeHints::InputPolicy decodePolicy(const Json& object, const std::string& path)
{
    json::expectObject(object, path);
    MarkdownAppSkillRuntimeHints::InputPolicy policy;
    policy.kind = json::toQString(json::requireString(object, "kind", path));
    policy.delivery = json::toQString(json::requireString(object, "delivery", path));
    policy.maxLength = json::optionalInt(object, "maxLength", path);
    if (auto characters = json::optionalString(object, "characters", path)) {
        policy.characters = json::toQString(*characters);
    }
    return policy;
}

}  // namespace

const QStringList& workflowStepTypeRawValues()
{
    static const QStringList values = {"click", "rightClick", "doubleClick", "tripleClick",      "hover",
                                       "drag",  "openApp",    "openURL",     "keyboardShortcut", "pressKey",
                                       "type",  "setValue",   "scroll",      "waitForState",     "observe"};
    return values;
}

MarkdownAppSkillRuntimeHints MarkdownAppSkillRuntimeHints::fromJson(const Json& object)
{
    json::expectObject(object);
    MarkdownAppSkillRuntimeHints hints;
    if (const Json* matchers = json::optionalObject(object, "appMatchers")) {
        AppMatchers decoded;
        decoded.bundleIdentifiers = requireStrings(*matchers, "bundleIdentifiers", "appMatchers");
        decoded.names = requireStrings(*matchers, "names", "appMatchers");
        hints.appMatchers = std::move(decoded);
    }
    const Json& aliases = json::requireArray(object, "commandAliases");
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        hints.commandAliases.push_back(decodeAlias(aliases[i], json::indexPath("commandAliases", i)));
    }
    const Json& policies = json::requireArray(object, "inputPolicies");
    for (std::size_t i = 0; i < policies.size(); ++i) {
        hints.inputPolicies.push_back(decodePolicy(policies[i], json::indexPath("inputPolicies", i)));
    }
    if (const Json* target = json::optionalObject(object, "targetPolicies")) {
        TargetPolicies decoded;
        if (const Json* menu = json::optionalObject(*target, "menuSelection", "targetPolicies")) {
            TargetPolicies::MenuSelection selection;
            selection.preferLeftMenuRegionMaxX =
                json::optionalNumber(*menu, "preferLeftMenuRegionMaxX", "targetPolicies.menuSelection");
            decoded.menuSelection = selection;
        }
        hints.targetPolicies = decoded;
    }
    hints.plannerInstructions = requireStrings(object, "plannerInstructions", {});
    return hints;
}

bool MarkdownAppSkillRuntimeHints::AppMatchers::matches(const MarkdownAppSkillRuntimeHints& hints,
                                                        const std::optional<QString>& appName,
                                                        const std::optional<QString>& bundleIdentifier)
{
    if (!hints.appMatchers) {
        return false;
    }
    const QString name = text::lowercased(text::trimmingWhitespaceAndNewlines(appName.value_or(QString())));
    const QString bundle = text::lowercased(bundleIdentifier.value_or(QString()));
    for (const QString& entry : hints.appMatchers->bundleIdentifiers) {
        const QString prepared = text::lowercased(entry);
        if (!prepared.isEmpty() && prepared == bundle) {
            return true;
        }
    }
    for (const QString& entry : hints.appMatchers->names) {
        const QString prepared = text::lowercased(text::trimmingWhitespaceAndNewlines(entry));
        if (!prepared.isEmpty() && name.contains(prepared)) {
            return true;
        }
    }
    return false;
}

std::optional<MarkdownAppSkillRuntimeHints::CommandAlias> MarkdownAppSkill::commandAlias(const QString& command) const
{
    const QString key = text::normalizedMatchKey(command);
    for (const auto& alias : runtimeHints.commandAliases) {
        for (const QString& phrase : alias.phrases) {
            const QString phraseKey = text::normalizedMatchKey(phrase);
            if (!phraseKey.isEmpty() && key.contains(phraseKey)) {
                return alias;
            }
        }
    }
    return std::nullopt;
}

MarkdownAppSkillInfo MarkdownAppSkillInfo::from(const MarkdownAppSkill& skill, bool isActive)
{
    MarkdownAppSkillInfo info;
    info.name = skill.name;
    info.description = skill.description;
    info.source = skill.source;
    info.path = skill.path;
    if (const auto& matchers = skill.runtimeHints.appMatchers) {
        info.appNames = matchers->names;
        info.bundleIdentifiers = matchers->bundleIdentifiers;
    }
    info.plannerInstructionCount = static_cast<int>(skill.runtimeHints.plannerInstructions.size());
    info.plannerInstructions = skill.runtimeHints.plannerInstructions;
    info.isActive = isActive;
    return info;
}

json::OrderedJson MarkdownAppSkillInfo::toJson() const
{
    const auto texts = [](const QStringList& list) {
        json::OrderedJson array = json::OrderedJson::array();
        for (const QString& item : list) {
            array.push_back(json::toStd(item));
        }
        return array;
    };
    json::OrderedJson object;
    object["name"] = json::toStd(name);
    object["description"] = json::toStd(description);
    object["source"] = json::toStd(source);
    object["path"] = json::toStd(path);
    object["appNames"] = texts(appNames);
    object["bundleIdentifiers"] = texts(bundleIdentifiers);
    object["plannerInstructionCount"] = plannerInstructionCount;
    object["plannerInstructions"] = texts(plannerInstructions);
    object["isActive"] = isActive;
    return object;
}

}  // namespace diruzu
