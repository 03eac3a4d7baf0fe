#pragma once

// How the engine finds one perception target for an agent: by its explicit
// id or mark, or by scoring the labels against the agent's words (tokens
// without filler words, exact and contained texts, a near-miss spelling, or
// shared words), with text-recognition targets and confident detections
// preferred. A goal that asks for a menu item keeps to the app's menu region
// when the app's skill names one. Ties go to the earliest target in list
// order; nothing is ever guessed beyond the list.

#include "core/EventRecorder.h"
#include "engine/DiruzuEngineRecords.h"
#include "platform/Workspace.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace diruzu {

class MarkdownAppSkillRegistry;

// Where the menu policy looks for the app's skill: the registry and the
// frontmost application (its second choice when the named app has none).
struct MenuPolicyContext {
    const MarkdownAppSkillRegistry* registry = nullptr;
    std::optional<RunningApplication> frontmost;
};

std::optional<SnapshotTarget> explicitLocalTarget(const std::optional<QString>& targetID,
                                                  std::optional<std::int64_t> targetMark,
                                                  const std::vector<SnapshotTarget>& targets);
std::optional<SnapshotTarget> bestLocalTargetMatch(const std::optional<QString>& query, const QString& goal,
                                                   const std::vector<SnapshotTarget>& targets,
                                                   const std::optional<QString>& app, const QSet<QString>& excludedIDs,
                                                   const MenuPolicyContext& context);
std::vector<SnapshotTarget> applyMenuTargetPolicy(const std::vector<SnapshotTarget>& targets, const QString& goal,
                                                  const std::optional<QString>& app, const MenuPolicyContext& context);
std::optional<double> localTargetTextScore(const QString& query, const QString& label);
// The label in lower case, kept with the label's other matching forms.
QString lowercasedLabel(const QString& label);
QStringList localMatchTokens(const QString& text);
std::optional<double> singleWordFuzzyScore(const QString& a, const QString& b);
// "explicit_target_not_found", "target_ambiguous", "target_not_found" or none.
std::optional<QString> localGroundingStatus(const std::optional<QString>& label, const std::optional<QString>& targetID,
                                            std::optional<std::int64_t> targetMark,
                                            const std::vector<SnapshotTarget>& targets,
                                            const MenuPolicyContext& context);
// "target_label", "target_id", "target_mark", "target_source",
// "target_confidence" (three decimals) and "target_box_2d".
EventMetadata targetTraceMetadata(const SnapshotTarget& target);
// The text trimmed of whitespace and newlines; none when absent or blank.
std::optional<QString> nonBlankTrimmed(const std::optional<QString>& text);
// Adds the entries of `more` whose keys `base` does not hold yet.
void mergeMissing(EventMetadata& base, const EventMetadata& more);

}  // namespace diruzu
