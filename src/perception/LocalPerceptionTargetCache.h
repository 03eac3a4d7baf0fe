#pragma once

// The on-screen targets the on-device detector and its text recognition found
// on the most recent full screenshot of one display, answering while they are
// fresh (under 60 s): which target best fits a label (optionally near a
// point), the whole list as numbered records, and whether the cache is newer
// than the last window movement. Detection boxes ("yolo") carry no text; when
// the cache is filled, each box without a label borrows the words of the text
// boxes ("ocr") around it.
//
// Coordinates: screenshot pixels have their origin at the image's top-left
// corner, y down; global points are the desktop's bottom-left space (y up),
// the space of display frames; model boxes are [y1, x1, y2, x2] in 0…1000.
//
// Ages and the snapshot's time are on the clock's monotonic time line, the
// line of the stability monitor's dates that they are compared with; a wall
// clock set back changes no answer. One instance per process, made from the
// injected clock and the stability monitor; safe from any thread. The cache's
// lock is held only to copy or replace the snapshot, and never while the
// monitor's dates are read.

#include "core/Clock.h"
#include "core/Geometry.h"
#include "core/Json.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace diruzu {

class ScreenStabilityMonitor;

class LocalPerceptionTargetCache {
public:
    // A snapshot answers while its age is at most this.
    static constexpr std::int64_t usableAgeMs = 59'999;

    struct ResolvedTarget {
        QString label;
        QString source;
        // Global points: the centre of `globalScreenRect`.
        Point globalScreenPoint;
        Rect globalScreenRect;
        Rect displayFrame;
        std::int64_t cacheAgeMs = 0;
        // [y1, x1, y2, x2] in 0…1000.
        std::array<int, 4> normalizedBox2D{};
    };

    struct SnapshotTarget {
        // "source:label:minX:minY:maxX:maxY", the box in whole screenshot pixels.
        QString id;
        int mark = 0;
        QString label;
        QString source;
        double confidence = 0;
        // [minX, minY, maxX, maxY] in screenshot pixels.
        std::array<double, 4> screenshotBox{};
        std::array<int, 4> normalizedBox2D{};
        // [x, y] and [minX, minY, maxX, maxY] in global points.
        std::array<double, 2> globalCenter{};
        std::array<double, 4> globalBox{};
        std::array<double, 4> displayFrame{};
        std::int64_t cacheAgeMs = 0;

        // The eleven keys in the order above.
        json::OrderedJson toJson() const;
    };

    LocalPerceptionTargetCache(const Clock& clock, const ScreenStabilityMonitor& stabilityMonitor);

    // Replaces the snapshot with the detector results of one screenshot:
    // objects with "bbox" (exactly four integers x1, y1, x2, y2 in screenshot
    // pixels), "label" (text), "source" (text, "yolo" when missing) and
    // "conf" (a number, 0 when missing); an entry without a usable box, or
    // with a box 4 pixels wide or high or less, is dropped.
    void store(const std::vector<json::Json>& results, Size imageSizeInPixels, Rect displayFrame);
    // The cached target that best fits `label`, preferring text boxes, high
    // confidence and (given a point, global or already in screenshot pixels)
    // nearness.
    std::optional<ResolvedTarget> resolve(const QString& label, std::optional<Point> nearGlobalPoint,
                                          std::optional<Point> nearScreenshotPoint) const;
    // The labelled targets numbered from 1, text boxes first, then by
    // confidence; empty once windows moved while the monitor was not watching.
    std::vector<SnapshotTarget> snapshotTargets(int limit) const;
    bool isSnapshotNewerThanLastScreenChange() const;
    // When the snapshot was stored; none without one.
    std::optional<MonotonicTime> snapshotTime() const;
    bool hasSnapshotSinceUnwatchedChange() const;
    void clear();

private:
    struct Candidate {
        // Screenshot pixels, non-negative width and height.
        Rect screenshotRect;
        QString label;
        QString source;
        double confidence = 0;
    };
    struct CacheSnapshot {
        std::vector<Candidate> candidates;
        Size imageSize;
        Rect displayFrame;
        MonotonicTime timestamp{};
    };
    using SnapshotPointer = std::shared_ptr<const CacheSnapshot>;

    SnapshotPointer currentSnapshot() const;
    // The snapshot and its age while it is usable.
    std::optional<std::pair<SnapshotPointer, std::int64_t>> usableSnapshot() const;
    static std::vector<Candidate> parseResults(const std::vector<json::Json>& results);
    static void mergeLabels(std::vector<Candidate>& candidates);

    const Clock& m_clock;
    const ScreenStabilityMonitor& m_stabilityMonitor;
    mutable std::mutex m_lock;
    SnapshotPointer m_snapshot;
};

}  // namespace diruzu
