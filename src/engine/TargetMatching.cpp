#include "engine/TargetMatching.h"

#include "Skills/MarkdownAppSkillRegistry.h"
#include "core/Text.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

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

// What matching and signatures read of one label, worked out once per
// label text: an agent's query is scored against every target of a list
// and the same labels come back with every snapshot, while splitting a text
// into grapheme clusters costs far more than the comparisons themselves.
struct LabelForms {
    QString lowercased;
    QStringList tokens;
    // The tokens joined by single spaces, and its length in clusters.
    QString text;
    int textLength = 0;
    // The tokens once each, as a list and as a set.
    QStringList distinct;
    QSet<QString> keys;
};

LabelForms makeLabelForms(const QString& label)
{
    LabelForms forms;
    forms.lowercased = text::lowercased(label);
    forms.tokens = localMatchTokens(label);
    forms.text = forms.tokens.join(QLatin1Char(' '));
    forms.textLength = text::graphemeCount(forms.text);
    forms.distinct = forms.tokens;
    forms.distinct.removeDuplicates();
    forms.keys = QSet<QString>(forms.tokens.begin(), forms.tokens.end());
    return forms;
}

// Per thread, so the free functions stay safe anywhere; dropped whole once
// it holds more labels than a few screens show. The targets of one cache
// snapshot share their label texts, so a label is first looked up by the
// identity of its text (no hashing of the characters); an entry keeps its
// own reference to that text, so the identity cannot pass to another one.
const LabelForms& labelForms(const QString& label)
{
    constexpr std::size_t kMaximumLabels = 4096;
    struct Known {
        std::unordered_map<const QChar*, std::pair<QString, const LabelForms*>> byIdentity;
        // Node based: the forms stay where they are while the map grows.
        std::unordered_map<QString, LabelForms> byText;
    };
    thread_local Known known;
    if (const auto found = known.byIdentity.find(label.constData()); found != known.byIdentity.end()
        && found->second.first.isSharedWith(label) && found->second.first.size() == label.size()) {
        return *found->second.second;
    }
    if (known.byText.size() >= kMaximumLabels || known.byIdentity.size() >= kMaximumLabels) {
        known.byIdentity.clear();
        known.byText.clear();
    }
    // A label without a buffer of its own (empty or borrowed) is kept as a
    // copy, and only found by its text: its owner may rewrite the buffer.
    const bool ownsBuffer = label.capacity() > 0;
    auto found = known.byText.find(label);
    if (found == known.byText.end()) {
        QString key = ownsBuffer ? label : QString(label.constData(), label.size());
        found = known.byText.emplace(std::move(key), makeLabelForms(label)).first;
    }
    if (ownsBuffer) {
        known.byIdentity[label.constData()] = {label, &found->second};
    }
    return found->second;
}

std::optional<double> formsScore(const LabelForms& query, const LabelForms& label)
{
    if (query.tokens.isEmpty() || label.tokens.isEmpty()) {
        return std::nullopt;
    }
    if (query.text == label.text) {
        return 100.0;
    }
    if (query.textLength >= 5 && label.textLength >= 5
        && (query.text.contains(label.text) || label.text.contains(query.text))) {
        return 72.0;
    }
    if (query.tokens.size() == 1 && label.tokens.size() == 1) {
        if (const std::optional<double> fuzzy = singleWordFuzzyScore(query.tokens.front(), label.tokens.front())) {
            return fuzzy;
        }
    }
    // The distinct words both hold; a label's few tokens are compared
    // directly rather than hashed.
    const auto shared = std::count_if(query.distinct.begin(), query.distinct.end(), [&label](const QString& key) {
        return label.distinct.size() <= 16 ? label.distinct.contains(key) : label.keys.contains(key);
    });
    if (shared == 0) {
        return std::nullopt;
    }
    return 36.0 + 28.0 * double(shared) / double(std::max<qsizetype>(label.tokens.size(), 1));
}

// The left share of the display a menu item must lie in, when the goal asks
// for a menu and the app's skill names such a region.
std::optional<double> menuRegionLimit(const QString& goal, const std::optional<QString>& app,
                                      const MenuPolicyContext& context)
{
    const QString key = text::normalizedMatchKey(goal);
    const bool asksForMenu =
        std::any_of(menuWords().begin(), menuWords().end(), [&key](const QString& word) { return key.contains(word); });
    if (!asksForMenu || !context.registry) {
        return std::nullopt;
    }
    const MarkdownAppSkill* skill = context.registry->skill(app, std::nullopt);
    if (!skill) {
        skill = context.registry->skillForApplication(context.frontmost);
    }
    if (!skill || !skill->runtimeHints.targetPolicies || !skill->runtimeHints.targetPolicies->menuSelection) {
        return std::nullopt;
    }
    return skill->runtimeHints.targetPolicies->menuSelection->preferLeftMenuRegionMaxX;
}

bool isInMenuRegion(const SnapshotTarget& target, double limit)
{
    const double width = std::max(target.displayFrame[2] - target.displayFrame[0], 1.0);
    const double relative = (target.globalCenter[0] - target.displayFrame[0]) / width;
    return !(relative >= limit);
}

}  // namespace

QString lowercasedLabel(const QString& label)
{
    return labelForms(label).lowercased;
}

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
    const std::optional<double> limit = menuRegionLimit(goal, app, context);
    if (!limit) {
        return targets;
    }
    std::vector<SnapshotTarget> kept;
    for (const SnapshotTarget& target : targets) {
        if (isInMenuRegion(target, *limit)) {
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
    return formsScore(makeLabelForms(query), labelForms(label));
}

std::optional<SnapshotTarget> bestLocalTargetMatch(const std::optional<QString>& query, const QString& goal,
                                                   const std::vector<SnapshotTarget>& targets,
                                                   const std::optional<QString>& app, const QSet<QString>& excludedIDs,
                                                   const MenuPolicyContext& context)
{
    std::vector<const SnapshotTarget*> candidates;
    candidates.reserve(targets.size());
    for (const SnapshotTarget& target : targets) {
        if (!excludedIDs.contains(target.id)) {
            candidates.push_back(&target);
        }
    }
    // The menu policy keeps the targets of the menu region, unless none is there.
    if (const std::optional<double> limit = menuRegionLimit(goal, app, context)) {
        std::vector<const SnapshotTarget*> inRegion;
        std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(inRegion),
                     [&limit](const SnapshotTarget* target) { return isInMenuRegion(*target, *limit); });
        if (!inRegion.empty()) {
            candidates = std::move(inRegion);
        }
    }
    const LabelForms wanted = makeLabelForms(nonBlankTrimmed(query).value_or(goal));
    const SnapshotTarget* best = nullptr;
    double bestTotal = 0;
    for (const SnapshotTarget* candidate : candidates) {
        const std::optional<double> score = formsScore(wanted, labelForms(candidate->label));
        if (!score) {
            continue;
        }
        const double sourceBonus = candidate->source == QStringLiteral("ocr") ? 4.0 : 1.0;
        const double confidenceBonus = candidate->confidence <= 1 ? candidate->confidence : 1.0;
        const double total = *score + sourceBonus + confidenceBonus;
        if (!best || total > bestTotal) {
            best = candidate;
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
