#pragma once

// The text rules behind the gate at the end of a spoken task: whether the
// evidence the model quotes with `finish_task` is on the current screen,
// whether text a step typed still sits unsent in its field, and whether a
// step changed the screen beyond what was animating by itself. Pure
// functions without state; nothing here throws or logs.
//
// Characters are grapheme clusters wherever these rules count, cut or
// classify them; a cluster is a letter or a number by its first code point,
// so a decomposed "é" stays inside its word. Texts are compared after
// `normalizedEvidenceText` unless a function says otherwise.

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace diruzu {

// One kind of quotation marks; the apostrophe-like kinds neither open right
// after a letter (don't) nor close right before one (it's).
struct QuotePair {
    QChar open;
    QChar close;
    bool isApostropheLike = false;
};

// Straight double, curly double, straight single, curly single: the order
// in which passages are collected.
const std::vector<QuotePair>& evidenceQuotePairs();
// Words that never count as evidence on their own ("done", "task", ...).
const QSet<QString>& evidenceStopWords();

// Format characters removed, lower-cased, curly single quotes made straight
// (curly double quotes stay), whitespace runs collapsed to one space, ends
// trimmed.
QString normalizedEvidenceText(const QString& text);
// The quoted passages of at least 2 characters (trimmed), by quote kind,
// then by position.
QStringList quotedTexts(const QString& text);
// The maximal runs of letters and numbers, case kept.
QSet<QString> wordSet(const QString& text);
// Whether `needle` occurs in `text` (case-sensitive) with neither a letter
// nor a number right before or after it, and not inside a cluster.
bool containsWholeWord(const QString& text, const QString& needle);
// Whether a word of the evidence that is not a stop word and is capitalised,
// a caseless letter word or holds a number, is one of the screen's words.
bool hasDistinctiveWordOnScreen(const QString& evidence, const QSet<QString>& screenWords);

// None when the evidence is accepted, else the sentence for the model.
std::optional<QString> finishEvidenceFeedback(const QString& evidence, const QStringList& typedValues,
                                              const QString& screenText, std::optional<bool> lastActionDidComplete);
// The first typed value (as typed) that still stands in a field the screen
// text shows as `contains "…"` and nowhere else on the screen.
std::optional<QString> unsentTypedValue(const QStringList& typedValues, const QString& screenText);
// From three grids of changed cells (motion within the sample before the
// step, change between the samples, motion within the sample after it):
// true when the step changed the screen, false when only motion in place
// changed, none when it cannot be told.
std::optional<bool> screenChangeVerdict(const std::vector<bool>& motionBefore, const std::vector<bool>& between,
                                        const std::vector<bool>& motionAfter);

}  // namespace diruzu
