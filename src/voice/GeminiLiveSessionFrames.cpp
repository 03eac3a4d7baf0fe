// Screen frames (realtime frames, privacy mode, suppression until the user
// speaks, the per-screen difference hash and the 3 s update), the ordered
// send chain with its memory of models that refuse inline screenshots, typed
// turns, and the element list with the marks for JEV's next-step advice.
#include "voice/GeminiLiveSession.h"

#include "core/Await.h"
#include "core/Console.h"
#include "core/Error.h"
#include "core/Text.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/ScreenChangeMetrics.h"
#include "platform/Displays.h"
#include "platform/SettingsStore.h"


#include <bit>

namespace diruzu {

namespace {

const QString kOrderedFramesRefusedKeyPrefix = QStringLiteral("geminiOrderedFramesRefused.");
const QString kMenuRole = QStringLiteral("menu");
const QString kOcrSource = QStringLiteral("ocr");

json::OrderedJson videoFrameMessage(const QByteArray& jpeg)
{
    json::OrderedJson video = json::OrderedJson::object();
    video["data"] = jpeg.toBase64().toStdString();
    video["mimeType"] = "image/jpeg";
    json::OrderedJson input = json::OrderedJson::object();
    input["video"] = std::move(video);
    json::OrderedJson message = json::OrderedJson::object();
    message["realtimeInput"] = std::move(input);
    return message;
}

// Every display, the focus display first; nothing on a capture error.
Task<std::vector<CompanionScreenCapture>> captureScreens(CompanionScreenCapturer* capturer)
{
    try {
        co_return co_await capturer->captureAllScreens();
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        co_return std::vector<CompanionScreenCapture>();
    }
}

}  // namespace

const QString GeminiLiveSession::privacyNoteWhenSwitchedOff = QStringLiteral(
    "Privacy mode is now active: screenshot streaming has been disabled. Stop using visual assumptions from previous "
    "frames. Continue from voice instructions, local accessibility labels, and tool results only.");
const QString GeminiLiveSession::elementListPreamble = QStringLiteral(
    "UI elements on screen. Each starts with its number: in a step, give the element's label and pass its number as "
    "target_mark, and Diruzu acts on exactly that element.\n");
const QString GeminiLiveSession::screenTextPreamble = QStringLiteral(
    "Text read from the screen by Diruzu (this app has almost no accessibility tree; use these exact labels and also "
    "give point_2d):\n");

// MARK: - Streaming switch and suppression

void GeminiLiveSession::setScreenshotStreamingEnabled(bool enabled)
{
    m_isScreenshotStreamingEnabled = enabled;
    m_lastSentScreenshotHashByScreenLabel.clear();
    if (enabled) {
        print(QStringLiteral("Screenshot streaming enabled"));
        if (m_isActive) {
            m_tasks.spawn(&GeminiLiveSession::runScreenContextFrame, QPointer<GeminiLiveSession>(this));
        }
    } else {
        print(QStringLiteral("Screenshot streaming disabled"));
        m_latestCapture.reset();
        if (m_isActive) {
            m_geminiClient->sendRealtimeText(privacyNoteWhenSwitchedOff);
        }
    }
    emit publishedStateChanged();
}

void GeminiLiveSession::suppressScreenshotsUntilUserSpeaks()
{
    if (!m_isActive) {
        return;
    }
    if (!m_areScreenshotsSuppressedUntilUserSpeaks) {
        print(QStringLiteral("🔇 screenshots suppressed until user speaks"));
    }
    m_areScreenshotsSuppressedUntilUserSpeaks = true;
}

void GeminiLiveSession::clearScreenshotSuppression()
{
    if (m_areScreenshotsSuppressedUntilUserSpeaks) {
        m_areScreenshotsSuppressedUntilUserSpeaks = false;
        print(QStringLiteral("🔊 screenshot suppression cleared"));
    }
}

// MARK: - Frames

void GeminiLiveSession::sendFrameToGemini(const CompanionScreenCapture& capture)
{
    json::OrderedJson message = videoFrameMessage(capture.imageData);
    {
        GeminiLiveClient::StateLock lock(m_geminiClient->stateLock());
        if (m_geminiClient->isSetupComplete(lock)) {
            m_geminiClient->enqueueOutboundMessage(lock, std::move(message));
        }
    }
    m_lastFrameSentToGemini = capture;
    m_lastFrameSentToGeminiDate = m_clock.now();
}

void GeminiLiveSession::storeFrameHash(const CompanionScreenCapture& capture)
{
    if (const auto hash = encodedScreenshotDifferenceHash(capture.imageData)) {
        m_lastSentScreenshotHashByScreenLabel.insert(capture.label, *hash);
    }
}

Task<void> GeminiLiveSession::runScreenContextFrame(QPointer<GeminiLiveSession> self)
{
    co_await self->sendScreenContextFrame();
}

Task<void> GeminiLiveSession::sendScreenContextFrame()
{
    QPointer<GeminiLiveSession> self(this);
    if (!m_isScreenshotStreamingEnabled || !m_environment.screenCapturer) {
        co_return;
    }
    const std::vector<CompanionScreenCapture> captures = co_await captureScreens(m_environment.screenCapturer);
    // Privacy mode switched on while the screens were captured: nothing of
    // them is kept or sent.
    if (!self || captures.empty() || !m_isScreenshotStreamingEnabled) {
        co_return;
    }
    const CompanionScreenCapture capture = captures.front();
    m_latestCapture = capture;
    emit publishedStateChanged();
    if (!m_isUserTurnInProgress || (m_pendingToolCallCount > 0 && !m_isSendingScreenContextAfterAction)
        || m_areScreenshotsSuppressedUntilUserSpeaks) {
        co_return;
    }
    if (m_environment.hasActivePlan && m_environment.hasActivePlan()) {
        co_return;
    }
    if (const auto hash = encodedScreenshotDifferenceHash(capture.imageData)) {
        const auto previous = m_lastSentScreenshotHashByScreenLabel.constFind(capture.label);
        if (previous != m_lastSentScreenshotHashByScreenLabel.cend() && std::popcount(*previous ^ *hash) < 6) {
            co_return;
        }
        m_lastSentScreenshotHashByScreenLabel.insert(capture.label, *hash);
    }
    sendFrameToGemini(capture);
    if (m_hasReceivedUserSpeechThisSession && !m_isTaskInProgress && m_pendingToolCallCount == 0
        && !m_isModelSpeaking) {
        m_tasks.spawn(&GeminiLiveSession::refreshSetOfMarksInBackground, self, m_lastSentSetOfMarks);
    }
}

void GeminiLiveSession::startScreenshotUpdateTimer()
{
    QPointer<GeminiLiveSession> self(this);
    m_screenshotUpdateTimer.start(screenshotUpdateInterval, true, [self] {
        if (self) {
            self->m_tasks.spawn(&GeminiLiveSession::runPeriodicFrameUpdate, self);
        }
    });
}

Task<void> GeminiLiveSession::runPeriodicFrameUpdate(QPointer<GeminiLiveSession> self)
{
    if (!self->m_isActive || self->m_isPeriodicFrameCaptureInFlight) {
        co_return;
    }
    self->m_isPeriodicFrameCaptureInFlight = true;
    try {
        co_await self->sendScreenContextFrame();
    } catch (...) {
        if (self) {
            self->m_isPeriodicFrameCaptureInFlight = false;
        }
        throw;
    }
    if (self) {
        self->m_isPeriodicFrameCaptureInFlight = false;
    }
}

void GeminiLiveSession::sendStateSyncScreenshotIfNeeded()
{
    if (!m_isActive || !m_isScreenshotStreamingEnabled || m_didSendStateSyncScreenshotForCurrentUserTurn) {
        return;
    }
    m_didSendStateSyncScreenshotForCurrentUserTurn = true;
    m_lastSentScreenshotHashByScreenLabel.clear();
    m_tasks.spawn(&GeminiLiveSession::runScreenContextFrame, QPointer<GeminiLiveSession>(this));
}

Task<std::optional<CompanionScreenCapture>> GeminiLiveSession::sendScreenshot()
{
    QPointer<GeminiLiveSession> self(this);
    if (!m_isActive) {
        co_return std::nullopt;
    }
    clearScreenshotSuppression();
    m_lastSentScreenshotHashByScreenLabel.clear();
    m_isSendingScreenContextAfterAction = true;
    try {
        co_await sendScreenContextFrame();
    } catch (...) {
        if (self) {
            self->m_isSendingScreenContextAfterAction = false;
        }
        throw;
    }
    if (!self) {
        throw CancelledError();
    }
    m_isSendingScreenContextAfterAction = false;
    co_return m_latestCapture;
}

std::optional<CompanionScreenCapture> GeminiLiveSession::sendCapturedScreenshot(CompanionScreenCapture capture)
{
    if (!m_isActive) {
        return std::nullopt;
    }
    clearScreenshotSuppression();
    m_latestCapture = capture;
    emit publishedStateChanged();
    if (m_isScreenshotStreamingEnabled) {
        storeFrameHash(capture);
        sendFrameToGemini(capture);
    }
    return capture;
}

Task<std::optional<CompanionScreenCapture>> GeminiLiveSession::captureAndSendScreenshotIfStreaming()
{
    QPointer<GeminiLiveSession> self(this);
    if (!m_isActive || !m_isScreenshotStreamingEnabled || !m_environment.screenCapturer) {
        co_return m_latestCapture;
    }
    const std::vector<CompanionScreenCapture> captures = co_await captureScreens(m_environment.screenCapturer);
    if (!self) {
        throw CancelledError();
    }
    if (captures.empty() || !m_isScreenshotStreamingEnabled) {
        co_return m_latestCapture;
    }
    m_latestCapture = captures.front();
    emit publishedStateChanged();
    storeFrameHash(*m_latestCapture);
    sendFrameToGemini(*m_latestCapture);
    co_return m_latestCapture;
}

// MARK: - Ordered send chain

void GeminiLiveSession::enqueueOrderedSend(std::function<void()> operation)
{
    m_orderedSends.push_back(std::move(operation));
    if (m_isOrderedSendChainRunning) {
        return;
    }
    m_isOrderedSendChainRunning = true;
    // Appending never runs the operation in the caller's frame: the chain
    // goes on at the next turn of the event loop.
    QPointer<GeminiLiveSession> self(this);
    QMetaObject::invokeMethod(
        this, [self] { self->m_tasks.spawn(&GeminiLiveSession::runOrderedSendChain, self); }, Qt::QueuedConnection);
}

Task<void> GeminiLiveSession::runOrderedSendChain(QPointer<GeminiLiveSession> self)
{
    Clock* clock = &self->m_clock;
    while (self && !self->m_orderedSends.empty()) {
        // At least 0.4 s after the last frame; the pause lasts its whole
        // length even in a cancelled task, and the check repeats.
        while (self && self->m_lastFrameSentToGeminiDate) {
            const Nanoseconds sinceFrame = clock->now() - *self->m_lastFrameSentToGeminiDate;
            if (sinceFrame >= orderedSendFrameSpacing) {
                break;
            }
            co_await clock->pauseFor(orderedSendFrameSpacing - sinceFrame);
        }
        if (!self) {
            co_return;
        }
        std::function<void()> operation = std::move(self->m_orderedSends.front());
        self->m_orderedSends.pop_front();
        try {
            operation();
        } catch (...) {
            // One failed send does not hold up the chain.
        }
    }
    if (self) {
        self->m_isOrderedSendChainRunning = false;
    }
}

void GeminiLiveSession::sendClientTurnWithFrame(QString text, std::optional<CompanionScreenCapture> frame)
{
    if (!m_isActive) {
        return;
    }
    const int epoch = m_sessionEpoch;
    const int generation = m_connectionGeneration;
    enqueueOrderedSend([this, text, frame, epoch, generation] {
        // The turn belonged to an earlier session or connection.
        if (!m_isActive || epoch != m_sessionEpoch || generation != m_connectionGeneration) {
            return;
        }
        deliverClientTurn(text, frame);
    });
}

bool GeminiLiveSession::orderedFramesRefused() const
{
    return settingBool(kOrderedFramesRefusedKeyPrefix + m_activeModelID);
}

void GeminiLiveSession::deliverClientTurn(const QString& text, const std::optional<CompanionScreenCapture>& frame)
{
    if (frame && m_isScreenshotStreamingEnabled && !orderedFramesRefused()) {
        m_orderedFrameTurnSentDate = m_clock.now();
        m_didReceiveServerEventSinceOrderedFrameTurn = false;
        m_geminiClient->sendClientContent(text, frame->imageData);
    } else {
        m_geminiClient->sendClientContent(text, std::nullopt);
    }
}

void GeminiLiveSession::noteConnectionLossAfterOrderedFrame(bool didCloseRefuseRequest)
{
    // A close while a reconnection sets up its new connection says nothing
    // about the inline frame sent on the old one. Nor does a passing failure
    // (a drop, the server going away): only a close that refuses the request
    // itself is remembered, as it is remembered for good.
    if (!didCloseRefuseRequest || m_reconnectInFlight || !m_orderedFrameTurnSentDate
        || m_didReceiveServerEventSinceOrderedFrameTurn
        || m_clock.now() - *m_orderedFrameTurnSentDate >= orderedFrameRefusalWindow) {
        return;
    }
    print(QStringLiteral("the connection closed right after a screenshot was sent inside a turn — sending screenshots "
                         "as realtime frames only from now on"));
    if (m_environment.settings) {
        m_environment.settings->setValue(kOrderedFramesRefusedKeyPrefix + m_activeModelID, PropertyValue(true));
    }
    record(QStringLiteral("voice_session"), QStringLiteral("ordered_frames_refused"), QStringLiteral("warning"),
           std::nullopt, {{QStringLiteral("model"), m_activeModelID}});
    m_orderedFrameTurnSentDate.reset();
}

bool GeminiLiveSession::deliversStepResultsAsOrderedTurns() const
{
    return m_isScreenshotStreamingEnabled && !orderedFramesRefused()
        && settingString(QStringLiteral("stepResultDelivery")) == QStringLiteral("orderedTurn");
}

// MARK: - Typed turns

Task<void> GeminiLiveSession::sendTypedUserTurn(QString text)
{
    QPointer<GeminiLiveSession> self(this);
    if (!m_isActive) {
        co_return;
    }
    m_closesMicrophoneWhenModelResponds = true;
    setIsUserTurnInProgress(true);
    m_hasReceivedUserSpeechThisSession = true;
    m_didSendStateSyncScreenshotForCurrentUserTurn = true;
    setInputTranscript(text);
    clearScreenshotSuppression();
    m_lastSentScreenshotHashByScreenLabel.clear();
    scheduleUserTurnQuietTimeout();

    const std::optional<CompanionScreenCapture> frame = co_await captureAndSendScreenshotIfStreaming();
    if (!self) {
        co_return;
    }
    if (callbacks.waitForDetectionsOfCurrentScreen) {
        co_await callbacks.waitForDetectionsOfCurrentScreen();
        if (!self) {
            co_return;
        }
    }
    const std::optional<QString> elementList = co_await setOfMarksTextIfChanged(true);
    if (!self || !m_isActive || !m_isUserTurnInProgress) {
        co_return;
    }
    QString turnText = text;
    if (elementList) {
        turnText += QStringLiteral("\n\n") + *elementList;
    }
    sendClientTurnWithFrame(turnText, frame);
    print(QStringLiteral("⌨️ Typed user turn sent (%1 characters)").arg(text::graphemeCount(text)));
}

// MARK: - Element list

Task<GeminiLiveSession::ElementMarks> GeminiLiveSession::computeSetOfMarks()
{
    QPointer<GeminiLiveSession> self(this);
    // The last external application is a main-thread value: it is read here
    // and the worker gets a copy. The worker touches no main-thread object
    // (the marks are remembered back here); what it reads of the desktop
    // outlives it because the session waits for its workers when it goes.
    AccessibilityTreeResolver::Environment environment = m_environment.accessibility;
    std::optional<RunningApplication> lastExternal;
    if (environment.lastExternalApplication) {
        lastExternal = environment.lastExternalApplication();
    }
    std::optional<QString> applicationName;
    if (lastExternal) {
        applicationName = lastExternal->localizedName;
    }
    environment.lastExternalApplication = [lastExternal] { return lastExternal; };
    environment.markRegistry = nullptr;
    environment.noAXTreeFlags = nullptr;
    auto collect = [environment = std::move(environment), applicationName] {
        AccessibilityTreeResolver resolver(environment);
        return resolver.collectMarks(applicationName, elementMarkLimit);
    };
    auto collected = co_await waitForFuture(m_workers->start(std::move(collect)));
    if (!self) {
        throw CancelledError();
    }
    std::optional<std::vector<AccessibilityTreeResolver::ElementMark>> marks;
    if (collected.value) {
        marks = std::move(*collected.value);
    }
    ElementMarks result;
    result.text = screenTextBlock(marks);
    if (marks) {
        result.marks = std::move(*marks);
    }
    co_return result;
}

Task<std::optional<QString>> GeminiLiveSession::setOfMarksTextIfChanged(bool force)
{
    QPointer<GeminiLiveSession> self(this);
    const QString previous = force ? QString() : m_lastSentSetOfMarks;
    const ElementMarks computed = co_await computeSetOfMarks();
    if (!self) {
        throw CancelledError();
    }
    m_latestMarksForJevAdvice = marksForJevAdvice(computed.marks);
    if (computed.text && *computed.text != previous) {
        m_lastSentSetOfMarks = *computed.text;
        co_return elementListPreamble + *computed.text;
    }
    co_return std::nullopt;
}

Task<void> GeminiLiveSession::refreshSetOfMarksInBackground(QPointer<GeminiLiveSession> self, QString previousText)
{
    const ElementMarks computed = co_await self->computeSetOfMarks();
    if (!self || !computed.text || *computed.text == previousText) {
        co_return;
    }
    self->m_lastSentSetOfMarks = *computed.text;
    self->m_geminiClient->sendRealtimeText(elementListPreamble + *computed.text);
}

std::optional<QString>
GeminiLiveSession::screenTextBlock(const std::optional<std::vector<AccessibilityTreeResolver::ElementMark>>& marks)
{
    QStringList parts;
    if (marks && !marks->empty()) {
        AccessibilityTreeResolver resolver(m_environment.accessibility);
        parts.append(resolver.rememberNumberedMarks(*marks));
    }
    qsizetype nonMenuMarks = 0;
    if (marks) {
        nonMenuMarks =
            std::count_if(marks->begin(), marks->end(),
                          [](const AccessibilityTreeResolver::ElementMark& mark) { return mark.role != kMenuRole; });
    }
    if (nonMenuMarks < 6 && m_environment.targetCache) {
        QStringList items;
        for (const auto& target : m_environment.targetCache->snapshotTargets(targetCacheLimit)) {
            if (target.source == kOcrSource && items.size() < elementMarkLimit) {
                items.append(QStringLiteral("[text:") + target.label + QLatin1Char(']'));
            }
        }
        if (!items.isEmpty()) {
            parts.append(screenTextPreamble + items.join(QLatin1Char(' ')));
        }
    }
    if (parts.isEmpty()) {
        return std::nullopt;
    }
    return parts.join(QLatin1Char('\n'));
}

std::vector<JevNextStepAdvice::Mark>
GeminiLiveSession::marksForJevAdvice(const std::vector<AccessibilityTreeResolver::ElementMark>& marks)
{
    std::vector<JevNextStepAdvice::Mark> result;
    for (const auto& mark : marks) {
        if (mark.role == kMenuRole) {
            continue;
        }
        result.push_back({QStringLiteral("[") + mark.role + QLatin1Char(':') + mark.label + QLatin1Char(']'), mark.role,
                          mark.label, regionName(mark.center)});
    }
    if (result.size() < 6 && m_environment.targetCache) {
        int taken = 0;
        for (const auto& target : m_environment.targetCache->snapshotTargets(targetCacheLimit)) {
            if (target.source != kOcrSource || taken >= elementMarkLimit) {
                continue;
            }
            ++taken;
            result.push_back({QStringLiteral("[text:") + target.label + QLatin1Char(']'), QStringLiteral("text"),
                              target.label, regionName({target.globalCenter[0], target.globalCenter[1]})});
        }
    }
    return result;
}

QString GeminiLiveSession::regionName(Point point) const
{
    if (!m_environment.displays) {
        return QString();
    }
    for (const ScreenInfo& screen : m_environment.displays->screens()) {
        if (screen.frameBottomLeft.contains(point)) {
            return screenRegionName(point, screen.frameBottomLeft);
        }
    }
    return QString();
}

}  // namespace diruzu
