// Visual context for agents (compact state, a crop around the target or one
// display's screenshot) and the raw screenshot list.

#include "engine/DiruzuEngine.h"

#include "core/Text.h"
#include "perception/ScreenChangeMetrics.h"
#include "perception/ScreenStabilityMonitor.h"
#include "workflow/WorkflowRunner.h"

#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <bit>
#include <cmath>

namespace diruzu {

namespace {

constexpr int kVisualContextTargetLimit = 24;
constexpr int kScreenshotListLimit = 2;
constexpr int kUnchangedHashBits = 5;
constexpr double kCropMarginFactor = 3.0;
constexpr double kCropMinimumMargin = 120;
constexpr double kCropMaximumMargin = 420;
constexpr double kCropMinimumWidth = 360;
constexpr double kCropMinimumHeight = 260;
constexpr int kCropSmallestSide = 8;
constexpr double kCropJpegQuality = 0.88;
constexpr double kDisplayFrameTolerance = 2.0;

QString unknownIfAbsent(const std::optional<QString>& text)
{
    return text.value_or(QStringLiteral("unknown"));
}

QString dataURL(const QByteArray& jpeg)
{
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
}

bool isUsableBox(const std::array<double, 4>& box)
{
    return std::all_of(box.begin(), box.end(), [](double value) { return std::isfinite(value); }) && box[0] < box[2]
        && box[1] < box[3];
}

}  // namespace

QString engineTimestamp(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString parseVisualContextMode(const std::optional<QString>& text)
{
    const QString key = text::normalizedMatchKey(text.value_or(QStringLiteral("auto")));
    static const QStringList none{QStringLiteral("none"), QStringLiteral("off"), QStringLiteral("noscreenshot"),
                                  QStringLiteral("disabled")};
    static const QStringList compact{QStringLiteral("compact"), QStringLiteral("compactstate"), QStringLiteral("state"),
                                     QStringLiteral("text")};
    static const QStringList crop{QStringLiteral("crop"), QStringLiteral("targetcrop"), QStringLiteral("target"),
                                  QStringLiteral("targetimage"), QStringLiteral("targetregion")};
    static const QStringList full{QStringLiteral("full"), QStringLiteral("screenshot"),
                                  QStringLiteral("fullscreenshot"), QStringLiteral("image")};
    if (none.contains(key)) {
        return QStringLiteral("none");
    }
    if (compact.contains(key)) {
        return QStringLiteral("compact_state");
    }
    if (crop.contains(key)) {
        return QStringLiteral("target_crop");
    }
    if (full.contains(key)) {
        return QStringLiteral("full_screenshot");
    }
    return QStringLiteral("auto");
}

bool isCanvasApplication(const std::optional<RunningApplication>& application)
{
    if (!application) {
        return false;
    }
    static const QStringList bundles{QStringLiteral("org.blenderfoundation.blender"),
                                     QStringLiteral("com.figma.desktop"), QStringLiteral("com.adobe.photoshop"),
                                     QStringLiteral("com.adobe.illustrator")};
    if (application->bundleIdentifier && bundles.contains(text::lowercased(*application->bundleIdentifier))) {
        return true;
    }
    static const QStringList names{QStringLiteral("blender"),   QStringLiteral("figma"),       QStringLiteral("sketch"),
                                   QStringLiteral("photoshop"), QStringLiteral("illustrator"), QStringLiteral("unity"),
                                   QStringLiteral("unreal")};
    const QString key = text::normalizedMatchKey(application->localizedName.value_or(QString()));
    return std::any_of(names.begin(), names.end(), [&key](const QString& name) { return key.contains(name); });
}

bool reasonRequestsVisualContext(const std::optional<QString>& reason)
{
    if (!reason) {
        return false;
    }
    static const QStringList words{
        QStringLiteral("start"),  QStringLiteral("screenshot"),       QStringLiteral("visual"),
        QStringLiteral("canvas"), QStringLiteral("target_not_found"), QStringLiteral("ambiguous"),
        QStringLiteral("failed"), QStringLiteral("uncertain"),        QStringLiteral("state_did_not_change")};
    const QString lowered = text::lowercased(*reason);
    return std::any_of(words.begin(), words.end(), [&lowered](const QString& word) { return lowered.contains(word); });
}

std::optional<CompanionScreenCapture> visualContextCaptureForTarget(const std::optional<SnapshotTarget>& focus,
                                                                    const std::vector<CompanionScreenCapture>& captures)
{
    if (captures.empty()) {
        return std::nullopt;
    }
    if (focus && isUsableBox(focus->displayFrame)) {
        const std::array<double, 4>& frame = focus->displayFrame;
        for (const CompanionScreenCapture& capture : captures) {
            const Rect& display = capture.displayFrame;
            const std::array<double, 4> edges{display.minX(), display.minY(), display.maxX(), display.maxY()};
            bool matches = true;
            for (std::size_t i = 0; i < edges.size(); ++i) {
                matches = matches && std::abs(edges[i] - frame[i]) < kDisplayFrameTolerance;
            }
            if (matches) {
                return capture;
            }
        }
    }
    return captures.front();
}

Rect targetCropRect(const std::array<double, 4>& box, double imageWidth, double imageHeight)
{
    const double larger = std::max(box[2] - box[0], box[3] - box[1]);
    const double margin = std::clamp(kCropMarginFactor * larger, kCropMinimumMargin, kCropMaximumMargin);
    double minX = box[0] - margin;
    double minY = box[1] - margin;
    double maxX = box[2] + margin;
    double maxY = box[3] + margin;
    if (maxX - minX < kCropMinimumWidth) {
        const double grow = (kCropMinimumWidth - (maxX - minX)) / 2;
        minX -= grow;
        maxX += grow;
    }
    if (maxY - minY < kCropMinimumHeight) {
        const double grow = (kCropMinimumHeight - (maxY - minY)) / 2;
        minY -= grow;
        maxY += grow;
    }
    const double x0 = std::max(0.0, minX);
    const double y0 = std::max(0.0, minY);
    const double width = std::max(0.0, std::ceil(std::min(maxX, imageWidth) - x0));
    const double height = std::max(0.0, std::ceil(std::min(maxY, imageHeight) - y0));
    return Rect(std::floor(x0), std::floor(y0), width, height);
}

std::optional<TargetCrop> cropCaptureAroundTarget(const SnapshotTarget& target, const CompanionScreenCapture& capture)
{
    const QImage image = QImage::fromData(capture.imageData, "JPEG");
    if (image.isNull() || !isUsableBox(target.screenshotBox)) {
        return std::nullopt;
    }
    const Rect rect = targetCropRect(target.screenshotBox, image.width(), image.height());
    if (rect.size.width < kCropSmallestSide || rect.size.height < kCropSmallestSide) {
        return std::nullopt;
    }
    const QImage cut =
        image.copy(QRect(int(rect.origin.x), int(rect.origin.y), int(rect.size.width), int(rect.size.height)));
    if (cut.isNull()) {
        return std::nullopt;
    }
    const std::optional<QByteArray> jpeg = encodeJpeg(cut, kCropJpegQuality);
    if (!jpeg || jpeg->isEmpty()) {
        return std::nullopt;
    }
    const QString label = text::trimmingWhitespaceAndNewlines(target.label);
    return TargetCrop{*jpeg,
                      label.isEmpty() ? QStringLiteral("target crop")
                                      : QStringLiteral("target crop around \"") + label + QStringLiteral("\""),
                      cut.width(), cut.height()};
}

bool DiruzuEngine::isRecentActionUncertain() const
{
    if (m_recentActionAttempts.empty()) {
        return false;
    }
    const DiruzuEngineActionAttempt& newest = m_recentActionAttempts.back();
    return !newest.submission.ok || newest.workflowOutcome.status != QStringLiteral("completed")
        || (newest.validation.requiredStateChange && !newest.validation.stateChanged);
}

DiruzuEngineVisualContextDecision
DiruzuEngine::decideVisualContext(const QString& requestedMode, const std::optional<QString>& reasonText,
                                  const std::optional<RunningApplication>& frontmost, std::int64_t targetCount,
                                  const std::optional<QString>& groundingStatus, bool hasFocusTarget)
{
    DiruzuEngineVisualContextDecision decision;
    decision.requestedMode = requestedMode;
    if (reasonText) {
        decision.reasons.append(*reasonText);
    }
    decision.screenshotAllowed = m_providers.isScreenshotStreamingEnabled();
    if (requestedMode == QStringLiteral("none")) {
        decision.reasons.append(QStringLiteral("agent_requested_no_screenshot"));
        decision.mode = QStringLiteral("none");
    } else if (!decision.screenshotAllowed) {
        decision.reasons.append(QStringLiteral("screenshots_disabled"));
        decision.mode = QStringLiteral("compact_state");
    } else if (requestedMode == QStringLiteral("compact_state")) {
        decision.reasons.append(QStringLiteral("agent_requested_compact_state"));
        decision.mode = QStringLiteral("compact_state");
    } else if (requestedMode == QStringLiteral("target_crop")) {
        decision.reasons.append(hasFocusTarget ? QStringLiteral("agent_requested_target_crop")
                                               : QStringLiteral("target_crop_requested_without_target"));
        decision.mode = hasFocusTarget ? QStringLiteral("target_crop") : QStringLiteral("full_screenshot");
    } else if (requestedMode == QStringLiteral("full_screenshot")) {
        decision.reasons.append(QStringLiteral("agent_requested_screenshot"));
        decision.mode = QStringLiteral("full_screenshot");
    } else {
        const bool canvas = isCanvasApplication(frontmost);
        const bool uncertain = isRecentActionUncertain();
        const bool reasonAsks = reasonRequestsVisualContext(reasonText);
        if (canvas) {
            decision.reasons.append(QStringLiteral("canvas_app"));
        }
        if (targetCount == 0) {
            decision.reasons.append(QStringLiteral("no_local_targets"));
        }
        if (groundingStatus) {
            decision.reasons.append(*groundingStatus);
        }
        if (hasFocusTarget) {
            decision.reasons.append(QStringLiteral("focus_target_available"));
        }
        if (uncertain) {
            decision.reasons.append(QStringLiteral("recent_action_uncertain"));
        }
        if (reasonAsks) {
            decision.reasons.append(QStringLiteral("reason_requests_visual_context"));
        }
        const bool unresolved = groundingStatus
            && (*groundingStatus == QStringLiteral("target_not_found")
                || *groundingStatus == QStringLiteral("target_ambiguous")
                || *groundingStatus == QStringLiteral("explicit_target_not_found"));
        if (hasFocusTarget) {
            decision.mode = groundingStatus == QStringLiteral("target_ambiguous") ? QStringLiteral("full_screenshot")
                                                                                  : QStringLiteral("target_crop");
        } else if (targetCount == 0 || canvas || unresolved || uncertain || reasonAsks) {
            decision.mode = QStringLiteral("full_screenshot");
        } else {
            decision.mode = QStringLiteral("compact_state");
        }
        if (decision.reasons.isEmpty()) {
            decision.reasons.append(QStringLiteral("local_state_sufficient"));
        }
    }
    return decision;
}

Task<DiruzuVisualContextScreenshotCaptureResult>
DiruzuEngine::captureVisualContextScreenshots(QString mode, std::optional<SnapshotTarget> focus)
{
    DiruzuVisualContextScreenshotCaptureResult result;
    const auto failed = [&result](const char* code) {
        result.failure = QString::fromLatin1(code);
        result.actualMode = QStringLiteral("compact_state");
        return result;
    };
    if (!m_providers.isScreenshotStreamingEnabled()) {
        co_return failed("screenshots_disabled");
    }
    if (!m_services.screenCapture) {
        co_return failed("screenshot_capture_failed");
    }
    std::vector<CompanionScreenCapture> captures;
    QPointer<DiruzuEngine> self(this);
    try {
        captures = co_await m_services.screenCapture->captureAllScreens();
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        co_return failed("screenshot_capture_failed");
    }
    if (!self) {
        co_return failed("screenshot_capture_failed");
    }
    const std::optional<CompanionScreenCapture> capture = visualContextCaptureForTarget(focus, captures);
    if (!capture) {
        co_return failed("screenshot_capture_empty");
    }
    DiruzuEngineScreenshot screenshot;
    screenshot.isCursorScreen = capture->isCursorScreen;
    screenshot.capturedAt = engineTimestamp(capture->captureTimestamp);
    screenshot.mediaType = QStringLiteral("image/jpeg");
    QByteArray sent;
    std::optional<TargetCrop> crop;
    if (mode == QStringLiteral("target_crop") && focus) {
        crop = cropCaptureAroundTarget(*focus, *capture);
    }
    if (crop) {
        sent = crop->jpeg;
        screenshot.label = crop->label;
        screenshot.displayWidthInPoints = screenshot.screenshotWidthInPixels = crop->width;
        screenshot.displayHeightInPoints = screenshot.screenshotHeightInPixels = crop->height;
        result.actualMode = QStringLiteral("target_crop");
    } else {
        sent = capture->imageData;
        screenshot.label = capture->label;
        screenshot.displayWidthInPoints = screenshot.screenshotWidthInPixels = capture->screenshotWidthInPixels;
        screenshot.displayHeightInPoints = screenshot.screenshotHeightInPixels = capture->screenshotHeightInPixels;
        result.actualMode = QStringLiteral("full_screenshot");
        if (mode == QStringLiteral("target_crop")) {
            result.failure = QStringLiteral("target_crop_unavailable_full_screenshot_fallback");
        }
    }
    screenshot.dataURL = dataURL(sent);
    result.screenshots.push_back(screenshot);
    if (const std::optional<std::uint64_t> hash = screenshotDifferenceHash(QImage::fromData(sent, "JPEG"))) {
        result.hash = hash;
        result.changed = !m_lastVisualContextScreenshotHash
            || std::popcount(*m_lastVisualContextScreenshotHash ^ *hash) > kUnchangedHashBits;
        m_lastVisualContextScreenshotHash = hash;
    }
    co_return result;
}

Task<DiruzuEngineVisualContextSnapshot> DiruzuEngine::visualContext(
    std::optional<QString> intent, std::optional<QString> app, std::optional<QString> requestedModeText,
    std::optional<QString> reason, std::optional<QString> targetLabel, std::optional<QString> targetID,
    std::optional<std::int64_t> targetMark, bool refresh, std::optional<QString> traceIDArgument)
{
    const QString traceID = traceIDArgument.value_or(WorkflowStep::makeID(QStringLiteral("visual")));
    HarnessWatchHold watch(this);
    const QString requestedMode = parseVisualContextMode(requestedModeText);
    std::optional<QString> reasonText = nonBlankTrimmed(reason);
    if (reasonText) {
        reasonText = text::lowercased(*reasonText);
    }
    const std::optional<QString> appName = nonBlankTrimmed(app);
    bool shouldRefresh = refresh;
    if (appName) {
        const std::optional<RunningApplication> front = frontmostApplication();
        shouldRefresh = shouldRefresh || !front || !runningApplicationMatches(*front, *appName);
    }
    QPointer<DiruzuEngine> self(this);
    if (shouldRefresh) {
        co_await activateTargetAppForPerception(app);
        if (self && m_providers.refreshLocalPerception) {
            co_await m_providers.refreshLocalPerception(QStringLiteral("harness /v1/visual-context"));
        }
    }
    DiruzuEngineVisualContextSnapshot snapshot;
    snapshot.traceID = traceID;
    if (!self) {
        co_return snapshot;
    }
    const std::optional<RunningApplication> frontmost = frontmostApplication();
    const std::vector<SnapshotTarget> targets = currentTargets();
    const MenuPolicyContext context = menuPolicyContext();
    std::optional<SnapshotTarget> focus = explicitLocalTarget(targetID, targetMark, targets);
    const std::optional<QString> label = nonBlankTrimmed(targetLabel);
    if (!focus && label) {
        focus = bestLocalTargetMatch(label, *label, targets,
                                     context.frontmost ? context.frontmost->localizedName : std::nullopt, {}, context);
    }
    const std::optional<QString> status = localGroundingStatus(targetLabel, targetID, targetMark, targets, context);
    const std::int64_t targetCount = static_cast<std::int64_t>(targets.size());
    DiruzuEngineVisualContextDecision decision =
        decideVisualContext(requestedMode, reasonText, frontmost, targetCount, status, focus.has_value());
    snapshot.snapshotID = QStringLiteral("obs_") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    snapshot.capturedAt = engineTimestamp(m_services.clock->wallNow());
    for (const SnapshotTarget& target : targets) {
        if (snapshot.targets.size() >= kVisualContextTargetLimit) {
            break;
        }
        snapshot.targets.push_back(DiruzuEngineGroundedTarget::from(target));
    }
    DiruzuVisualContextScreenshotCaptureResult capture = DiruzuVisualContextScreenshotCaptureResult::empty();
    if (decision.mode == QStringLiteral("full_screenshot") || decision.mode == QStringLiteral("target_crop")) {
        capture = co_await captureVisualContextScreenshots(decision.mode, focus);
        if (!self) {
            co_return snapshot;
        }
    }
    if (capture.failure) {
        decision.reasons.append(*capture.failure);
    }
    decision.mode = capture.actualMode ? *capture.actualMode
        : capture.failure              ? QStringLiteral("compact_state")
                                       : decision.mode;
    const bool included = !capture.screenshots.empty();
    EventMetadata metadata;
    metadata.insert(QStringLiteral("trace_id"), traceID);
    metadata.insert(QStringLiteral("snapshot_id"), snapshot.snapshotID);
    metadata.insert(QStringLiteral("mode"), decision.mode);
    metadata.insert(QStringLiteral("requested_mode"), requestedMode);
    metadata.insert(QStringLiteral("reasons"), decision.reasons.join(QLatin1Char(',')));
    metadata.insert(QStringLiteral("screenshot_included"), included ? QStringLiteral("true") : QStringLiteral("false"));
    metadata.insert(QStringLiteral("screen_changed"),
                    capture.changed ? (*capture.changed ? QStringLiteral("true") : QStringLiteral("false"))
                                    : QStringLiteral("unknown"));
    metadata.insert(QStringLiteral("target_count"), QString::number(targetCount));
    metadata.insert(QStringLiteral("active_app"), unknownIfAbsent(frontmost ? frontmost->localizedName : std::nullopt));
    metadata.insert(QStringLiteral("active_bundle"),
                    unknownIfAbsent(frontmost ? frontmost->bundleIdentifier : std::nullopt));
    record(QStringLiteral("visual_context"), QStringLiteral("ok"), std::nullopt, metadata);
    watch.release();

    snapshot.ok = true;
    snapshot.message = QStringLiteral("Prepared Diruzu visual context.");
    if (frontmost) {
        snapshot.activeAppName = frontmost->localizedName;
        snapshot.activeBundleIdentifier = frontmost->bundleIdentifier;
    }
    snapshot.activePlanGoal = activePlanGoal();
    snapshot.intent = nonBlankTrimmed(intent);
    decision.screenshotAllowed = m_providers.isScreenshotStreamingEnabled();
    decision.screenshotIncluded = included;
    decision.screenChangedSinceLastSnapshot = capture.changed;
    snapshot.decision = decision;
    snapshot.targetCount = targetCount;
    if (focus) {
        snapshot.focusTarget = DiruzuEngineGroundedTarget::from(*focus);
    }
    if (capture.hash) {
        snapshot.screenshotHash = QStringLiteral("%1").arg(*capture.hash, 16, 16, QLatin1Char('0'));
    }
    snapshot.screenshots = capture.screenshots;
    co_return snapshot;
}

Task<DiruzuEngineScreenshotList> DiruzuEngine::screenshots()
{
    const std::optional<RunningApplication> frontmost = frontmostApplication();
    DiruzuEngineScreenshotList list;
    if (frontmost) {
        list.activeAppName = frontmost->localizedName;
        list.activeBundleIdentifier = frontmost->bundleIdentifier;
    }
    const QString activeApp = unknownIfAbsent(frontmost ? frontmost->localizedName : std::nullopt);
    if (!m_providers.isScreenshotStreamingEnabled()) {
        record(QStringLiteral("screenshots"), QStringLiteral("rejected"), QStringLiteral("Screenshots toggle is off."),
               {{QStringLiteral("reason"), QStringLiteral("screenshots_disabled")},
                {QStringLiteral("active_app"), activeApp}});
        list.reason = QStringLiteral("screenshots_disabled");
        list.message = QStringLiteral("Diruzu Screenshots is off, so the harness will not expose raw screen images.");
        co_return list;
    }
    std::vector<CompanionScreenCapture> captures;
    QPointer<DiruzuEngine> self(this);
    std::optional<QString> failure;
    if (!m_services.screenCapture) {
        failure = QStringLiteral("No display available for capture");
    } else {
        try {
            captures = co_await m_services.screenCapture->captureAllScreens();
        } catch (const CancelledError&) {
            throw;
        } catch (const std::exception& error) {
            failure = localizedDescription(error);
        }
    }
    if (!self) {
        co_return list;
    }
    if (failure) {
        record(QStringLiteral("screenshots"), QStringLiteral("failed"), failure,
               {{QStringLiteral("reason"), QStringLiteral("screenshot_capture_failed")},
                {QStringLiteral("active_app"), activeApp}});
        list.reason = QStringLiteral("screenshot_capture_failed");
        list.message = failure;
        co_return list;
    }
    for (const CompanionScreenCapture& capture : captures) {
        if (list.screenshots.size() >= kScreenshotListLimit) {
            break;
        }
        list.screenshots.push_back({capture.label, capture.isCursorScreen, capture.displayWidthInPoints,
                                    capture.displayHeightInPoints, capture.screenshotWidthInPixels,
                                    capture.screenshotHeightInPixels, engineTimestamp(capture.captureTimestamp),
                                    QStringLiteral("image/jpeg"), dataURL(capture.imageData)});
    }
    list.screenshotCount = static_cast<std::int64_t>(list.screenshots.size());
    record(QStringLiteral("screenshots"), QStringLiteral("ok"), std::nullopt,
           {{QStringLiteral("capture_count"), QString::number(captures.size())},
            {QStringLiteral("returned_count"), QString::number(list.screenshotCount)},
            {QStringLiteral("active_app"), activeApp}});
    list.ok = true;
    list.message = QStringLiteral("Captured fresh Diruzu screenshots.");
    co_return list;
}

}  // namespace diruzu
