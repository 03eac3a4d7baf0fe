#include "perception/NativeElementDetector.h"

#include "core/Await.h"
#include "core/Console.h"
#include "core/Text.h"
#include "perception/ScreenChangeMetrics.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <tuple>

namespace diruzu {

namespace {

const QString kTag = QStringLiteral("[NativeDetector] ");

void logLine(const QString& text)
{
    console::writeLine(kTag + text);
}

std::unique_ptr<NativeElementDetector>& sharedDetector()
{
    static std::unique_ptr<NativeElementDetector> detector;
    return detector;
}

double area(const Rect& rect)
{
    return rect.width() * rect.height();
}

double distance(Point a, Point b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

QString trimmed(const QString& text)
{
    return text::trimmingWhitespaceAndNewlines(text);
}

// The element with the smallest box; the earlier one on equal areas.
const NativeElementDetector::DetectedElement*
smallestBox(const std::vector<const NativeElementDetector::DetectedElement*>& elements)
{
    const NativeElementDetector::DetectedElement* best = nullptr;
    for (const auto* element : elements) {
        if (!best || area(element->bbox) < area(best->bbox)) {
            best = element;
        }
    }
    return best;
}


}  // namespace

struct NativeElementDetector::ModelLoad {
    QFuture<std::shared_ptr<const LoadedModel>> future;
};

struct NativeElementDetector::TextPass {
    QImage image;
    // The regions as the recogniser split the image, and the text read in
    // each (pixels of the image).
    std::vector<QRect> regions;
    std::vector<std::vector<DetectedElement>> texts;
};

// The workers are counted so that the detector's end can wait for them: they
// use the injected services, which may go right after it.
NativeElementDetector::NativeElementDetector(Environment environment)
    : m_environment(std::move(environment)), m_workers(std::make_shared<WorkerCount>())
{
}

NativeElementDetector::~NativeElementDetector()
{
    m_tasks.clear();
    m_workers->waitForAll();
}

// ---- the shared instance ----------------------------------------------------------

void NativeElementDetector::installShared(std::unique_ptr<NativeElementDetector> detector)
{
    // Moved out first, so that nothing reaches a detector being destroyed.
    std::unique_ptr<NativeElementDetector> previous = std::move(sharedDetector());
    sharedDetector() = std::move(detector);
}

NativeElementDetector& NativeElementDetector::shared()
{
    if (!sharedDetector()) {
        throw GenericError(QStringLiteral("NativeElementDetector"),
                           QStringLiteral("No element detector is installed."));
    }
    return *sharedDetector();
}

bool NativeElementDetector::isSharedInstalled()
{
    return sharedDetector() != nullptr;
}

void NativeElementDetector::releaseShared()
{
    installShared(nullptr);
}

// ---- model lifecycle --------------------------------------------------------------

std::shared_ptr<const NativeElementDetector::LoadedModel> NativeElementDetector::loadModel(DetectionModelRunner* runner,
                                                                                           QString resourcesFolder)
{
    std::optional<QString> path;
    if (runner && !resourcesFolder.isEmpty()) {
        for (const QString& extension : runner->modelFileExtensions()) {
            const QString candidate =
                resourcesFolder + QLatin1Char('/') + kModelResourceName + QLatin1Char('.') + extension;
            if (QFileInfo::exists(candidate)) {
                path = candidate;
                break;
            }
        }
    }
    if (!path) {
        logLine(QStringLiteral("UIElementDetector model not found in bundle"));
        return nullptr;
    }
    try {
        std::shared_ptr<DetectionModel> model = runner->loadModel(*path);
        if (!model) {
            throw DetectionModelError(QStringLiteral("The model runner gave no model."));
        }
        logLine(QStringLiteral("YOLO model loaded successfully"));
        return std::make_shared<const LoadedModel>(LoadedModel{std::move(model)});
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Failed to load YOLO model: ") + localizedDescription(error));
        return nullptr;
    }
}

void NativeElementDetector::prewarm()
{
    if (m_modelReleaseTask.isValid()) {
        m_modelReleaseTask.cancel();
        m_modelReleaseTask = {};
    }
    if (m_yoloModel || m_modelLoadTask) {
        return;
    }
    auto load = std::make_shared<ModelLoad>();
    load->future = m_workers->start([runner = m_environment.modelRunner, folder = m_environment.resourcesFolder] {
        return loadModel(runner, folder);
    });
    m_modelLoadTask = load;
    m_tasks.spawn(&NativeElementDetector::finishLoad, this, load);
}

// Runs in the detector's own scope, so the detector exists whenever it runs.
Task<void> NativeElementDetector::finishLoad(std::shared_ptr<ModelLoad> load)
{
    const auto result = co_await waitForFuture(load->future);
    std::shared_ptr<const LoadedModel> model = result.value.value_or(nullptr);
    if (m_modelLoadTask == load) {
        m_yoloModel = model;
        m_modelLoadTask.reset();
    }
    if (model && !m_hasWarmedVisionText) {
        m_hasWarmedVisionText = true;
        co_await warmUpOnWorker(model);
    }
}

// The worker calls below are plain functions rather than lambdas made inside
// the coroutines: GCC 12 mishandles a coroutine's by-value image copied into
// a lambda's captures (the image's reference count came out one short).
FutureAwaiter<void> NativeElementDetector::warmUpOnWorker(std::shared_ptr<const LoadedModel> model)
{
    return waitForFuture(m_workers->start([model = std::move(model), recognizer = m_environment.textRecognizer] {
        warmUpRecognizers(model, recognizer);
    }));
}

FutureAwaiter<std::vector<NativeElementDetector::DetectedElement>>
NativeElementDetector::modelPassOnWorker(std::shared_ptr<WorkerCount> workers, std::shared_ptr<const LoadedModel> model,
                                         QImage image, float threshold)
{
    return waitForFuture(workers->start(
        [model = std::move(model), image = std::move(image), threshold] { return runYOLO(model, image, threshold); }));
}

FutureAwaiter<NativeElementDetector::TextPassResult>
NativeElementDetector::textPassOnWorker(QImage image, std::shared_ptr<const TextPass> previous)
{
    return waitForFuture(
        m_workers->start([recognizer = m_environment.textRecognizer, image = std::move(image),
                          previous = std::move(previous)] { return runOCR(recognizer, image, previous); }));
}

void NativeElementDetector::warmUpRecognizers(std::shared_ptr<const LoadedModel> model, TextRecognizer* textRecognizer)
{
    QImage blank(kWarmUpImageSide, kWarmUpImageSide, QImage::Format_RGBA8888_Premultiplied);
    if (blank.isNull()) {
        return;
    }
    blank.fill(Qt::white);
    (void)runYOLO(std::move(model), blank, kWarmUpConfidenceThreshold);
    // Read as one region: a blank image has none of its own, and the read
    // is what starts the recogniser.
    if (textRecognizer) {
        try {
            (void)textRecognizer->recognizeTextInRegion(blank, blank.rect(), textRecognitionRequest());
        } catch (const std::exception& error) {
            logLine(QStringLiteral("OCR error: ") + localizedDescription(error));
        }
    }
    logLine(QStringLiteral("recognizers warmed up"));
}

void NativeElementDetector::scheduleIdleRelease()
{
    m_modelReleaseTask.cancel();
    m_modelReleaseTask = m_tasks.spawn(&NativeElementDetector::releaseWhenIdle, this);
}

Task<void> NativeElementDetector::releaseWhenIdle()
{
    // A cancelled sleep throws and ends the task here.
    co_await m_environment.clock->sleepFor(kIdleReleaseDelay);
    if (isTaskCancelled() || isDetectionInProgress()) {
        // Not retried: a later release has to be scheduled.
        co_return;
    }
    m_yoloModel.reset();
    m_modelReleaseTask = {};
    logLine(QStringLiteral("model released after %1 minutes idle")
                .arg(std::chrono::duration_cast<std::chrono::minutes>(kIdleReleaseDelay).count()));
}

Task<std::shared_ptr<const NativeElementDetector::LoadedModel>> NativeElementDetector::loadedModel()
{
    if (m_yoloModel) {
        co_return m_yoloModel;
    }
    if (!m_modelLoadTask) {
        prewarm();
        // A load that finished at once has been stored by its follow-up.
        if (m_yoloModel || !m_modelLoadTask) {
            co_return m_yoloModel;
        }
    }
    // Storing the model is left to the load's own follow-up.
    const std::shared_ptr<ModelLoad> load = m_modelLoadTask;
    const auto result = co_await waitForFuture(load->future);
    co_return result.value.value_or(nullptr);
}

// ---- detection --------------------------------------------------------------------

Task<std::vector<NativeElementDetector::DetectedElement>> NativeElementDetector::detectElements(QImage image)
{
    const std::weak_ptr<bool> alive = m_lifetime;
    ++m_detectionsInProgress;
    const double width = image.width();
    const double height = image.height();
    const MonotonicTime began = m_environment.clock->now();
    const bool full = m_isFullPassRequested || !m_lastTextPass || !m_lastFullTextPassBegan
        || began - *m_lastFullTextPassBegan >= kFullTextPassInterval;
    if (full) {
        m_isFullPassRequested = false;
    }
    std::shared_ptr<const TextPass> previous = full ? nullptr : m_lastTextPass;
    Task<std::vector<DetectedElement>> yoloPass = yoloDetections(image);
    Task<TextPassResult> textPass = ocrDetections(image, std::move(previous));
    std::vector<DetectedElement> elements;
    TextPassResult text;
    try {
        elements = co_await yoloPass;
        text = co_await textPass;
    } catch (...) {
        // A cancelled detection must not keep the idle release away for ever.
        if (!alive.expired()) {
            --m_detectionsInProgress;
        }
        throw;
    }
    const std::size_t yoloCount = elements.size();
    elements.insert(elements.end(), text.elements.begin(), text.elements.end());
    if (alive.expired()) {
        co_return elements;
    }
    const MonotonicTime ended = m_environment.clock->now();
    {
        const std::lock_guard lock(m_cacheLock);
        m_cachedElements = elements;
        m_cachedImageSize = Size{width, height};
        m_cachedImage = image;
        m_cacheTimestamp = ended;
    }
    if (text.pass) {
        m_lastTextPass = text.pass;
        if (text.record.isFullTextPass) {
            m_lastFullTextPassBegan = began;
        }
    }
    text.record.began = began;
    text.record.ended = ended;
    m_recentPasses.push_back(text.record);
    if (m_recentPasses.size() > kRememberedPassCount) {
        m_recentPasses.erase(m_recentPasses.begin());
    }
    logLine(QStringLiteral("%1 elements detected (YOLO: %2, OCR: %3)")
                .arg(elements.size())
                .arg(yoloCount)
                .arg(text.elements.size()));
    --m_detectionsInProgress;
    co_return elements;
}

TextRecognitionRequest NativeElementDetector::textRecognitionRequest()
{
    TextRecognitionRequest request;
    request.recognitionLevel = TextRecognitionLevel::accurate;
    request.usesLanguageCorrection = false;
    request.recognitionLanguages = {QStringLiteral("en-US")};
    request.minimumTextHeight = kMinimumTextHeight;
    return request;
}

void NativeElementDetector::requestFullPass()
{
    m_isFullPassRequested = true;
}

std::vector<NativeElementDetector::PassRecord> NativeElementDetector::recentPasses() const
{
    return m_recentPasses;
}

Task<std::vector<NativeElementDetector::DetectedElement>> NativeElementDetector::recognizeText(QImage image)
{
    // Named before the wait: a read of a part keeps nothing of a pass.
    std::shared_ptr<const TextPass> noPrevious;
    TextPassResult result = co_await ocrDetections(std::move(image), std::move(noPrevious));
    co_return std::move(result.elements);
}

Task<std::vector<NativeElementDetector::DetectedElement>> NativeElementDetector::yoloDetections(QImage image)
{
    // Taken before the first wait: the detector may be gone after it.
    const float threshold = m_confidenceThreshold;
    const std::shared_ptr<WorkerCount> workers = m_workers;
    const std::shared_ptr<const LoadedModel> model = co_await loadedModel();
    if (!model) {
        co_return std::vector<DetectedElement>{};
    }
    auto result = co_await modelPassOnWorker(workers, model, image, threshold);
    co_return std::move(result.value).value_or(std::vector<DetectedElement>{});
}

Task<NativeElementDetector::TextPassResult>
NativeElementDetector::ocrDetections(QImage image, std::shared_ptr<const TextPass> previous)
{
    auto result = co_await textPassOnWorker(image, std::move(previous));
    co_return std::move(result.value).value_or(TextPassResult{});
}

std::vector<NativeElementDetector::DetectedElement>
NativeElementDetector::runYOLO(std::shared_ptr<const LoadedModel> model, const QImage& image, float threshold)
{
    if (!model || !model->model) {
        return {};
    }
    try {
        return decodeYOLOResults(model->model->detectObjects(image), threshold, image.width(), image.height());
    } catch (const std::exception& error) {
        logLine(QStringLiteral("YOLO inference error: ") + localizedDescription(error));
        return {};
    }
}

namespace {

// The cores that no other work keeps busy now, by the load of the last
// minute: a pass reads regions beside its own worker on at most these.
int freeCores()
{
    double load = 0;
    if (::getloadavg(&load, 1) != 1) {
        return 0;
    }
    return std::max(0, QThread::idealThreadCount() - static_cast<int>(std::ceil(load)));
}

// Reads `order` (indices into `regions`) into `texts`, on this thread and,
// where cores are free, on idle threads of the shared pool beside it: each
// reader takes the next region until none is left, so this thread never
// waits for a helper that has not begun. The first failure is rethrown once
// every reader has stopped.
void readRegions(TextRecognizer* recognizer, const QImage& image, const std::vector<QRect>& regions,
                 const std::vector<std::size_t>& order, const TextRecognitionRequest& request,
                 std::vector<std::vector<NativeElementDetector::DetectedElement>>& texts)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable helpersDone;
    int helpersRunning = 0;
    std::exception_ptr failure;
    const auto read = [&] {
        for (std::size_t at = next++; at < order.size() && !failed; at = next++) {
            const std::size_t index = order[at];
            try {
                texts[index] = NativeElementDetector::decodeOCRResults(
                    recognizer->recognizeTextInRegion(image, regions[index], request), image.width(), image.height());
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!failure) {
                    failure = std::current_exception();
                }
                failed = true;
            }
        }
    };
    const int helpers =
        std::min({freeCores() - 1, static_cast<int>(order.size()) - 1, NativeElementDetector::kMostTextReaders - 1});
    for (int helper = 0; helper < helpers; ++helper) {
        {
            const std::lock_guard lock(mutex);
            ++helpersRunning;
        }
        const bool started = QThreadPool::globalInstance()->tryStart([&, readers = helper + 2] {
            // Ready before it takes a region: a start-up delays no region.
            try {
                recognizer->prepareReaders(request, readers);
                read();
            } catch (...) {
                // A reader that cannot start leaves the regions to the others.
            }
            const std::lock_guard lock(mutex);
            --helpersRunning;
            helpersDone.notify_all();
        });
        if (!started) {
            const std::lock_guard lock(mutex);
            --helpersRunning;
            break;
        }
    }
    read();
    std::unique_lock lock(mutex);
    helpersDone.wait(lock, [&] { return helpersRunning == 0; });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

using RegionKey = std::tuple<int, int, int, int>;

RegionKey regionKey(const QRect& region)
{
    return {region.top(), region.left(), region.width(), region.height()};
}

}  // namespace

NativeElementDetector::TextPassResult NativeElementDetector::runOCR(TextRecognizer* textRecognizer, const QImage& image,
                                                                    std::shared_ptr<const TextPass> previous)
{
    TextPassResult result;
    if (!textRecognizer) {
        return result;
    }
    const TextRecognitionRequest request = textRecognitionRequest();
    try {
        auto pass = std::make_shared<TextPass>();
        pass->image = image;
        pass->regions = textRecognizer->textRegions(image);
        pass->texts.resize(pass->regions.size());
        // A recogniser that reads whole images only keeps nothing.
        const bool wholeImageOnly = pass->regions.size() == 1 && pass->regions.front() == image.rect();
        std::optional<ExactChangeGrid> change;
        if (previous && !wholeImageOnly) {
            change = exactChangeGrid(previous->image, image, kChangeCellSide);
        }
        if (change && change->changedShare() > kMostChangedShareOfARegionPass) {
            change.reset();
        }
        result.record.isFullTextPass = !change;
        std::map<RegionKey, std::size_t> earlier;
        if (change) {
            for (std::size_t index = 0; index < previous->regions.size(); ++index) {
                earlier.emplace(regionKey(previous->regions[index]), index);
            }
        }
        std::vector<std::size_t> toRead;
        for (std::size_t index = 0; index < pass->regions.size(); ++index) {
            const QRect& region = pass->regions[index];
            const auto kept = change ? earlier.find(regionKey(region)) : earlier.end();
            if (kept != earlier.end() && !change->touches(region)) {
                pass->texts[index] = previous->texts[kept->second];
                ++result.record.regionsKept;
                continue;
            }
            toRead.push_back(index);
            ++result.record.regionsRead;
            result.record.pixelsRead += std::int64_t(region.width()) * region.height();
        }
        // The largest first, so that the readers end together.
        std::stable_sort(toRead.begin(), toRead.end(), [&](std::size_t a, std::size_t b) {
            const QRect& first = pass->regions[a];
            const QRect& second = pass->regions[b];
            return std::int64_t(first.width()) * first.height() > std::int64_t(second.width()) * second.height();
        });
        readRegions(textRecognizer, image, pass->regions, toRead, request, pass->texts);
        for (const auto& texts : pass->texts) {
            result.elements.insert(result.elements.end(), texts.begin(), texts.end());
        }
        result.pass = std::move(pass);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("OCR error: ") + localizedDescription(error));
        result.elements.clear();
        result.pass.reset();
    }
    return result;
}

Rect NativeElementDetector::imagePixelRect(const Rect& normalizedBox, double imageWidth, double imageHeight)
{
    return Rect(imageWidth * normalizedBox.origin.x,
                imageHeight * (1.0 - normalizedBox.origin.y - normalizedBox.size.height),
                imageWidth * normalizedBox.size.width, imageHeight * normalizedBox.size.height);
}

std::vector<NativeElementDetector::DetectedElement>
NativeElementDetector::decodeYOLOResults(const std::vector<DetectedObjectObservation>& observations, float threshold,
                                         double imageWidth, double imageHeight)
{
    std::vector<DetectedElement> elements;
    for (const DetectedObjectObservation& observation : observations) {
        if (!(observation.confidence >= threshold)) {
            continue;
        }
        const Rect box = imagePixelRect(observation.boundingBox, imageWidth, imageHeight);
        elements.push_back({QString(), box.center(), box, observation.confidence, kModelSource});
    }
    return elements;
}

std::vector<NativeElementDetector::DetectedElement>
NativeElementDetector::decodeOCRResults(const std::vector<RecognizedTextObservation>& observations, double imageWidth,
                                        double imageHeight)
{
    std::vector<DetectedElement> elements;
    for (const RecognizedTextObservation& observation : observations) {
        if (observation.topCandidates.empty()) {
            continue;
        }
        const RecognizedTextCandidate& best = observation.topCandidates.front();
        if (!(best.confidence >= kMinimumTextConfidence)) {
            continue;
        }
        const Rect box = imagePixelRect(observation.boundingBox, imageWidth, imageHeight);
        elements.push_back({best.string, box.center(), box, best.confidence, kTextSource});
    }
    return elements;
}

std::vector<NativeElementDetector::DetectedElement> NativeElementDetector::cachedElements() const
{
    const std::lock_guard lock(m_cacheLock);
    return m_cachedElements;
}

Size NativeElementDetector::cachedImageSize() const
{
    const std::lock_guard lock(m_cacheLock);
    return m_cachedImageSize;
}

std::optional<NativeElementDetector::CompletedPass> NativeElementDetector::lastCompletedPass() const
{
    const std::lock_guard lock(m_cacheLock);
    if (!m_cacheTimestamp) {
        return std::nullopt;
    }
    return CompletedPass{m_cachedElements, m_cachedImage, *m_cacheTimestamp};
}

// ---- lookups ----------------------------------------------------------------------

std::int64_t NativeElementDetector::ageMsSince(MonotonicTime timestamp) const
{
    // Whole milliseconds, the fraction dropped; never negative.
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(m_environment.clock->now() - timestamp);
    return std::max<std::int64_t>(0, age.count());
}

std::optional<std::int64_t> NativeElementDetector::cacheAgeMs() const
{
    std::optional<MonotonicTime> timestamp;
    {
        const std::lock_guard lock(m_cacheLock);
        timestamp = m_cacheTimestamp;
    }
    return timestamp ? std::optional(ageMsSince(*timestamp)) : std::nullopt;
}

std::optional<NativeElementDetector::CacheSnapshot> NativeElementDetector::cacheSnapshot() const
{
    CacheSnapshot snapshot;
    std::optional<MonotonicTime> timestamp;
    {
        const std::lock_guard lock(m_cacheLock);
        snapshot.elements = m_cachedElements;
        timestamp = m_cacheTimestamp;
    }
    if (!timestamp) {
        return std::nullopt;
    }
    snapshot.ageMs = ageMsSince(*timestamp);
    return snapshot;
}

const QSet<QString>& NativeElementDetector::stopWords()
{
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char* word :
             {"the",   "a",    "an",     "this", "that",  "these", "those", "button", "icon",    "menu", "bar", "tab",
              "panel", "item", "option", "link", "field", "input", "box",   "area",   "section", "row",  "cell"}) {
            set.insert(QString::fromLatin1(word));
        }
        return set;
    }();
    return words;
}

NativeElementDetector::QueryTokens NativeElementDetector::normalizedQueryTokens(const QString& text)
{
    QueryTokens result;
    result.lowercased = text::lowercased(text);
    QSet<QString> all;
    for (const QString& run : text::letterOrNumberRuns(result.lowercased)) {
        all.insert(run);
    }
    for (const QString& token : all) {
        if (!stopWords().contains(token)) {
            result.tokens.insert(token);
        }
    }
    if (result.tokens.isEmpty()) {
        result.tokens = all;
    }
    return result;
}

namespace {

// Every token has at least 3 characters and is one of `within`.
bool allTokensFound(const QSet<QString>& tokens, const QSet<QString>& within)
{
    if (tokens.isEmpty()) {
        return false;
    }
    return std::all_of(tokens.begin(), tokens.end(),
                       [&](const QString& token) { return text::graphemeCount(token) >= 3 && within.contains(token); });
}

// Both at least 3 characters long and one contains the other.
bool containsEitherWay(const QString& a, const QString& b)
{
    return text::graphemeCount(a) >= 3 && text::graphemeCount(b) >= 3 && (a.contains(b) || b.contains(a));
}

}  // namespace

bool NativeElementDetector::textMatches(const QString& label, const QString& text)
{
    const QString trimmedLabel = trimmed(label);
    const QString trimmedText = trimmed(text);
    if (trimmedLabel.isEmpty() || trimmedText.isEmpty()) {
        return false;
    }
    const QString lowerLabel = text::lowercased(trimmedLabel);
    const QString lowerText = text::lowercased(trimmedText);
    if (lowerLabel == lowerText || containsEitherWay(lowerLabel, lowerText)) {
        return true;
    }
    return allTokensFound(normalizedQueryTokens(trimmedLabel).tokens, normalizedQueryTokens(trimmedText).tokens);
}

QStringList NativeElementDetector::ocrWords(const DetectedElement& element,
                                            const std::vector<DetectedElement>& textElements)
{
    std::vector<const DetectedElement*> inside;
    for (const DetectedElement& text : textElements) {
        if (text.bbox.intersects(element.bbox)) {
            inside.push_back(&text);
        }
    }
    std::stable_sort(inside.begin(), inside.end(),
                     [](const DetectedElement* a, const DetectedElement* b) { return area(a->bbox) > area(b->bbox); });
    QStringList words;
    for (const DetectedElement* text : inside) {
        if (!trimmed(text->label).isEmpty()) {
            words << text->label;
        }
    }
    return words;
}

std::optional<NativeElementDetector::DetectedElement>
NativeElementDetector::bestTextCandidate(const std::vector<TextCandidate>& candidates, std::optional<Point> point)
{
    if (candidates.empty()) {
        return std::nullopt;
    }
    int strongest = 0;
    for (const TextCandidate& candidate : candidates) {
        strongest = std::max(strongest, candidate.strength);
    }
    const TextCandidate* best = nullptr;
    double bestDistance = 0;
    for (const TextCandidate& candidate : candidates) {
        if (candidate.strength != strongest) {
            continue;
        }
        if (!best) {
            best = &candidate;
            if (!point) {
                break;
            }
            bestDistance = distance(candidate.element.center, *point);
            continue;
        }
        const double candidateDistance = distance(candidate.element.center, *point);
        if (candidateDistance < bestDistance) {
            best = &candidate;
            bestDistance = candidateDistance;
        }
    }
    return best->element;
}

std::optional<NativeElementDetector::FoundElement> NativeElementDetector::findElementNearPoint(const QString& label,
                                                                                               Point point) const
{
    const auto snapshot = cacheSnapshot();
    if (!snapshot || snapshot->ageMs > kPointLookupMaximumAgeMs) {
        return std::nullopt;
    }
    std::vector<const DetectedElement*> boxes;
    std::vector<DetectedElement> textElements;
    for (const DetectedElement& element : snapshot->elements) {
        if (element.source == kModelSource) {
            boxes.push_back(&element);
        } else if (element.source == kTextSource && !element.label.isEmpty()) {
            textElements.push_back(element);
        }
    }
    if (boxes.empty()) {
        return std::nullopt;
    }
    const auto showsLabel = [&](const DetectedElement& box) {
        const QStringList words = ocrWords(box, textElements);
        return std::any_of(words.begin(), words.end(), [&](const QString& word) { return textMatches(label, word); });
    };

    std::vector<const DetectedElement*> atPoint;
    for (const DetectedElement* box : boxes) {
        if (box->bbox.contains(point) && showsLabel(*box)) {
            atPoint.push_back(box);
        }
    }
    const DetectedElement* chosen = smallestBox(atPoint);
    if (!chosen) {
        double chosenDistance = 0;
        for (const DetectedElement* box : boxes) {
            const double boxDistance = distance(box->center, point);
            if (boxDistance > kNearbyBoxMaximumDistance) {
                continue;
            }
            const bool hasMatchingText =
                std::any_of(textElements.begin(), textElements.end(), [&](const DetectedElement& text) {
                    return (text.bbox.intersects(box->bbox) || box->bbox.contains(text.center))
                        && textMatches(label, text.label);
                });
            if (hasMatchingText && (!chosen || boxDistance < chosenDistance)) {
                chosen = box;
                chosenDistance = boxDistance;
            }
        }
    }
    if (!chosen) {
        return std::nullopt;
    }
    const QStringList words = ocrWords(*chosen, textElements);
    return FoundElement{words.isEmpty() ? label : words.front(), chosen->center, chosen->bbox, chosen->confidence,
                        snapshot->ageMs};
}

std::optional<NativeElementDetector::FoundElement>
NativeElementDetector::findElementByText(const QString& text, std::optional<Point> point) const
{
    const auto snapshot = cacheSnapshot();
    if (!snapshot || snapshot->ageMs > kTextLookupMaximumAgeMs) {
        return std::nullopt;
    }
    return matchElementByText(text, snapshot->elements, point);
}

std::optional<NativeElementDetector::FoundElement>
NativeElementDetector::matchElementByText(const QString& query, const std::vector<DetectedElement>& snapshot,
                                          std::optional<Point> point) const
{
    const QueryTokens queryTokens = normalizedQueryTokens(query);
    const QString& lowerQuery = queryTokens.lowercased;
    const auto ageMs = cacheAgeMs();
    if (!ageMs) {
        return std::nullopt;
    }

    std::vector<TextCandidate> candidates;
    for (const DetectedElement& element : snapshot) {
        if (element.source != kTextSource || element.label.isEmpty()) {
            continue;
        }
        const QString lowerLabel = text::lowercased(element.label);
        int strength = 0;
        if (lowerLabel == lowerQuery) {
            strength = kExactMatchStrength;
        } else if (containsEitherWay(lowerLabel, lowerQuery)) {
            strength = kContainmentMatchStrength;
        } else if (allTokensFound(queryTokens.tokens, normalizedQueryTokens(element.label).tokens)) {
            strength = kTokenMatchStrength;
        }
        if (strength > 0) {
            candidates.push_back({element, strength});
        }
    }
    const auto chosen = bestTextCandidate(candidates, point);
    if (!chosen) {
        return std::nullopt;
    }

    Rect box = chosen->bbox;
    Point center = chosen->center;
    const QString lowerLabel = text::lowercased(chosen->label);
    const qsizetype occurrence = lowerLabel == lowerQuery ? -1 : lowerLabel.indexOf(lowerQuery);
    const int characters = text::graphemeCount(lowerLabel);
    if (occurrence >= 0 && characters >= 1) {
        // Narrowed to the part of the line that matched, by the share of its
        // characters before and up to the end of the occurrence.
        const double start = double(text::graphemeCount(lowerLabel.left(occurrence))) / characters;
        const double end = double(text::graphemeCount(lowerLabel.left(occurrence + lowerQuery.size()))) / characters;
        box =
            Rect(box.origin.x + start * box.size.width, box.origin.y, (end - start) * box.size.width, box.size.height);
        center = box.center();
    }

    std::vector<const DetectedElement*> around;
    for (const DetectedElement& element : snapshot) {
        if (element.source == kModelSource && element.bbox.contains(center)) {
            around.push_back(&element);
        }
    }
    if (const DetectedElement* modelBox = smallestBox(around)) {
        return FoundElement{chosen->label, modelBox->center, modelBox->bbox,
                            std::min(modelBox->confidence, chosen->confidence), *ageMs};
    }
    return FoundElement{chosen->label, center, box, chosen->confidence, *ageMs};
}

}  // namespace diruzu
