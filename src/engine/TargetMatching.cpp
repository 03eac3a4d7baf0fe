#include "engine/TargetMatching.h"

#include "Skills/MarkdownAppSkillRegistry.h"
#include "core/Text.h"

#include <algorithm>

namespace diruzu {

namespace {

const QStringList& stopWords()
{
    static const QStringList words{QStringLiteral("the"),   QStringLiteral("a"),      QStringLiteral("an"),
                                   QStringLiteral("this"),  QStringLiteral("that"),   QStringLiteral("button"),
                                   QStringLiteral("menu"),  QStringLiteral("item"),   QStringLiteral("click"),
                                   QStringLiteral("press"), QStringLiteral("choose"), QStringLiteral("select")};
    return words;
}

const QStringList& menuWords()
{
    static const QStringList words{QStringLiteral("submenu"), QStringLiteral("menuitem"), QStringLiteral("dropdown"),
                                   QStringLiteral("popover"), QStringLiteral("frommenu")};
    return words;
}

}  // namespace

std::optional<QString> nonBlankTrimmed(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    QString trimmed = text::trimmingWhitespaceAndNewlines(*text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<SnapshotTarget> explicitLocalTarget(const std::optional<QString>& targetID,
                                                  std::optional<std::int64_t> targetMark,
                                                  const std::vector<SnapshotTarget>& targets)
{
    if (const std::optional<QString> id = nonBlankTrimmed(targetID)) {
        for (const SnapshotTarget& target : targets) {
            if (target.id == *id) {
                return target;
            }
        }
    }
    if (!targetMark || *targetMark < 1) {
        return std::nullopt;
    }
    for (const SnapshotTarget& target : targets) {
        if (target.mark == *targetMark) {
            return target;
        }
    }
    return std::nullopt;
}

std::vector<SnapshotTarget> applyMenuTargetPolicy(const std::vector<SnapshotTarget>& targets, const QString& goal,
                                                  const std::optional<QString>& app, const MenuPolicyContext& context)
{
    const QString key = text::normalizedMatchKey(goal);
    const bool asksForMenu =
        std::any_of(menuWords().begin(), menuWords().end(), [&key](const QString& word) { return key.contains(word); });
    if (!asksForMenu || !context.registry) {
        return targets;
    }
    const MarkdownAppSkill* skill = context.registry->skill(app, std::nullopt);
    if (!skill) {
        skill = context.registry->skillForApplication(context.frontmost);
    }
    if (!skill || !skill->runtimeHints.targetPolicies || !skill->runtimeHints.targetPolicies->menuSelection
        || !skill->runtimeHints.targetPolicies->menuSelection->preferLeftMenuRegionMaxX) {
        return targets;
    }
    const double limit = *skill->runtimeHints.targetPolicies->menuSelection->preferLeftMenuRegionMaxX;
    std::vector<SnapshotTarget> kept;
    for (const SnapshotTarget& target : targets) {
        const double width = std::max(target.displayFrame[2] - target.displayFrame[0], 1.0);
        const double relative = (target.globalCenter[0] - target.displayFrame[0]) / width;
        if (!(relative >= limit)) {
            kept.push_back(target);
        }
    }
    return kept.empty() ? targets : kept;
}

QStringList localMatchTokens(const QString& text)
{
    const QStringList runs = text::letterOrNumberRuns(text::lowercased(text));
    QStringList tokens;
    for (const QString& run : runs) {
        if (!run.isEmpty() && !stopWords().contains(run)) {
            tokens.append(run);
        }
    }
    return tokens.isEmpty() ? runs : tokens;
}

std::optional<double> singleWordFuzzyScore(const QString& a, const QString& b)
{
    const int lengthA = text::graphemeCount(a);
    const int lengthB = text::graphemeCount(b);
    const int shorter = std::min(lengthA, lengthB);
    const int longer = std::max(lengthA, lengthB);
    if (shorter < 4 || longer > 16) {
        return std::nullopt;
    }
    const int distance = text::levenshteinDistance(a, b);
    if (distance == 1) {
        return 68.0;
    }
    if (distance == 2 && longer > 7) {
        return 54.0;
    }
    return std::nullopt;
}

std::optional<double> localTargetTextScore(const QString& query, const QString& label)
{
    const QStringList queryTokens = localMatchTokens(query);
    const QStringList labelTokens = localMatchTokens(label);
    if (queryTokens.isEmpty() || labelTokens.isEmpty()) {
        return std::nullopt;
    }
    const QString queryText = queryTokens.join(QLatin1Char(' '));
    const QString labelText = labelTokens.join(QLatin1Char(' '));
    if (queryText == labelText) {
        return 100.0;
    }
    if (text::graphemeCount(queryText) >= 5 && text::graphemeCount(labelText) >= 5
        && (queryText.contains(labelText) || labelText.contains(queryText))) {
        return 72.0;
    }
    if (queryTokens.size() == 1 && labelTokens.size() == 1) {
        if (const std::optional<double> fuzzy = singleWordFuzzyScore(queryTokens.front(), labelTokens.front())) {
            return fuzzy;
        }
    }
    const QSet<QString> queryKeys(queryTokens.begin(), queryTokens.end());
    const QSet<QString> labelKeys(labelTokens.begin(), labelTokens.end());
    const qsizetype shared = QSet<QString>(queryKeys).intersect(labelKeys).size();
    if (shared == 0) {
        return std::nullopt;
    }
    return 36.0 + 28.0 * double(shared) / double(std::max<qsizetype>(labelTokens.size(), 1));
}

std::optional<SnapshotTarget> bestLocalTargetMatch(const std::optional<QString>& query, const QString& goal,
                                                   const std::vector<SnapshotTarget>& targets,
                                                   const std::optional<QString>& app, const QSet<QString>& excludedIDs,
                                                   const MenuPolicyContext& context)
{
    std::vector<SnapshotTarget> remaining;
    for (const SnapshotTarget& target : targets) {
        if (!excludedIDs.contains(target.id)) {
            remaining.push_back(target);
        }
    }
    const std::vector<SnapshotTarget> candidates = applyMenuTargetPolicy(remaining, goal, app, context);
    const QString wanted = nonBlankTrimmed(query).value_or(goal);
    const SnapshotTarget* best = nullptr;
    double bestTotal = 0;
    for (const SnapshotTarget& candidate : candidates) {
        const std::optional<double> score = localTargetTextScore(wanted, candidate.label);
        if (!score) {
            continue;
        }
        const double sourceBonus = candidate.source == QStringLiteral("ocr") ? 4.0 : 1.0;
        const double confidenceBonus = candidate.confidence <= 1 ? candidate.confidence : 1.0;
        const double total = *score + sourceBonus + confidenceBonus;
        if (!best || total > bestTotal) {
            best = &candidate;
            bestTotal = total;
        }
    }
    return best ? std::optional<SnapshotTarget>(*best) : std::nullopt;
}

std::optional<QString> localGroundingStatus(const std::optional<QString>& label, const std::optional<QString>& targetID,
                                            std::optional<std::int64_t> targetMark,
                                            const std::vector<SnapshotTarget>& targets,
                                            const MenuPolicyContext& context)
{
    if ((nonBlankTrimmed(targetID) || targetMark) && !explicitLocalTarget(targetID, targetMark, targets)) {
        return QStringLiteral("explicit_target_not_found");
    }
    const std::optional<QString> trimmed = nonBlankTrimmed(label);
    if (!trimmed) {
        return std::nullopt;
    }
    const QString key = text::normalizedMatchKey(*trimmed);
    if (key.isEmpty()) {
        return std::nullopt;
    }
    const auto exact = std::count_if(targets.begin(), targets.end(), [&key](const SnapshotTarget& target) {
        return text::normalizedMatchKey(target.label) == key;
    });
    if (exact > 1) {
        return QStringLiteral("target_ambiguous");
    }
    if (exact == 1) {
        return std::nullopt;
    }
    const std::optional<QString> frontmostName = context.frontmost ? context.frontmost->localizedName : std::nullopt;
    if (bestLocalTargetMatch(trimmed, *trimmed, targets, frontmostName, {}, context)) {
        return std::nullopt;
    }
    return QStringLiteral("target_not_found");
}

EventMetadata targetTraceMetadata(const SnapshotTarget& target)
{
    QStringList box;
    for (int value : target.normalizedBox2D) {
        box.append(QString::number(value));
    }
    EventMetadata metadata;
    metadata.insert(QStringLiteral("target_label"), target.label);
    metadata.insert(QStringLiteral("target_id"), target.id);
    metadata.insert(QStringLiteral("target_mark"), QString::number(target.mark));
    metadata.insert(QStringLiteral("target_source"), target.source);
    metadata.insert(QStringLiteral("target_confidence"), text::formatFixed(target.confidence, 3));
    metadata.insert(QStringLiteral("target_box_2d"), box.join(QLatin1Char(',')));
    return metadata;
}

void mergeMissing(EventMetadata& base, const EventMetadata& more)
{
    for (auto it = more.constBegin(); it != more.constEnd(); ++it) {
        if (!base.contains(it.key())) {
            base.insert(it.key(), it.value());
        }
    }
}

}  // namespace diruzu
