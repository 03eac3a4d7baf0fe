#include "perception/LocalPerceptionTargetCache.h"

#include "core/Text.h"
#include "groundingrules/GroundingRules.h"
#include "perception/FiniteNumbers.h"
#include "perception/ScreenStabilityMonitor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace diruzu {

namespace {

const QString kTextSource = QStringLiteral("ocr");
const QString kDetectionSource = QStringLiteral("yolo");

// Boxes this small (in either direction) are noise.
constexpr double kSmallestBoxSide = 4.0;
// A text box is looked for around a box, this much beyond it.
constexpr double kMergeMarginX = 10;
constexpr double kMergeMarginY = 8;
constexpr double kRelatedOverlap = 0.25;
constexpr double kRelatedDistanceFactor = 0.9;
constexpr double kOverlapWeight = 800;
constexpr double kCentreInsideBonus = 1000;
constexpr double kDistanceWeight = 0.8;
constexpr std::size_t kMergedTextBoxes = 3;
constexpr double kSameLineHeightFactor = 0.8;
constexpr double kSameLineMinimum = 14;

constexpr double kConfidenceWeight = 4.0;
constexpr double kTextSourceBonus = 4.0;
constexpr double kOtherSourceBonus = 1.0;
constexpr double kDistancePenaltyScale = 120.0;
constexpr double kLargestDistancePenalty = 8.0;
constexpr double kModelBoxScale = 1000;

bool hasText(const QString& label)
{
    return !text::trimmingWhitespaceAndNewlines(label).isEmpty();
}

double area(const Rect& rect)
{
    return rect.isNull() ? 0 : rect.width() * rect.height();
}

double distance(Point a, Point b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Rounded (halves away from zero), then clamped to 0…1000 before converting.
int modelCoordinate(double value)
{
    const double rounded = text::roundHalfAwayFromZero(value);
    if (!(rounded >= 0)) {
        return 0;
    }
    return static_cast<int>(std::min(rounded, kModelBoxScale));
}

std::optional<double> boxMember(const json::Json& value)
{
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    return value.is_number_unsigned() ? static_cast<double>(value.get<std::uint64_t>())
                                      : static_cast<double>(value.get<std::int64_t>());
}

// Screenshot pixels to global points, the pixel clamped to the image.
Point globalPoint(Point pixel, Size imageSize, const Rect& frame)
{
    const double x = std::clamp(pixel.x, 0.0, std::max(imageSize.width, 0.0));
    const double y = std::clamp(pixel.y, 0.0, std::max(imageSize.height, 0.0));
    return {frame.minX() + x * frame.width() / std::max(imageSize.width, 1.0),
            frame.minY() + (frame.height() - y * frame.height() / std::max(imageSize.height, 1.0))};
}

// Global points to screenshot pixels, not clamped.
Point screenshotPoint(Point global, Size imageSize, const Rect& frame)
{
    return {(global.x - frame.minX()) * imageSize.width / std::max(frame.width(), 1.0),
            (frame.height() - (global.y - frame.minY())) * imageSize.height / std::max(frame.height(), 1.0)};
}

Rect globalBox(const Rect& screenshotRect, Size imageSize, const Rect& frame)
{
    const Point topLeft = globalPoint({screenshotRect.minX(), screenshotRect.minY()}, imageSize, frame);
    const Point bottomRight = globalPoint({screenshotRect.maxX(), screenshotRect.maxY()}, imageSize, frame);
    return Rect(std::min(topLeft.x, bottomRight.x), std::min(topLeft.y, bottomRight.y),
                std::fabs(bottomRight.x - topLeft.x), std::fabs(bottomRight.y - topLeft.y));
}

std::array<int, 4> modelBox(const Rect& screenshotRect, Size imageSize)
{
    const double width = std::max(imageSize.width, 1.0);
    const double height = std::max(imageSize.height, 1.0);
    return {modelCoordinate(screenshotRect.minY() * kModelBoxScale / height),
            modelCoordinate(screenshotRect.minX() * kModelBoxScale / width),
            modelCoordinate(screenshotRect.maxY() * kModelBoxScale / height),
            modelCoordinate(screenshotRect.maxX() * kModelBoxScale / width)};
}

json::OrderedJson numbers(const double* values, std::size_t count)
{
    json::OrderedJson array = json::OrderedJson::array();
    for (std::size_t i = 0; i < count; ++i) {
        array.push_back(values[i]);
    }
    return array;
}

}  // namespace

LocalPerceptionTargetCache::LocalPerceptionTargetCache(const Clock& clock,
                                                       const ScreenStabilityMonitor& stabilityMonitor)
    : m_clock(clock), m_stabilityMonitor(stabilityMonitor)
{
}

// ---------------------------------------------------------------- filling

std::vector<LocalPerceptionTargetCache::Candidate>
LocalPerceptionTargetCache::parseResults(const std::vector<json::Json>& results)
{
    std::vector<Candidate> candidates;
    for (const json::Json& result : results) {
        if (!result.is_object()) {
            continue;
        }
        const auto box = result.find("bbox");
        if (box == result.end() || !box->is_array() || box->size() != 4) {
            continue;
        }
        std::array<double, 4> edges{};
        bool usable = true;
        for (std::size_t i = 0; i < 4 && usable; ++i) {
            const auto member = boxMember((*box)[i]);
            usable = member.has_value();
            edges[i] = member.value_or(0);
        }
        if (!usable) {
            continue;
        }
        Candidate candidate;
        candidate.screenshotRect = Rect(std::min(edges[0], edges[2]), std::min(edges[1], edges[3]),
                                        std::fabs(edges[2] - edges[0]), std::fabs(edges[3] - edges[1]));
        if (!(candidate.screenshotRect.size.width > kSmallestBoxSide)
            || !(candidate.screenshotRect.size.height > kSmallestBoxSide)) {
            continue;
        }
        const auto label = result.find("label");
        candidate.label =
            label != result.end() && label->is_string() ? json::toQString(label->get<std::string>()) : QString();
        const auto source = result.find("source");
        candidate.source = source != result.end() && source->is_string() ? json::toQString(source->get<std::string>())
                                                                         : kDetectionSource;
        const auto confidence = result.find("conf");
        if (confidence != result.end() && confidence->is_number()) {
            const double value = confidence->get<double>();
            candidate.confidence = std::isfinite(value) ? value : 0.0;
        }
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

void LocalPerceptionTargetCache::mergeLabels(std::vector<Candidate>& candidates)
{
    std::vector<const Candidate*> textBoxes;
    for (const Candidate& candidate : candidates) {
        if (candidate.source == kTextSource && hasText(candidate.label)) {
            textBoxes.push_back(&candidate);
        }
    }
    std::vector<QString> merged(candidates.size());
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const Rect& box = candidates[index].screenshotRect;
        if (hasText(candidates[index].label)) {
            continue;
        }
        const Rect around(box.minX() - kMergeMarginX, box.minY() - kMergeMarginY, box.width() + 2 * kMergeMarginX,
                          box.height() + 2 * kMergeMarginY);
        struct Related {
            const Candidate* text;
            double score;
        };
        std::vector<Related> related;
        for (const Candidate* textBox : textBoxes) {
            const Rect& textRect = textBox->screenshotRect;
            const double overlap = area(around.intersection(textRect)) / std::max(area(textRect), 1.0);
            const double apart = distance(box.center(), textRect.center());
            if (!(overlap > kRelatedOverlap)
                && !(apart < kRelatedDistanceFactor * std::max(box.width(), box.height()))) {
                continue;
            }
            const double score = kOverlapWeight * overlap + (box.contains(textRect.center()) ? kCentreInsideBonus : 0)
                - kDistanceWeight * apart;
            related.push_back({textBox, score});
        }
        if (related.empty()) {
            continue;
        }
        std::stable_sort(related.begin(), related.end(),
                         [](const Related& a, const Related& b) { return a.score > b.score; });
        related.resize(std::min(related.size(), kMergedTextBoxes));
        const Rect& anchor = related.front().text->screenshotRect;
        const double lineTolerance = std::max(kSameLineHeightFactor * anchor.height(), kSameLineMinimum);
        std::vector<const Candidate*> line;
        for (const Related& entry : related) {
            if (std::fabs(entry.text->screenshotRect.midY() - anchor.midY()) < lineTolerance) {
                line.push_back(entry.text);
            }
        }
        std::stable_sort(line.begin(), line.end(), [](const Candidate* a, const Candidate* b) {
            return a->screenshotRect.minX() < b->screenshotRect.minX();
        });
        QStringList words;
        for (const Candidate* textBox : line) {
            words.append(textBox->label);
        }
        merged[index] = text::trimmingWhitespaceAndNewlines(words.join(QLatin1Char(' ')));
    }
    // Applied after every box has been looked at: a box that borrows words
    // never lends them on.
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        if (!merged[index].isEmpty()) {
            candidates[index].label = merged[index];
        }
    }
}

void LocalPerceptionTargetCache::store(const std::vector<json::Json>& results, Size imageSizeInPixels,
                                       Rect displayFrame)
{
    auto snapshot = std::make_shared<CacheSnapshot>();
    snapshot->candidates = parseResults(results);
    mergeLabels(snapshot->candidates);
    snapshot->imageSize = imageSizeInPixels;
    snapshot->displayFrame = displayFrame;
    std::lock_guard guard(m_lock);
    snapshot->timestamp = m_clock.now();
    m_snapshot = std::move(snapshot);
}

void LocalPerceptionTargetCache::clear()
{
    std::lock_guard guard(m_lock);
    m_snapshot.reset();
}

// ---------------------------------------------------------------- questions

LocalPerceptionTargetCache::SnapshotPointer LocalPerceptionTargetCache::currentSnapshot() const
{
    std::lock_guard guard(m_lock);
    return m_snapshot;
}

std::optional<std::pair<LocalPerceptionTargetCache::SnapshotPointer, std::int64_t>>
LocalPerceptionTargetCache::usableSnapshot() const
{
    SnapshotPointer snapshot = currentSnapshot();
    if (!snapshot) {
        return std::nullopt;
    }
    // Monotonic time never runs backwards; the age is never negative.
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - snapshot->timestamp);
    const std::int64_t ageMs = std::max<std::int64_t>(age.count(), 0);
    if (ageMs > usableAgeMs) {
        return std::nullopt;
    }
    return std::make_pair(std::move(snapshot), ageMs);
}

std::optional<LocalPerceptionTargetCache::ResolvedTarget>
LocalPerceptionTargetCache::resolve(const QString& label, std::optional<Point> nearGlobalPoint,
                                    std::optional<Point> nearScreenshotPoint) const
{
    const auto usable = usableSnapshot();
    if (!usable) {
        return std::nullopt;
    }
    const CacheSnapshot& snapshot = *usable->first;
    std::optional<Point> queryPoint = nearScreenshotPoint;
    if (!queryPoint && nearGlobalPoint) {
        queryPoint = screenshotPoint(*nearGlobalPoint, snapshot.imageSize, snapshot.displayFrame);
    }
    const Candidate* best = nullptr;
    double bestScore = 0;
    for (const Candidate& candidate : snapshot.candidates) {
        const auto textScore = GroundingRules::textMatchScore(label, candidate.label);
        if (!textScore) {
            continue;
        }
        const double penalty = queryPoint
            ? std::min(distance(candidate.screenshotRect.center(), *queryPoint) / kDistancePenaltyScale,
                       kLargestDistancePenalty)
            : 0.0;
        const double score = kConfidenceWeight * std::min(candidate.confidence, 1.0)
            + (candidate.source == kTextSource ? kTextSourceBonus : kOtherSourceBonus) + *textScore - penalty;
        if (!best || score > bestScore) {
            best = &candidate;
            bestScore = score;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    ResolvedTarget target;
    target.label = best->label.isEmpty() ? label : best->label;
    target.source = best->source;
    target.globalScreenRect = globalBox(best->screenshotRect, snapshot.imageSize, snapshot.displayFrame);
    target.globalScreenPoint = target.globalScreenRect.center();
    target.displayFrame = snapshot.displayFrame;
    target.cacheAgeMs = usable->second;
    target.normalizedBox2D = modelBox(best->screenshotRect, snapshot.imageSize);
    return target;
}

std::vector<LocalPerceptionTargetCache::SnapshotTarget> LocalPerceptionTargetCache::snapshotTargets(int limit) const
{
    const auto usable = usableSnapshot();
    if (!usable || limit <= 0) {
        return {};
    }
    const CacheSnapshot& snapshot = *usable->first;
    // Read after the cache's lock has been released: the two locks are never
    // held together.
    if (snapshot.timestamp < m_stabilityMonitor.lastUnwatchedChangeDate()) {
        return {};
    }
    std::vector<const Candidate*> labelled;
    for (const Candidate& candidate : snapshot.candidates) {
        if (hasText(candidate.label)) {
            labelled.push_back(&candidate);
        }
    }
    std::stable_sort(labelled.begin(), labelled.end(), [](const Candidate* a, const Candidate* b) {
        const bool aIsText = a->source == kTextSource;
        const bool bIsText = b->source == kTextSource;
        if (aIsText != bIsText) {
            return aIsText;
        }
        return a->confidence > b->confidence;
    });
    labelled.resize(std::min(labelled.size(), static_cast<std::size_t>(limit)));

    const Rect& frame = snapshot.displayFrame;
    std::vector<SnapshotTarget> targets;
    targets.reserve(labelled.size());
    for (const Candidate* candidate : labelled) {
        const Rect& box = candidate->screenshotRect;
        const Rect global = globalBox(box, snapshot.imageSize, frame);
        SnapshotTarget target;
        target.id = QStringList{candidate->source,
                                candidate->label,
                                QString::number(truncatedInt64(box.minX())),
                                QString::number(truncatedInt64(box.minY())),
                                QString::number(truncatedInt64(box.maxX())),
                                QString::number(truncatedInt64(box.maxY()))}
                        .join(QLatin1Char(':'));
        target.mark = static_cast<int>(targets.size()) + 1;
        target.label = candidate->label;
        target.source = candidate->source;
        target.confidence = candidate->confidence;
        target.screenshotBox = {box.minX(), box.minY(), box.maxX(), box.maxY()};
        target.normalizedBox2D = modelBox(box, snapshot.imageSize);
        target.globalCenter = {global.midX(), global.midY()};
        target.globalBox = {global.minX(), global.minY(), global.maxX(), global.maxY()};
        target.displayFrame = {frame.minX(), frame.minY(), frame.maxX(), frame.maxY()};
        target.cacheAgeMs = usable->second;
        targets.push_back(std::move(target));
    }
    return targets;
}

bool LocalPerceptionTargetCache::isSnapshotNewerThanLastScreenChange() const
{
    const SnapshotPointer snapshot = currentSnapshot();
    return snapshot && snapshot->timestamp >= m_stabilityMonitor.lastChangeDate();
}

std::optional<MonotonicTime> LocalPerceptionTargetCache::snapshotTime() const
{
    const SnapshotPointer snapshot = currentSnapshot();
    return snapshot ? std::optional(snapshot->timestamp) : std::nullopt;
}

bool LocalPerceptionTargetCache::hasSnapshotSinceUnwatchedChange() const
{
    const SnapshotPointer snapshot = currentSnapshot();
    return snapshot && snapshot->timestamp >= m_stabilityMonitor.lastUnwatchedChangeDate();
}

json::OrderedJson LocalPerceptionTargetCache::SnapshotTarget::toJson() const
{
    json::OrderedJson object;
    object["id"] = json::toStd(id);
    object["mark"] = mark;
    object["label"] = json::toStd(label);
    object["source"] = json::toStd(source);
    object["confidence"] = confidence;
    object["screenshotBox"] = numbers(screenshotBox.data(), screenshotBox.size());
    object["normalizedBox2D"] =
        json::OrderedJson::array({normalizedBox2D[0], normalizedBox2D[1], normalizedBox2D[2], normalizedBox2D[3]});
    object["globalCenter"] = numbers(globalCenter.data(), globalCenter.size());
    object["globalBox"] = numbers(globalBox.data(), globalBox.size());
    object["displayFrame"] = numbers(displayFrame.data(), displayFrame.size());
    object["cacheAgeMs"] = cacheAgeMs;
    return object;
}

}  // namespace diruzu
