#pragma once

// The on-device element detector: finds the visible controls of a screen
// image with a detection model shipped in the bundle's resources
// ("UIElementDetector", boxes without names) and its visible text with the
// host's text recognition (lines with their boxes), both at once on workers,
// and keeps the last list with the time it was made. The lookups answer from
// that list: the detected element at or near a point whose text matches a
// label, and the recognised text that best matches a query, narrowed to the
// matching part of a longer line and widened to the smallest box around it.
//
// Coordinates: every `center` and `bbox` is in pixels of the analysed image,
// origin at its top-left corner, y down; nothing here converts to screen
// points (callers do, with the image they passed).
//
// The model is loaded ahead of need (`prewarm`), both recognisers are warmed
// up once after the first load, and the model is given up 600 s after the
// last `scheduleIdleRelease` unless a detection runs then; every wait is on
// the injected clock. Loading, inference and recognition run on workers and
// are awaited; a detection holds its own reference to the model, so a
// release never frees a model in use. Ages of the cache are measured on the
// clock's monotonic time. Main thread only, except the cache, which its own
// lock guards. Console lines only (tag "[NativeDetector]").

#include "core/Await.h"
#include "core/Clock.h"
#include "core/Geometry.h"
#include "core/Task.h"
#include "core/TaskScope.h"
#include "core/WorkerCount.h"
#include "platform/DetectionModelRunner.h"
#include "platform/TextRecognizer.h"

#include <QImage>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace diruzu {

class NativeElementDetector {
public:
    struct DetectedElement {
        // The recognised text of a text element; empty for a model box.
        QString label;
        // The midpoint of `bbox`.
        Point center;
        // Image pixels, top-left origin; x and y are the left and top edges.
        Rect bbox;
        double confidence = 0;
        // "yolo" or "ocr".
        QString source;
        friend bool operator==(const DetectedElement&, const DetectedElement&) = default;
    };

    struct FoundElement {
        QString label;
        // Image pixels of the last detection, top-left origin.
        Point center;
        Rect bbox;
        double confidence = 0;
        // Age of the cache when the answer was built, whole milliseconds.
        std::int64_t cacheAgeMs = 0;
        friend bool operator==(const FoundElement&, const FoundElement&) = default;
    };

    // One completed detection, as the coordinator's bounds and the tests read
    // it. The text pass reads the image region by region, as the recogniser
    // splits it; a full pass reads every region, a region pass only those
    // whose pixels changed since the pass before, keeping what that pass read
    // in the others (the same text: a region is read on its own either way).
    struct PassRecord {
        MonotonicTime began{};
        MonotonicTime ended{};
        bool isFullTextPass = true;
        // Regions handed to the recogniser, with their pixels, and regions
        // kept from the pass before.
        int regionsRead = 0;
        std::int64_t pixelsRead = 0;
        int regionsKept = 0;
        friend bool operator==(const PassRecord&, const PassRecord&) = default;
    };

    // Carries a loaded model from the load into the inference workers.
    struct LoadedModel {
        std::shared_ptr<DetectionModel> model;
    };

    struct Environment {
        Clock* clock = nullptr;
        TextRecognizer* textRecognizer = nullptr;
        // Null: no model can be loaded (text only).
        DetectionModelRunner* modelRunner = nullptr;
        // The bundle's resources folder, where the model file is looked up.
        QString resourcesFolder;
    };

    static inline const QString kModelResourceName = QStringLiteral("UIElementDetector");
    static inline const QString kModelSource = QStringLiteral("yolo");
    static inline const QString kTextSource = QStringLiteral("ocr");
    static constexpr float kDefaultConfidenceThreshold = 0.25f;
    static constexpr float kWarmUpConfidenceThreshold = 1.0f;
    static constexpr float kMinimumTextConfidence = 0.4f;
    static constexpr double kMinimumTextHeight = 0.008;
    static constexpr int kWarmUpImageSide = 64;
    static constexpr Nanoseconds kIdleReleaseDelay = std::chrono::seconds(600);
    // Lookups answer while the cache is at most this old (inclusive).
    static constexpr std::int64_t kPointLookupMaximumAgeMs = 5000;
    static constexpr std::int64_t kTextLookupMaximumAgeMs = 3000;
    // A box nearer than this (image pixels) to the point may answer a lookup
    // by point that no box at the point answers.
    static constexpr double kNearbyBoxMaximumDistance = 200;
    // Match strengths of the lookup by text.
    static constexpr int kExactMatchStrength = 5;
    static constexpr int kContainmentMatchStrength = 3;
    static constexpr int kTokenMatchStrength = 2;
    // A text pass reads every region: the first, one of an image of another
    // size or pixel format, the first after `requestFullPass`, one where more
    // than half of the image changed, and one at least this long after the
    // last full pass (a slow drift of a few pixels a pass is never missed).
    static constexpr Nanoseconds kFullTextPassInterval = std::chrono::seconds(30);
    static constexpr double kMostChangedShareOfARegionPass = 0.5;
    // The cells, in image pixels, in which a change is measured.
    static constexpr int kChangeCellSide = 16;
    // A text pass reads regions on at most this many threads at once, its
    // own and helpers on idle threads where cores are free.
    static constexpr int kMostTextReaders = 4;
    // Completed passes remembered for `recentPasses`.
    static constexpr std::size_t kRememberedPassCount = 16;

    explicit NativeElementDetector(Environment environment);
    // Waits for the detector's workers to finish (they use the injected
    // services); the tasks it started end with it.
    ~NativeElementDetector();
    NativeElementDetector(const NativeElementDetector&) = delete;
    NativeElementDetector& operator=(const NativeElementDetector&) = delete;

    // The process-wide detector, made by whoever composes the application
    // from the injected services. Main thread only.
    static void installShared(std::unique_ptr<NativeElementDetector> detector);
    // Throws a `GenericError` when none is installed.
    static NativeElementDetector& shared();
    static bool isSharedInstalled();
    static void releaseShared();

    // Cancels a pending idle release and starts loading the model unless it
    // is loaded or loading. Returns at once.
    void prewarm();
    // (Re)starts the 600 s idle timer.
    void scheduleIdleRelease();
    // The loaded model, starting and awaiting a load when needed; null when
    // none can be loaded.
    Task<std::shared_ptr<const LoadedModel>> loadedModel();
    // Model boxes then text lines of `image`, whichever pass ends first;
    // replaces the cache. Never fails as a whole: a pass that fails adds
    // nothing.
    Task<std::vector<DetectedElement>> detectElements(QImage image);
    // The text lines of `image` alone, on a worker; the cache stays as it
    // is (a part of the screen read for its words, not a pass).
    Task<std::vector<DetectedElement>> recognizeText(QImage image);

    // The last stored detection with the picture it analysed and when it
    // was stored; none before the first.
    struct CompletedPass {
        std::vector<DetectedElement> elements;
        QImage image;
        MonotonicTime storedAt{};
    };
    std::optional<CompletedPass> lastCompletedPass() const;

    // The next text pass reads every region (the displays changed).
    void requestFullPass();
    // The completed detections, oldest first, at most `kRememberedPassCount`.
    std::vector<PassRecord> recentPasses() const;

    // ---- lookups on the cache of the last detection ----
    // The model box at the point (or, failing that, the nearest within 200
    // pixels) whose text matches `label`; answers within 5000 ms of the
    // detection.
    std::optional<FoundElement> findElementNearPoint(const QString& label, Point point) const;
    // The recognised text that best matches `text` (nearest `point` among
    // equals); answers within 3000 ms of the detection.
    std::optional<FoundElement> findElementByText(const QString& text, std::optional<Point> point) const;
    // The matching of `findElementByText` on a given snapshot; its age is
    // measured again from the cache time.
    std::optional<FoundElement> matchElementByText(const QString& query, const std::vector<DetectedElement>& snapshot,
                                                   std::optional<Point> point) const;

    // ---- state, read by the coordinator and tests ----
    bool isModelLoaded() const { return m_yoloModel != nullptr; }
    bool isModelLoading() const { return m_modelLoadTask != nullptr; }
    bool isDetectionInProgress() const { return m_detectionsInProgress > 0; }
    bool hasWarmedVisionText() const { return m_hasWarmedVisionText; }
    float confidenceThreshold() const { return m_confidenceThreshold; }
    std::vector<DetectedElement> cachedElements() const;
    // Pixel size of the image of the last detection (zero before the first).
    Size cachedImageSize() const;

    // ---- the rules, pure ----
    // What the text pass asks of the recogniser: accurate, no language
    // correction, English, lines from 0.008 of the image height.
    static TextRecognitionRequest textRecognitionRequest();
    // A normalised box (bottom-left origin, 0…1) in pixels of a W × H image
    // with the origin at the top-left.
    static Rect imagePixelRect(const Rect& normalizedBox, double imageWidth, double imageHeight);
    // Boxes of at least `threshold`, in the order given.
    static std::vector<DetectedElement> decodeYOLOResults(const std::vector<DetectedObjectObservation>& observations,
                                                          float threshold, double imageWidth, double imageHeight);
    // Lines whose best candidate has a confidence of at least 0.4.
    static std::vector<DetectedElement> decodeOCRResults(const std::vector<RecognizedTextObservation>& observations,
                                                         double imageWidth, double imageHeight);
    // The labels of the text elements whose boxes intersect `element`'s,
    // largest box first, blank labels left out.
    static QStringList ocrWords(const DetectedElement& element, const std::vector<DetectedElement>& textElements);
    struct QueryTokens {
        QString lowercased;
        QSet<QString> tokens;
    };
    // The lowercased text and its runs of letters and numbers, stop words
    // removed unless nothing else is left.
    static QueryTokens normalizedQueryTokens(const QString& text);
    static bool textMatches(const QString& label, const QString& text);
    struct TextCandidate {
        DetectedElement element;
        int strength = 0;
    };
    // The first of the strongest candidates, or the one nearest `point`.
    static std::optional<DetectedElement> bestTextCandidate(const std::vector<TextCandidate>& candidates,
                                                            std::optional<Point> point);
    static const QSet<QString>& stopWords();

private:
    struct ModelLoad;
    struct TextPass;
    struct TextPassResult {
        std::vector<DetectedElement> elements;
        // What the next pass may keep; null when the recognition failed.
        std::shared_ptr<const TextPass> pass;
        PassRecord record;
    };
    struct CacheSnapshot {
        std::vector<DetectedElement> elements;
        std::int64_t ageMs = 0;
    };

    static std::shared_ptr<const LoadedModel> loadModel(DetectionModelRunner* runner, QString resourcesFolder);
    static void warmUpRecognizers(std::shared_ptr<const LoadedModel> model, TextRecognizer* textRecognizer);
    static std::vector<DetectedElement> runYOLO(std::shared_ptr<const LoadedModel> model, const QImage& image,
                                                float threshold);
    // `previous` null: a full pass.
    static TextPassResult runOCR(TextRecognizer* textRecognizer, const QImage& image,
                                 std::shared_ptr<const TextPass> previous);

    Task<void> finishLoad(std::shared_ptr<ModelLoad> load);
    FutureAwaiter<void> warmUpOnWorker(std::shared_ptr<const LoadedModel> model);
    static FutureAwaiter<std::vector<DetectedElement>> modelPassOnWorker(std::shared_ptr<WorkerCount> workers,
                                                                         std::shared_ptr<const LoadedModel> model,
                                                                         QImage image, float threshold);
    FutureAwaiter<TextPassResult> textPassOnWorker(QImage image, std::shared_ptr<const TextPass> previous);
    Task<void> releaseWhenIdle();
    Task<std::vector<DetectedElement>> yoloDetections(QImage image);
    Task<TextPassResult> ocrDetections(QImage image, std::shared_ptr<const TextPass> previous);
    // Copies of the cache and its age, when a detection was ever stored.
    std::optional<CacheSnapshot> cacheSnapshot() const;
    std::optional<std::int64_t> cacheAgeMs() const;
    std::int64_t ageMsSince(MonotonicTime timestamp) const;

    Environment m_environment;
    std::shared_ptr<const LoadedModel> m_yoloModel;
    mutable std::mutex m_cacheLock;
    std::vector<DetectedElement> m_cachedElements;
    Size m_cachedImageSize;
    QImage m_cachedImage;
    // None until the first detection is stored.
    std::optional<MonotonicTime> m_cacheTimestamp;
    // Detections running now: they may overlap, and the idle release waits
    // until the last of them has ended, not the first.
    int m_detectionsInProgress = 0;
    float m_confidenceThreshold = kDefaultConfidenceThreshold;
    std::shared_ptr<ModelLoad> m_modelLoadTask;
    TaskRef m_modelReleaseTask;
    bool m_hasWarmedVisionText = false;
    // The last text pass stored, what a region pass keeps from.
    std::shared_ptr<const TextPass> m_lastTextPass;
    std::optional<MonotonicTime> m_lastFullTextPassBegan;
    bool m_isFullPassRequested = false;
    std::vector<PassRecord> m_recentPasses;
    std::shared_ptr<WorkerCount> m_workers;
    // Expires when the detector goes, for the tasks that come back to it.
    std::shared_ptr<bool> m_lifetime = std::make_shared<bool>(true);
    TaskScope m_tasks;
};

}  // namespace diruzu
