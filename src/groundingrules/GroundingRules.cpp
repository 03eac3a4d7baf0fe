#include "groundingrules/GroundingRules.h"

#include "core/Numeric.h"
#include "core/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace diruzu {

namespace {

QSet<QString> setOf(std::initializer_list<const char*> items)
{
    QSet<QString> set;
    set.reserve(static_cast<qsizetype>(items.size()));
    for (const char* item : items) {
        set.insert(QString::fromUtf8(item));
    }
    return set;
}

int length(const QString& text)
{
    return text::graphemeCount(text);
}

QString formatFree(const QString& text)
{
    return text::removingFormatCharacters(text);
}

QSet<QString> toSet(const QStringList& list)
{
    return QSet<QString>(list.begin(), list.end());
}

// Stable merge sort by `before`. It only ever compares and moves elements
// within bounds, so a comparison that is not a strict weak ordering (reading
// order across rows) still yields a permutation of the input.
template <typename Before>
void stableSortIndices(std::vector<std::size_t>& items, Before before)
{
    const std::size_t n = items.size();
    std::vector<std::size_t> buffer(n);
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t left = 0; left < n; left += 2 * width) {
            const std::size_t middle = std::min(left + width, n);
            const std::size_t right = std::min(left + 2 * width, n);
            std::size_t i = left;
            std::size_t j = middle;
            std::size_t out = left;
            while (i < middle && j < right) {
                // Take from the right run only when it is strictly before,
                // so equal elements keep their order.
                if (before(items[j], items[i])) {
                    buffer[out++] = items[j++];
                } else {
                    buffer[out++] = items[i++];
                }
            }
            while (i < middle) {
                buffer[out++] = items[i++];
            }
            while (j < right) {
                buffer[out++] = items[j++];
            }
        }
        items.swap(buffer);
    }
}

// Calls fn(cluster) for each grapheme cluster.
template <typename Fn>
void forEachCluster(const QString& text, Fn&& fn)
{
    for (const QString& cluster : text::graphemeClusters(text)) {
        fn(cluster);
    }
}

// The clusters inside parentheses (depth 1 or more, each closing parenthesis
// leaving a space) or outside them (depth 0, parentheses dropped). A closing
// parenthesis never takes the depth below 0.
QString textByParenthesisDepth(const QString& text, bool inside)
{
    QString kept;
    int depth = 0;
    forEachCluster(text, [&](const QString& cluster) {
        if (cluster == QLatin1String("(")) {
            ++depth;
        } else if (cluster == QLatin1String(")")) {
            depth = std::max(0, depth - 1);
            if (inside) {
                kept.append(u' ');
            }
        } else if (inside ? depth >= 1 : depth == 0) {
            kept.append(cluster);
        }
    });
    return kept;
}

}  // namespace

// ---------------------------------------------------------------- vocabularies

const QSet<QString>& GroundingRules::actionableRoles()
{
    static const QSet<QString> roles =
        setOf({"AXButton", "AXMenuItem", "AXMenuBarItem", "AXPopUpButton", "AXCheckBox", "AXRadioButton", "AXLink",
               "AXTab", "AXStaticText", "AXTextField", "AXTextArea", "AXComboBox", "AXSlider", "AXMenuButton",
               "AXToolbar", "AXImage", "AXCell", "AXRow"});
    return roles;
}

const QSet<QString>& GroundingRules::textInputRoles()
{
    static const QSet<QString> roles = setOf({"AXTextField", "AXTextArea", "AXComboBox", "AXSearchField"});
    return roles;
}

const QSet<QString>& GroundingRules::nonTextControlRoles()
{
    static const QSet<QString> roles = setOf({"AXCheckBox", "AXRadioButton", "AXButton", "AXMenuItem", "AXMenuBarItem",
                                              "AXPopUpButton", "AXLink", "AXImage", "AXSlider", "AXTab"});
    return roles;
}

const QSet<QString>& GroundingRules::interactiveRoles()
{
    static const QSet<QString> roles =
        setOf({"AXButton", "AXMenuItem", "AXMenuBarItem", "AXPopUpButton", "AXCheckBox", "AXRadioButton", "AXLink",
               "AXTab", "AXTextField", "AXTextArea", "AXComboBox", "AXSlider", "AXMenuButton", "AXCell", "AXRow"});
    return roles;
}

const std::vector<GroundingRules::RoleWordRoles>& GroundingRules::axRolesByRoleWord()
{
    static const std::vector<RoleWordRoles> table = {
        {"menu", setOf({"AXMenu", "AXMenuItem", "AXMenuBarItem", "AXMenuButton", "AXPopUpButton"})},
        {"button", setOf({"AXButton", "AXMenuButton", "AXPopUpButton"})},
        {"tab", setOf({"AXTab"})},
        {"field", setOf({"AXTextField", "AXTextArea", "AXComboBox"})},
        {"input", setOf({"AXTextField", "AXTextArea", "AXComboBox"})},
        {"textbox", setOf({"AXTextField", "AXTextArea"})},
        {"checkbox", setOf({"AXCheckBox"})},
        {"radio", setOf({"AXRadioButton"})},
        {"link", setOf({"AXLink"})},
        {"slider", setOf({"AXSlider"})},
        {"cell", setOf({"AXCell", "AXRow"})},
        {"row", setOf({"AXRow", "AXCell"})},
        {"image", setOf({"AXImage"})},
        {"icon", setOf({"AXImage", "AXButton"})},
        {"toolbar", setOf({"AXToolbar"})},
    };
    return table;
}

const QSet<QString>& GroundingRules::fieldWords()
{
    static const QSet<QString> words =
        setOf({"field", "box", "input", "compose", "composer", "message", "type", "text", "reply", "search", "empty"});
    return words;
}

namespace {

const std::initializer_list<const char*> kFillerWords = {
    "the",   "a",    "an",     "this", "that",  "these", "those", "button", "icon",    "menu", "bar", "tab",
    "panel", "item", "option", "link", "field", "input", "box",   "area",   "section", "row",  "cell"};

QSet<QString> fillerPlus(std::initializer_list<const char*> more)
{
    QSet<QString> words = setOf(kFillerWords);
    words.unite(setOf(more));
    return words;
}

}  // namespace

const QSet<QString>& GroundingRules::labelFillerWords()
{
    static const QSet<QString> words = setOf(kFillerWords);
    return words;
}

const QSet<QString>& GroundingRules::labelFillerAndVerbWords()
{
    static const QSet<QString> words = fillerPlus({"click", "press", "open", "choose", "select"});
    return words;
}

const QSet<QString>& GroundingRules::labelStopWords()
{
    static const QSet<QString> words =
        fillerPlus({"to", "of", "for", "with", "and", "or", "from", "by", "at", "click", "press", "tap"});
    return words;
}

const std::vector<std::pair<QString, QString>>& GroundingRules::ocrConfusionMap()
{
    static const std::vector<std::pair<QString, QString>> map = {{"1", "l"}, {"i", "l"}, {"|", "l"}, {"!", "l"},
                                                                 {"0", "o"}, {"5", "s"}, {"8", "b"}, {"2", "z"}};
    return map;
}

const std::vector<std::pair<QString, QString>>& GroundingRules::ocrSequenceFolds()
{
    static const std::vector<std::pair<QString, QString>> folds = {{"rn", "m"}, {"vv", "w"}, {"cl", "d"}};
    return folds;
}

const std::vector<QSet<QString>>& GroundingRules::appNameAliasGroups()
{
    static const std::vector<QSet<QString>> groups = {setOf({"code", "vscode", "visualstudiocode"}),
                                                      setOf({"systemsettings", "systempreferences"}),
                                                      setOf({"messages", "imessage"}), setOf({"iterm2", "iterm"})};
    return groups;
}

const QStringList& GroundingRules::appVendorPrefixes()
{
    static const QStringList prefixes = {"apple", "google", "microsoft", "adobe"};
    return prefixes;
}

const QStringList& GroundingRules::scrollDirections()
{
    static const QStringList directions = {"up", "down", "left", "right"};
    return directions;
}

int GroundingRules::rolePriority(const QString& roleWord)
{
    static const QSet<QString> first = setOf({"button", "popup", "checkbox", "radio", "tab", "slider", "item"});
    static const QSet<QString> second = setOf({"link", "cell"});
    if (roleWord == QLatin1String("field")) {
        return 0;
    }
    if (first.contains(roleWord)) {
        return 1;
    }
    if (second.contains(roleWord)) {
        return 2;
    }
    return 3;
}

// ---------------------------------------------------------------- forms

QString GroundingRules::basicForm(const QString& text)
{
    return text::trimmingWhitespaceAndNewlines(text::lowercased(formatFree(text)));
}

QStringList GroundingRules::words(const QString& text)
{
    return text::letterOrNumberRuns(text);
}

// ---------------------------------------------------------------- labels

QString GroundingRules::searchableLabel(const QString& label)
{
    QString text = text::lowercased(formatFree(label));
    text.remove(u'&');
    text.remove(QStringLiteral("\u2026"));
    text.remove(QStringLiteral("..."));
    const qsizetype open = text.indexOf(u'(');
    if (open >= 0) {
        const QString before = text.left(open);
        if (!text::trimmingWhitespaceAndNewlines(before).isEmpty()) {
            text = before;
        } else {
            text.replace(u'(', u' ');
            text.replace(u')', u' ');
        }
    }
    return text::collapsingWhitespace(text);
}

QSet<QString> GroundingRules::labelContentWords(const QString& searchableLabel)
{
    return wordsExcluding(searchableLabel, labelFillerWords());
}

QString GroundingRules::parentheticalText(const QString& label)
{
    return text::collapsingWhitespace(textByParenthesisDepth(text::lowercased(formatFree(label)), true));
}

QSet<QString> GroundingRules::wordsExcluding(const QString& text, const QSet<QString>& stopWords)
{
    const QStringList all = words(text);
    QSet<QString> kept;
    for (const QString& word : all) {
        if (!stopWords.contains(word)) {
            kept.insert(word);
        }
    }
    return kept.isEmpty() ? toSet(all) : kept;
}

QSet<QString> GroundingRules::significantWords(const QString& text)
{
    QSet<QString> result;
    for (const QString& word : words(basicForm(text))) {
        if (length(word) > 2) {
            result.insert(word);
        }
    }
    return result;
}

bool GroundingRules::wordMatchesAny(const QString& word, const QSet<QString>& candidates)
{
    const QString plural = word + QLatin1String("s");
    const QString esPlural = word + QLatin1String("es");
    for (const QString& candidate : candidates) {
        if (word == candidate || plural == candidate || candidate + QLatin1String("s") == word || esPlural == candidate
            || candidate + QLatin1String("es") == word) {
            return true;
        }
    }
    return false;
}

GroundingRules::LabelMatch GroundingRules::labelMatchScore(const QString& query, const QSet<QString>& queryContentWords,
                                                           const QString& queryParenthetical, const QString& role,
                                                           const ElementTexts& texts,
                                                           const QSet<QString>& preferredRoles, bool isInsideWebArea)
{
    int roleBonus = 0;
    if (actionableRoles().contains(role)) {
        roleBonus += 10;
    }
    if (preferredRoles.contains(role)) {
        roleBonus += 8;
    }
    for (const auto& entry : axRolesByRoleWord()) {
        if (query.contains(entry.roleWord) && entry.roles.contains(role)) {
            roleBonus += 8;
            break;
        }
    }
    if (isInsideWebArea) {
        roleBonus += 12;
    }

    const bool isTextInput = textInputRoles().contains(role);
    const QString* const all[] = {&texts.title, &texts.description, &texts.value, &texts.help, &texts.placeholder};
    bool anyText = false;
    for (const QString* candidate : all) {
        anyText = anyText || !candidate->isEmpty();
    }
    const QSet<QString> queryWordsWithoutFiller = wordsExcluding(query, labelFillerWords());
    if (!anyText) {
        if (isTextInput && queryWordsWithoutFiller.intersects(fieldWords())) {
            return {roleBonus + 45, QString()};
        }
        return {0, std::nullopt};
    }

    const int queryLength = length(query);
    int best = 0;
    std::optional<QString> bestText;
    const auto offer = [&](int score, const QString& candidate) {
        if (score > best) {
            best = score;
            bestText = candidate;
        }
    };
    for (const QString* candidate : all) {
        if (candidate->isEmpty()) {
            continue;
        }
        const QString s = searchableLabel(*candidate);
        if (s.isEmpty()) {
            continue;
        }
        if (s == query) {
            const QString parenthetical = parentheticalText(*candidate);
            const bool differs =
                !queryParenthetical.isEmpty() && !parenthetical.isEmpty() && parenthetical != queryParenthetical;
            offer(differs ? 92 : 100, *candidate);
        } else if (s.startsWith(query) || s.endsWith(query)) {
            offer(80, *candidate);
        } else if (s.contains(query) || (length(s) >= 3 && queryWordsWithoutFiller.contains(s))) {
            offer(60, *candidate);
        } else {
            const QSet<QString> candidateWords = wordsExcluding(s, labelFillerWords());
            int overlap = 0;
            for (const QString& word : queryContentWords) {
                overlap += candidateWords.contains(word) ? 1 : 0;
            }
            if (overlap > 0) {
                const double share = double(overlap) / double(std::max<qsizetype>(queryContentWords.size(), 1));
                offer(static_cast<int>(share * 40), *candidate);
            }
            if (best <= 29 && length(s) >= 3 && queryLength >= 3) {
                const double similarity = jaroWinklerSimilarity(s, query);
                if (similarity >= 0.85) {
                    offer(static_cast<int>(similarity * 35), *candidate);
                }
            }
        }
    }
    if (best >= 1) {
        return {best + roleBonus, bestText};
    }
    const bool onlyValue =
        texts.title.isEmpty() && texts.description.isEmpty() && texts.help.isEmpty() && texts.placeholder.isEmpty();
    if (onlyValue && isTextInput && isFieldDescription(query)) {
        return {roleBonus + 45, QString()};
    }
    return {0, std::nullopt};
}

bool GroundingRules::matchesTruncatedLabel(const QString& fullText, const QString& shownText)
{
    const QString full = basicForm(fullText);
    const QString shown = basicForm(shownText);
    if (shown.endsWith(QStringLiteral("\u2026"))) {
        QString stem = shown.chopped(1);
        // Whitespace other than newlines: spaces (Zs) and the tab.
        const auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
        qsizetype first = 0;
        qsizetype last = stem.size();
        while (first < last && isBlank(stem[first])) {
            ++first;
        }
        while (last > first && isBlank(stem[last - 1])) {
            --last;
        }
        stem = stem.mid(first, last - first);
        return !stem.isEmpty() && text::startsWithWholeClusters(full, stem);
    }
    return full == shown;
}

bool GroundingRules::isFieldDescription(const QString& query)
{
    const QStringList all = words(query);
    if (all.isEmpty()) {
        return false;
    }
    bool namesField = false;
    for (const QString& word : all) {
        const bool isField = fieldWords().contains(word);
        namesField = namesField || isField;
        if (!isField && !labelFillerWords().contains(word)) {
            return false;
        }
    }
    return namesField;
}

double GroundingRules::jaroWinklerSimilarity(const QString& a, const QString& b)
{
    const auto leftClusters = text::graphemeClusterViews(a);
    const auto rightClusters = text::graphemeClusterViews(b);
    const auto left = [&](qsizetype i) { return leftClusters[static_cast<std::size_t>(i)]; };
    const auto right = [&](qsizetype j) { return rightClusters[static_cast<std::size_t>(j)]; };
    const auto n = static_cast<qsizetype>(leftClusters.size());
    const auto m = static_cast<qsizetype>(rightClusters.size());
    if (n == 0 && m == 0) {
        return 1.0;
    }
    if (n == 0 || m == 0) {
        return 0.0;
    }
    const qsizetype window = std::max(n, m) / 2 - 1;
    std::vector<bool> leftMatched(static_cast<std::size_t>(n), false);
    std::vector<bool> rightMatched(static_cast<std::size_t>(m), false);
    qsizetype matches = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype from = std::max<qsizetype>(0, i - window);
        const qsizetype to = std::min(m, i + window + 1);
        for (qsizetype j = from; j < to; ++j) {
            if (!rightMatched[static_cast<std::size_t>(j)] && left(i) == right(j)) {
                leftMatched[static_cast<std::size_t>(i)] = true;
                rightMatched[static_cast<std::size_t>(j)] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) {
        return 0.0;
    }
    qsizetype differing = 0;
    qsizetype j = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (!leftMatched[static_cast<std::size_t>(i)]) {
            continue;
        }
        while (!rightMatched[static_cast<std::size_t>(j)]) {
            ++j;
        }
        if (left(i) != right(j)) {
            ++differing;
        }
        ++j;
    }
    const double mm = double(matches);
    const double jaro = (mm / double(n) + mm / double(m) + (mm - double(differing) / 2.0) / mm) / 3.0;
    qsizetype prefix = 0;
    while (prefix < 4 && prefix < n && prefix < m && left(prefix) == right(prefix)) {
        ++prefix;
    }
    return jaro + (1.0 - jaro) * double(prefix) * 0.1;
}

bool GroundingRules::matchedTextFitsLabel(const QString& label, const QString& matchedText)
{
    const QString a = searchableLabel(label);
    const QString b = searchableLabel(matchedText);
    if (a.isEmpty()) {
        return false;
    }
    if (b.isEmpty()) {
        return wordsExcluding(a, labelFillerWords()).intersects(fieldWords());
    }
    if (a == b) {
        return true;
    }
    const QString reducedA = text::keepingLettersAndNumbers(a);
    if (!reducedA.isEmpty() && reducedA == text::keepingLettersAndNumbers(b)) {
        return true;
    }
    const QSet<QString> wordsA = wordsExcluding(a, labelStopWords());
    const QSet<QString> wordsB = wordsExcluding(b, labelStopWords());
    if (wordsA.isEmpty() || wordsB.isEmpty()) {
        return false;
    }
    qsizetype foundA = 0;
    for (const QString& word : wordsA) {
        foundA += wordMatchesAny(word, wordsB) ? 1 : 0;
    }
    qsizetype foundB = 0;
    for (const QString& word : wordsB) {
        foundB += wordMatchesAny(word, wordsA) ? 1 : 0;
    }
    if (foundA == wordsA.size()) {
        return true;
    }
    if (foundB == wordsB.size()) {
        return wordsA.size() <= 2 * wordsB.size();
    }
    return 3 * foundA >= 2 * wordsA.size() && 3 * foundB >= 2 * wordsB.size();
}

bool GroundingRules::isLabelOrWordPrefix(const QString& label, const QString& other)
{
    const QString a = basicForm(label);
    const QString b = basicForm(other);
    if (a.isEmpty() || b.isEmpty()) {
        return false;
    }
    if (a == b) {
        return true;
    }
    if (!text::startsWithWholeClusters(b, a)) {
        return false;
    }
    const QString next = text::clusterAt(b, a.size());
    return next.isEmpty() || !text::isLetterOrNumberCluster(next);
}

int GroundingRules::labelAgreement(const QString& first, const QString& second)
{
    if (isLabelOrWordPrefix(first, second) || isLabelOrWordPrefix(second, first)) {
        return 0;
    }
    const QSet<QString> a = wordsExcluding(basicForm(first), labelStopWords());
    const QSet<QString> b = wordsExcluding(basicForm(second), labelStopWords());
    if (!a.isEmpty() && b.contains(a)) {
        return 0;
    }
    if (significantWords(first).intersects(significantWords(second))) {
        return 1;
    }
    return 2;
}

GroundingRules::PerceivedTextProfile GroundingRules::perceivedTextProfile(const QString& text)
{
    PerceivedTextProfile profile;
    profile.normalizedText = text::lowercased(formatFree(text));
    profile.words = wordsExcluding(profile.normalizedText, labelFillerAndVerbWords());
    return profile;
}

QString GroundingRules::textOutsideParentheses(const QString& text)
{
    return text::trimmingWhitespaceAndNewlines(textByParenthesisDepth(text, false));
}

QString GroundingRules::foldOCRConfusions(const QString& word)
{
    QString folded;
    forEachCluster(text::lowercased(word), [&](const QString& cluster) {
        for (const auto& [from, to] : ocrConfusionMap()) {
            if (cluster == from) {
                folded.append(to);
                return;
            }
        }
        folded.append(cluster);
    });
    for (const auto& [from, to] : ocrSequenceFolds()) {
        folded.replace(from, to);
    }
    return folded;
}

std::optional<double> GroundingRules::ocrWordScore(const QString& a, const QString& b)
{
    const int lengthA = length(a);
    const int lengthB = length(b);
    const int shorter = std::min(lengthA, lengthB);
    const int longer = std::max(lengthA, lengthB);
    if (shorter < 4 || longer > 16) {
        return std::nullopt;
    }
    if (foldOCRConfusions(a) == foldOCRConfusions(b)) {
        return 68;
    }
    if (longer >= 8 && text::levenshteinDistance(a, b) == 2) {
        return 54;
    }
    return std::nullopt;
}

std::optional<double> GroundingRules::textMatchScore(const QString& query, const QString& text)
{
    const QString trimmedQuery = text::trimmingWhitespaceAndNewlines(query);
    const QString trimmedText = text::trimmingWhitespaceAndNewlines(text);
    if (trimmedQuery.isEmpty() || trimmedText.isEmpty()) {
        return std::nullopt;
    }
    const QString lowerQuery = text::lowercased(trimmedQuery);
    const QString lowerText = text::lowercased(trimmedText);
    const PerceivedTextProfile queryProfile = perceivedTextProfile(trimmedQuery);
    const PerceivedTextProfile textProfile = perceivedTextProfile(trimmedText);
    if (lowerQuery == lowerText) {
        return 100;
    }
    if (queryProfile.normalizedText == textProfile.normalizedText) {
        return 92;
    }
    const QString outsideQuery = textOutsideParentheses(lowerQuery);
    if (!outsideQuery.isEmpty() && outsideQuery == textOutsideParentheses(lowerText)) {
        return 90;
    }
    if (length(lowerQuery) >= 5 && length(lowerText) >= 5 && lowerText.contains(lowerQuery)) {
        return 72;
    }
    if (queryProfile.words.size() == 1 && textProfile.words.size() == 1) {
        if (auto score = ocrWordScore(*queryProfile.words.begin(), *textProfile.words.begin())) {
            return score;
        }
    }
    qsizetype common = 0;
    for (const QString& word : queryProfile.words) {
        if (textProfile.words.contains(word) && length(word) >= 3) {
            ++common;
        }
    }
    if (common == 0 || common < queryProfile.words.size()) {
        return std::nullopt;
    }
    return 58;
}

// ---------------------------------------------------------------- applications

QString GroundingRules::compactApplicationName(const QString& name)
{
    return text::keepingLettersAndNumbers(basicForm(name));
}

bool GroundingRules::applicationNamesMatch(const QString& spoken, const QString& candidate)
{
    const QString a = compactApplicationName(spoken);
    const QString b = compactApplicationName(candidate);
    if (a.isEmpty() || b.isEmpty()) {
        return false;
    }
    if (a == b) {
        return true;
    }
    for (const auto& group : appNameAliasGroups()) {
        if (group.contains(a) && group.contains(b)) {
            return true;
        }
    }
    for (const QString& prefix : appVendorPrefixes()) {
        if (a.startsWith(prefix) && a.mid(prefix.size()) == b) {
            return true;
        }
        if (b.startsWith(prefix) && b.mid(prefix.size()) == a) {
            return true;
        }
    }
    if (b.startsWith(a) && b.size() > a.size()) {
        bool allNumbers = true;
        forEachCluster(b.mid(a.size()), [&](const QString& cluster) {
            allNumbers = allNumbers && QChar::isNumber(cluster.toUcs4().value(0));
        });
        return allNumbers;
    }
    return false;
}

namespace {

// The words of a spoken name, for the passes that compare whole word lists.
// A name with no words at all (only punctuation) matches nothing by words:
// an empty list would otherwise equal every other empty list.
bool sameNonEmptyWords(const QStringList& spokenWords, const QString& name)
{
    return !spokenWords.isEmpty() && GroundingRules::words(GroundingRules::basicForm(name)) == spokenWords;
}

QString lastBundleComponent(const QString& bundleIdentifier)
{
    const QStringList parts = text::lowercased(bundleIdentifier).split(u'.', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

}  // namespace

std::optional<QString> GroundingRules::matchingApplicationName(const QString& spoken, const QStringList& names)
{
    const QString q = basicForm(spoken);
    if (q.isEmpty()) {
        return std::nullopt;
    }
    const QStringList spokenWords = words(q);
    for (const QString& name : names) {
        if (basicForm(name) == q) {
            return name;
        }
    }
    for (const QString& name : names) {
        if (sameNonEmptyWords(spokenWords, name)) {
            return name;
        }
    }
    if (spokenWords.size() == 1) {
        for (const QString& name : names) {
            if (words(basicForm(name)).contains(q)) {
                return name;
            }
        }
    }
    for (const QString& name : names) {
        if (applicationNamesMatch(spoken, name)) {
            return name;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t>
GroundingRules::bestRunningApplicationMatch(const QString& spoken,
                                            const std::vector<RunningApplicationDescription>& applications)
{
    const QString q = basicForm(spoken);
    if (q.isEmpty()) {
        return std::nullopt;
    }
    const QStringList spokenWords = words(q);
    const auto firstWhere = [&](auto&& accepts) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < applications.size(); ++i) {
            if (accepts(applications[i])) {
                return i;
            }
        }
        return std::nullopt;
    };
    using App = RunningApplicationDescription;
    const auto regularNamed = [&](const App& app) {
        return app.isRegularApplication && basicForm(app.localizedName) == q;
    };
    const auto anyNamed = [&](const App& app) { return basicForm(app.localizedName) == q; };
    const auto regularBundle = [&](const App& app) {
        return app.isRegularApplication && text::lowercased(app.bundleIdentifier) == q;
    };
    const auto anyBundle = [&](const App& app) { return text::lowercased(app.bundleIdentifier) == q; };
    const auto regularLastComponent = [&](const App& app) {
        return app.isRegularApplication && !app.bundleIdentifier.isEmpty()
            && lastBundleComponent(app.bundleIdentifier) == q;
    };
    const auto regularSameWords = [&](const App& app) {
        return app.isRegularApplication && sameNonEmptyWords(spokenWords, app.localizedName);
    };
    const auto regularWordAmong = [&](const App& app) {
        return spokenWords.size() == 1 && app.isRegularApplication && words(basicForm(app.localizedName)).contains(q);
    };
    const auto regularNamesMatch = [&](const App& app) {
        return app.isRegularApplication && applicationNamesMatch(spoken, app.localizedName);
    };
    if (auto index = firstWhere(regularNamed))
        return index;
    if (auto index = firstWhere(anyNamed))
        return index;
    if (auto index = firstWhere(regularBundle))
        return index;
    if (auto index = firstWhere(anyBundle))
        return index;
    if (auto index = firstWhere(regularLastComponent))
        return index;
    if (auto index = firstWhere(regularSameWords))
        return index;
    if (auto index = firstWhere(regularWordAmong))
        return index;
    return firstWhere(regularNamesMatch);
}

// ---------------------------------------------------------------- descriptions and ranking

std::optional<QString> GroundingRules::elementDescription(const QString& role, const QString& title,
                                                          const QString& description, const QString& placeholder,
                                                          const QString& value, std::optional<double> numericValue,
                                                          bool isEnabled, bool isFocused)
{
    const auto clean = [](QString text) {
        text.replace(u'\n', u' ');
        return text::trimmingWhitespaceAndNewlines(text);
    };
    const bool isTextInput = textInputRoles().contains(role);
    const QString shownValue = clean(value);
    QString label;
    for (const QString& candidate : {title, description, placeholder}) {
        label = clean(candidate);
        if (!label.isEmpty()) {
            break;
        }
    }
    std::optional<QString> listedValue;
    if (!label.isEmpty()) {
        if (isTextInput && !shownValue.isEmpty() && shownValue != label) {
            listedValue = shownValue;
        }
    } else if (isTextInput) {
        label = shownValue.isEmpty() ? QStringLiteral("empty text field") : QStringLiteral("text field");
        if (!shownValue.isEmpty()) {
            listedValue = shownValue;
        }
    } else {
        label = shownValue;
    }
    if (label.isEmpty()) {
        return std::nullopt;
    }
    if (length(label) > 60) {
        if (role == QLatin1String("AXStaticText")) {
            return std::nullopt;
        }
        QString cut = text::graphemePrefix(label, 59);
        const qsizetype space = cut.lastIndexOf(u' ');
        if (space >= 0 && length(cut.left(space)) >= 30) {
            cut = cut.left(space);
        }
        label = cut + QStringLiteral("\u2026");
    }

    QStringList states;
    if (listedValue) {
        const QString shown = length(*listedValue) > 40
            ? text::graphemePrefix(*listedValue, 39) + QStringLiteral("\u2026")
            : *listedValue;
        states.append(QStringLiteral("contains \"%1\"").arg(shown));
    }
    if (numericValue) {
        const double number = *numericValue;
        if (role == QLatin1String("AXCheckBox")) {
            states.append(number == 0 ? QStringLiteral("off") : QStringLiteral("on"));
        } else if (role == QLatin1String("AXRadioButton") || role == QLatin1String("AXTab")) {
            if (number != 0) {
                states.append(QStringLiteral("selected"));
            }
        } else if (role == QLatin1String("AXSlider") || role == QLatin1String("AXIncrementor")
                   || role == QLatin1String("AXValueIndicator") || role == QLatin1String("AXLevelIndicator")) {
            states.append(QStringLiteral("value ") + formattedNumber(number));
        }
    }
    if (!isEnabled) {
        states.append(QStringLiteral("disabled"));
    }
    if (isFocused) {
        states.append(QStringLiteral("focused"));
    }
    if (states.isEmpty()) {
        return label;
    }
    return label + QStringLiteral(" (") + states.join(QStringLiteral(", ")) + QStringLiteral(")");
}

QString GroundingRules::formattedNumber(double value)
{
    if (!std::isfinite(value)) {
        return text::formatShortest(value);
    }
    if (std::trunc(value) != value) {
        // Ordinary rounding: a value halfway between two hundredths goes away
        // from zero (0.125 shows as 0.13), not to the even neighbour as printf
        // would round an exact tie.
        QString fixed = text::formatFixed(text::roundHalfAwayFromZero(value, 2), 2);
        while (fixed.endsWith(u'0')) {
            fixed.chop(1);
        }
        // 1.999 prints "2.00": a whole number after rounding loses its point too.
        if (fixed.endsWith(u'.')) {
            fixed.chop(1);
        }
        return fixed;
    }
    if (const auto whole = numeric::wholeInteger<long long>(value)) {
        return QString::number(*whole);
    }
    return text::formatFixed(value, 0);
}

bool GroundingRules::isBeforeInReadingOrder(const MarkCandidate& a, const MarkCandidate& b)
{
    if (std::fabs(a.centerBottomLeft.y - b.centerBottomLeft.y) > 20) {
        return a.centerBottomLeft.y > b.centerBottomLeft.y;
    }
    return a.centerBottomLeft.x < b.centerBottomLeft.x;
}

std::vector<std::size_t> GroundingRules::highestPriorityCandidates(const std::vector<MarkCandidate>& candidates,
                                                                   int limit)
{
    if (limit < 1) {
        return {};
    }
    std::vector<std::size_t> indices(candidates.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        indices[i] = i;
    }
    const auto readingBefore = [&](std::size_t a, std::size_t b) {
        return isBeforeInReadingOrder(candidates[a], candidates[b]);
    };
    if (static_cast<std::size_t>(limit) < candidates.size()) {
        std::vector<int> priorities(candidates.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            priorities[i] = rolePriority(candidates[i].roleWord);
        }
        stableSortIndices(indices, [&](std::size_t a, std::size_t b) {
            if (priorities[a] != priorities[b]) {
                return priorities[a] < priorities[b];
            }
            return readingBefore(a, b);
        });
        indices.resize(static_cast<std::size_t>(limit));
    }
    stableSortIndices(indices, readingBefore);
    return indices;
}

std::optional<std::size_t> GroundingRules::bestScoredIndex(const std::vector<int>& scores,
                                                           const std::vector<Point>& centers,
                                                           std::optional<Point> point)
{
    if (scores.empty()) {
        return std::nullopt;
    }
    const int best = *std::max_element(scores.begin(), scores.end());
    std::vector<std::size_t> near;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (scores[i] >= best - 5) {
            near.push_back(i);
        }
    }
    if (!point || near.size() <= 1 || centers.size() != scores.size()) {
        return static_cast<std::size_t>(std::find(scores.begin(), scores.end(), best) - scores.begin());
    }
    std::size_t chosen = near.front();
    double chosenDistance = std::numeric_limits<double>::infinity();
    for (const std::size_t index : near) {
        const double distance = std::hypot(centers[index].x - point->x, centers[index].y - point->y);
        if (distance < chosenDistance) {
            chosen = index;
            chosenDistance = distance;
        }
    }
    return chosen;
}

QString GroundingRules::scrollDirection(const std::optional<QString>& direction, const std::optional<QString>& value,
                                        const std::optional<QString>& label)
{
    for (const auto* candidate : {&direction, &value, &label}) {
        if (!*candidate) {
            continue;
        }
        QString word = text::lowercased(text::trimmingWhitespaceAndNewlines(**candidate));
        if (scrollDirections().contains(word)) {
            return word;
        }
    }
    return QStringLiteral("down");
}

}  // namespace diruzu
