#include "voice/FinishEvidenceCheck.h"

#include "core/Text.h"

#include <QRegularExpression>

#include <algorithm>

namespace diruzu {

namespace {

constexpr int kMinimumQuoteLength = 2;
constexpr int kMinimumEvidenceWordLength = 2;
constexpr int kMinimumFallbackWordLength = 3;
constexpr int kMaximumTypedValueLength = 80;
constexpr double kMovingShareLimit = 0.6;

const QString kEmptyEvidence = QStringLiteral(
    "Before finishing, quote the text in the current screenshot that shows the request is complete, or continue "
    "with the next step.");
const QString kLastStepFailed = QStringLiteral(
    "The last step did not complete. Look at the current screenshot and retry it or take another route before "
    "finishing.");
const QString kNoQuoteNoVisibleWord = QStringLiteral(
    "That says what was done, not what the screen shows. Quote the exact text visible in the current screenshot "
    "that shows the request is complete, in double quotes, or continue with the next step.");

QString quoteNotOnScreen(const QString& quote)
{
    return QStringLiteral("The screen does not show \"") + quote
        + QStringLiteral("\". Look at the current screenshot: finish only with text that is visible, or continue "
                         "with the next step.");
}

QString typedValueInsideLongerWord(const QString& quote, const QString& value)
{
    return QStringLiteral("The screen shows \"") + quote + QStringLiteral("\", not \"") + value
        + QStringLiteral("\": the text was entered wrong (the field may already have held text). Fix it before "
                         "finishing.");
}

bool isLetterCluster(QStringView cluster)
{
    return QChar::isLetter(text::firstCodePoint(cluster));
}

bool isNewlineCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Where the grapheme clusters of one text begin and which of them are
// letters or numbers, worked out once so that many whole-word searches in a
// long screen text cost one pass over it.
class ClusterMap {
public:
    explicit ClusterMap(const QString& text) : m_text(text)
    {
        m_isOneUnitPerCluster = std::all_of(text.begin(), text.end(), [](QChar c) {
            // Below U+0300 every code unit is a cluster of its own, except CR
            // before LF.
            return c.unicode() < 0x300 && c.unicode() != u'\r';
        });
        if (m_isOneUnitPerCluster) {
            return;
        }
        m_clusterStartOf.assign(static_cast<std::size_t>(text.size()), 0);
        m_isBoundary.assign(static_cast<std::size_t>(text.size()) + 1, false);
        m_isLetterOrNumberAt.assign(static_cast<std::size_t>(text.size()), false);
        m_isBoundary.back() = true;
        for (const QStringView cluster : text::graphemeClusterViews(text)) {
            const qsizetype start = cluster.data() - text.constData();
            m_isBoundary[static_cast<std::size_t>(start)] = true;
            m_isLetterOrNumberAt[static_cast<std::size_t>(start)] = text::isLetterOrNumberCluster(cluster);
            for (qsizetype i = start; i < start + cluster.size(); ++i) {
                m_clusterStartOf[static_cast<std::size_t>(i)] = start;
            }
        }
    }

    bool isBoundary(qsizetype position) const
    {
        return m_isOneUnitPerCluster || m_isBoundary[static_cast<std::size_t>(position)];
    }
    // The cluster that ends at `position` (a boundary above 0).
    bool isLetterOrNumberBefore(qsizetype position) const
    {
        if (m_isOneUnitPerCluster) {
            return m_text.at(position - 1).isLetterOrNumber();
        }
        return m_isLetterOrNumberAt[static_cast<std::size_t>(m_clusterStartOf[static_cast<std::size_t>(position - 1)])];
    }
    // The cluster that starts at `position` (a boundary below the end).
    bool isLetterOrNumberAt(qsizetype position) const
    {
        if (m_isOneUnitPerCluster) {
            return m_text.at(position).isLetterOrNumber();
        }
        return m_isLetterOrNumberAt[static_cast<std::size_t>(position)];
    }

private:
    const QString& m_text;
    bool m_isOneUnitPerCluster = true;
    std::vector<qsizetype> m_clusterStartOf;
    std::vector<bool> m_isBoundary;
    std::vector<bool> m_isLetterOrNumberAt;
};

// A text searched for whole words again and again; its clusters are mapped at
// the first occurrence found.
class WholeWordSearch {
public:
    explicit WholeWordSearch(const QString& text) : m_text(text) {}

    bool contains(const QString& needle)
    {
        if (needle.isEmpty()) {
            return false;
        }
        const qsizetype size = m_text.size();
        qsizetype from = 0;
        while (true) {
            const qsizetype start = m_text.indexOf(needle, from);
            if (start < 0) {
                return false;
            }
            const qsizetype end = start + needle.size();
            const ClusterMap& clusters = map();
            const bool counts = clusters.isBoundary(start) && clusters.isBoundary(end)
                && (start == 0 || !clusters.isLetterOrNumberBefore(start))
                && (end == size || !clusters.isLetterOrNumberAt(end));
            if (counts) {
                return true;
            }
            from = start + 1;
        }
    }

private:
    const ClusterMap& map()
    {
        if (!m_map) {
            m_map.emplace(m_text);
        }
        return *m_map;
    }

    const QString& m_text;
    std::optional<ClusterMap> m_map;
};

// The normalised typed values of 1 to 80 characters, in order.
QStringList comparableTypedValues(const QStringList& typedValues)
{
    QStringList kept;
    for (const QString& value : typedValues) {
        const QString normalized = normalizedEvidenceText(value);
        const int length = text::graphemeCount(normalized);
        if (length >= 1 && length <= kMaximumTypedValueLength) {
            kept.append(normalized);
        }
    }
    return kept;
}

// Whether the words of at least 3 characters of a normalised quote that is
// not on the screen as it stands are all there (in another order, with other
// punctuation); a quote of short words only is not.
bool longWordsAreOnScreen(const QString& normalizedQuote, const QSet<QString>& screenWords)
{
    bool hasLongWord = false;
    for (const QString& word : wordSet(normalizedQuote)) {
        if (text::graphemeCount(word) < kMinimumFallbackWordLength) {
            continue;
        }
        hasLongWord = true;
        if (!screenWords.contains(word)) {
            return false;
        }
    }
    return hasLongWord;
}

const QRegularExpression& fieldContentsPattern()
{
    static const QRegularExpression pattern(QStringLiteral("contains \"([^\"]*)\""));
    return pattern;
}

}  // namespace

const std::vector<QuotePair>& evidenceQuotePairs()
{
    static const std::vector<QuotePair> pairs{
        {QChar(u'"'), QChar(u'"'), false},
        {QChar(u'\u201C'), QChar(u'\u201D'), false},
        {QChar(u'\''), QChar(u'\''), true},
        {QChar(u'\u2018'), QChar(u'\u2019'), true},
    };
    return pairs;
}

const QSet<QString>& evidenceStopWords()
{
    static const QSet<QString> words{
        QStringLiteral("the"),        QStringLiteral("this"),   QStringLiteral("that"),  QStringLiteral("there"),
        QStringLiteral("then"),       QStringLiteral("now"),    QStringLiteral("it"),    QStringLiteral("its"),
        QStringLiteral("a"),          QStringLiteral("an"),     QStringLiteral("and"),   QStringLiteral("all"),
        QStringLiteral("everything"), QStringLiteral("here"),   QStringLiteral("after"), QStringLiteral("as"),
        QStringLiteral("we"),         QStringLiteral("you"),    QStringLiteral("your"),  QStringLiteral("user"),
        QStringLiteral("diruzu"),     QStringLiteral("gemini"), QStringLiteral("yes"),   QStringLiteral("done"),
        QStringLiteral("task"),       QStringLiteral("step"),   QStringLiteral("steps"), QStringLiteral("request"),
    };
    return words;
}

QString normalizedEvidenceText(const QString& text)
{
    QString normalized = text::lowercased(text::removingFormatCharacters(text));
    normalized.replace(QChar(u'\u2019'), QChar(u'\''));
    normalized.replace(QChar(u'\u2018'), QChar(u'\''));
    return text::collapsingWhitespace(normalized);
}

QStringList quotedTexts(const QString& text)
{
    const std::vector<QStringView> clusters = text::graphemeClusterViews(text);
    const auto count = clusters.size();
    QStringList passages;
    for (const QuotePair& pair : evidenceQuotePairs()) {
        const QString open(pair.open);
        const QString close(pair.close);
        std::size_t position = 0;
        while (position < count) {
            std::size_t opening = position;
            while (opening < count && clusters[opening] != open) {
                ++opening;
            }
            if (opening == count) {
                break;
            }
            if (pair.isApostropheLike && opening > 0 && isLetterCluster(clusters[opening - 1])) {
                position = opening + 1;
                continue;
            }
            std::size_t closing = opening + 1;
            while (closing < count
                   && (clusters[closing] != close
                       || (pair.isApostropheLike && closing + 1 < count && isLetterCluster(clusters[closing + 1])))) {
                ++closing;
            }
            if (closing == count) {
                break;
            }
            QString passage;
            for (std::size_t i = opening + 1; i < closing; ++i) {
                passage.append(clusters[i]);
            }
            passage = text::trimmingWhitespaceAndNewlines(passage);
            if (text::graphemeCount(passage) >= kMinimumQuoteLength) {
                passages.append(passage);
            }
            position = closing + 1;
        }
    }
    return passages;
}

QSet<QString> wordSet(const QString& text)
{
    const QStringList runs = text::letterOrNumberRuns(text);
    return QSet<QString>(runs.begin(), runs.end());
}

bool containsWholeWord(const QString& text, const QString& needle)
{
    return WholeWordSearch(text).contains(needle);
}

bool hasDistinctiveWordOnScreen(const QString& evidence, const QSet<QString>& screenWords)
{
    for (const QString& word : text::letterOrNumberRuns(evidence)) {
        const std::vector<QStringView> clusters = text::graphemeClusterViews(word);
        if (static_cast<int>(clusters.size()) < kMinimumEvidenceWordLength) {
            continue;
        }
        const QString token = normalizedEvidenceText(word);
        if (evidenceStopWords().contains(token)) {
            continue;
        }
        const char32_t first = text::firstCodePoint(clusters.front());
        const bool isDistinctive = QChar::isUpper(first) || (QChar::isLetter(first) && !QChar::isLower(first))
            || std::any_of(clusters.begin(), clusters.end(),
                           [](QStringView cluster) { return QChar::isNumber(text::firstCodePoint(cluster)); });
        if (isDistinctive && screenWords.contains(token)) {
            return true;
        }
    }
    return false;
}

std::optional<QString> finishEvidenceFeedback(const QString& evidence, const QStringList& typedValues,
                                              const QString& screenText, std::optional<bool> lastActionDidComplete)
{
    const QString trimmedEvidence = text::trimmingWhitespaceAndNewlines(evidence);
    if (trimmedEvidence.isEmpty()) {
        return kEmptyEvidence;
    }
    if (lastActionDidComplete == false) {
        return kLastStepFailed;
    }
    const QStringList quotes = quotedTexts(trimmedEvidence);
    const QString normalizedScreen = normalizedEvidenceText(screenText);
    // An empty screen text cannot be compared: the screen check is skipped.
    if (!normalizedScreen.isEmpty()) {
        // The screen's words are only needed when a quote is not found as it
        // stands, or when there is no quote.
        std::optional<QSet<QString>> screenWords;
        const auto words = [&]() -> const QSet<QString>& {
            if (!screenWords) {
                screenWords = wordSet(normalizedScreen);
            }
            return *screenWords;
        };
        if (quotes.isEmpty()) {
            if (!hasDistinctiveWordOnScreen(trimmedEvidence, words())) {
                return kNoQuoteNoVisibleWord;
            }
        } else {
            for (const QString& quote : quotes) {
                const QString normalized = normalizedEvidenceText(quote);
                if (!normalizedScreen.contains(normalized) && !longWordsAreOnScreen(normalized, words())) {
                    return quoteNotOnScreen(quote);
                }
            }
        }
    }
    if (quotes.isEmpty()) {
        return std::nullopt;
    }
    const QStringList values = comparableTypedValues(typedValues);
    for (const QString& quote : quotes) {
        const QString normalizedQuote = normalizedEvidenceText(quote);
        WholeWordSearch search(normalizedQuote);
        for (const QString& value : values) {
            if (value == normalizedQuote || !normalizedQuote.contains(value)) {
                continue;
            }
            if (!search.contains(value)) {
                return typedValueInsideLongerWord(quote, value);
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> unsentTypedValue(const QStringList& typedValues, const QString& screenText)
{
    const QRegularExpression& pattern = fieldContentsPattern();
    if (!pattern.isValid()) {
        return std::nullopt;
    }
    const QString normalizedScreen = normalizedEvidenceText(screenText);
    QStringList fieldTexts;
    QString rest;
    qsizetype copied = 0;
    auto matches = pattern.globalMatch(normalizedScreen);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.capturedStart(1) >= 0) {
            fieldTexts.append(match.captured(1));
        }
        rest += QStringView(normalizedScreen).mid(copied, match.capturedStart(0) - copied);
        rest += QLatin1Char(' ');
        copied = match.capturedEnd(0);
    }
    if (fieldTexts.isEmpty()) {
        return std::nullopt;
    }
    rest += QStringView(normalizedScreen).mid(copied);

    WholeWordSearch elsewhere(rest);
    const QString ellipsis = QStringLiteral("…");
    for (const QString& value : typedValues) {
        if (std::any_of(value.begin(), value.end(), isNewlineCharacter)) {
            continue;
        }
        const QString normalized = normalizedEvidenceText(value);
        const int length = text::graphemeCount(normalized);
        if (length == 0 || length > kMaximumTypedValueLength) {
            continue;
        }
        for (const QString& field : fieldTexts) {
            const bool isCutShort = field.endsWith(ellipsis);
            const bool standsInField = isCutShort
                ? text::startsWithWholeClusters(normalized, field.chopped(ellipsis.size()))
                : containsWholeWord(field, normalized);
            if (!standsInField) {
                continue;
            }
            if (!elsewhere.contains(normalized)) {
                return value;
            }
            break;
        }
    }
    return std::nullopt;
}

std::optional<bool> screenChangeVerdict(const std::vector<bool>& motionBefore, const std::vector<bool>& between,
                                        const std::vector<bool>& motionAfter)
{
    if (between.empty() || motionBefore.size() != between.size() || motionAfter.size() != between.size()) {
        return std::nullopt;
    }
    std::size_t movingCells = 0;
    bool changedWithoutMoving = false;
    for (std::size_t i = 0; i < between.size(); ++i) {
        const bool isMoving = motionBefore[i] || motionAfter[i];
        movingCells += isMoving ? 1 : 0;
        changedWithoutMoving = changedWithoutMoving || (between[i] && !isMoving);
    }
    if (changedWithoutMoving) {
        return true;
    }
    const bool movedBefore = std::find(motionBefore.begin(), motionBefore.end(), true) != motionBefore.end();
    const bool movedAfter = std::find(motionAfter.begin(), motionAfter.end(), true) != motionAfter.end();
    if (movedBefore != movedAfter) {
        return true;  // motion started or stopped
    }
    if (static_cast<double>(movingCells) > kMovingShareLimit * static_cast<double>(between.size())) {
        return std::nullopt;  // too much moves to judge
    }
    return false;
}

}  // namespace diruzu
