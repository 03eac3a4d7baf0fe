#pragma once

// The shared rules that decide whether an on-screen element, a recognised
// text or a running application is the thing a step names: vocabularies,
// label normalisation and scores, application-name matching, element
// descriptions and ranking. Pure functions of their arguments; the
// vocabularies are built once on first use and may be read from any thread.

#include "core/Geometry.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace diruzu {

class GroundingRules {
public:
    GroundingRules() = delete;

    // --- Vocabularies. Role names compare exactly (case-sensitive); word
    // lists hold lower-case words.
    static const QSet<QString>& actionableRoles();
    static const QSet<QString>& textInputRoles();
    static const QSet<QString>& nonTextControlRoles();
    static const QSet<QString>& interactiveRoles();
    struct RoleWordRoles {
        QString roleWord;
        QSet<QString> roles;
    };
    // The role words a query may contain (as a substring), each with the
    // roles it names.
    static const std::vector<RoleWordRoles>& axRolesByRoleWord();
    static const QSet<QString>& fieldWords();
    static const QSet<QString>& labelFillerWords();
    static const QSet<QString>& labelFillerAndVerbWords();
    static const QSet<QString>& labelStopWords();
    // Single-character substitutions, applied to lower-cased text.
    static const std::vector<std::pair<QString, QString>>& ocrConfusionMap();
    // Pair substitutions, applied in this order after the single characters.
    static const std::vector<std::pair<QString, QString>>& ocrSequenceFolds();
    static const std::vector<QSet<QString>>& appNameAliasGroups();
    static const QStringList& appVendorPrefixes();
    static const QStringList& scrollDirections();
    // "field" 0; "button", "popup", "checkbox", "radio", "tab", "slider",
    // "item" 1; "link", "cell" 2; any other word 3.
    static int rolePriority(const QString& roleWord);

    // --- Forms of a text.
    // Format characters removed, lower-cased, trimmed of whitespace and newlines.
    static QString basicForm(const QString& text);
    // Maximal runs of letters and numbers, in order, case kept.
    static QStringList words(const QString& text);

    // --- Labels and match scores.
    static QString searchableLabel(const QString& label);
    static QSet<QString> labelContentWords(const QString& searchableLabel);
    static QString parentheticalText(const QString& label);
    // The words not in `stopWords`, or all the words when only stop words
    // were present.
    static QSet<QString> wordsExcluding(const QString& text, const QSet<QString>& stopWords);
    // Words of the basic form longer than two characters.
    static QSet<QString> significantWords(const QString& text);
    // Equal, or equal after adding "s" or "es" to either side.
    static bool wordMatchesAny(const QString& word, const QSet<QString>& words);

    struct LabelMatch {
        // 0 when the element does not match.
        int score = 0;
        // The element's text the score came from as the element gave it;
        // empty for an unlabelled field, absent when nothing matched.
        std::optional<QString> matchedText;
        friend bool operator==(const LabelMatch&, const LabelMatch&) = default;
    };
    // The element's texts, each empty when absent.
    struct ElementTexts {
        QString title;
        QString description;
        QString value;
        QString help;
        QString placeholder;
    };
    // `query` is the searchable label of the step (never empty),
    // `queryContentWords` its content words, `queryParenthetical` the
    // parenthetical text of the raw label.
    static LabelMatch labelMatchScore(const QString& query, const QSet<QString>& queryContentWords,
                                      const QString& queryParenthetical, const QString& role, const ElementTexts& texts,
                                      const QSet<QString>& preferredRoles, bool isInsideWebArea);
    static bool matchesTruncatedLabel(const QString& fullText, const QString& shownText);
    static bool isFieldDescription(const QString& query);
    // Over grapheme clusters; both empty 1.0, one empty 0.0.
    static double jaroWinklerSimilarity(const QString& a, const QString& b);
    static bool matchedTextFitsLabel(const QString& label, const QString& matchedText);
    static bool isLabelOrWordPrefix(const QString& label, const QString& other);
    // 0 agree, 1 share a significant word, 2 disagree.
    static int labelAgreement(const QString& first, const QString& second);
    struct PerceivedTextProfile {
        QString normalizedText;
        QSet<QString> words;
    };
    static PerceivedTextProfile perceivedTextProfile(const QString& text);
    static QString textOutsideParentheses(const QString& text);
    static QString foldOCRConfusions(const QString& word);
    static std::optional<double> ocrWordScore(const QString& a, const QString& b);
    static std::optional<double> textMatchScore(const QString& query, const QString& text);

    // --- Application names.
    struct RunningApplicationDescription {
        // Empty when the application has none.
        QString localizedName;
        QString bundleIdentifier;
        bool isRegularApplication = true;
    };
    static QString compactApplicationName(const QString& name);
    // Not symmetric: trailing digits are allowed on the candidate only.
    static bool applicationNamesMatch(const QString& spoken, const QString& candidate);
    static std::optional<QString> matchingApplicationName(const QString& spoken, const QStringList& names);
    static std::optional<std::size_t>
    bestRunningApplicationMatch(const QString& spoken, const std::vector<RunningApplicationDescription>& applications);

    // --- Element descriptions and ranking.
    struct MarkCandidate {
        QString roleWord;
        // Global, origin at the primary display's bottom-left, y up, points.
        Point centerBottomLeft;
    };
    // The one-line description of an element for the mark list, or nothing
    // when it is not to be listed.
    static std::optional<QString> elementDescription(const QString& role, const QString& title,
                                                     const QString& description, const QString& placeholder,
                                                     const QString& value, std::optional<double> numericValue,
                                                     bool isEnabled, bool isFocused);
    // Two decimals with trailing zeros (and a dangling point) removed; whole
    // numbers without a decimal point.
    static QString formattedNumber(double value);
    // Whether `a` comes before `b` in reading order: higher rows first (more
    // than 20 points apart vertically), then left to right. Not a strict weak
    // ordering across rows.
    static bool isBeforeInReadingOrder(const MarkCandidate& a, const MarkCandidate& b);
    // Indices of at most `limit` candidates, in reading order.
    static std::vector<std::size_t> highestPriorityCandidates(const std::vector<MarkCandidate>& candidates, int limit);
    static std::optional<std::size_t> bestScoredIndex(const std::vector<int>& scores, const std::vector<Point>& centers,
                                                      std::optional<Point> point);
    // "up", "down", "left" or "right"; "down" when no text names one.
    static QString scrollDirection(const std::optional<QString>& direction, const std::optional<QString>& value,
                                   const std::optional<QString>& label);
};

}  // namespace diruzu
