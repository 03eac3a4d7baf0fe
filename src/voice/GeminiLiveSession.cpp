// The session's data, its creation and destruction, `start` with the model
// and profile fallback, the context sentence, `stop` and the restart after a
// model stall.
#include "voice/GeminiLiveSession.h"

#include "core/Await.h"
#include "core/Console.h"
#include "core/Error.h"
#include "core/Text.h"
#include "eventlog/KeychainStore.h"
#include "eventlog/Retry.h"
#include "platform/SettingsStore.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace diruzu {

namespace {

const QString kRefusedSetupProfilesKeyPrefix = QStringLiteral("geminiRefusedSetupProfiles.");

// The client's error code of `error`, when it is one of the client's errors.
std::optional<int> clientErrorCode(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GenericError& failure) {
        if (failure.domain() == QLatin1String(GeminiLiveClient::kErrorDomain)) {
            return failure.code();
        }
    } catch (...) {
    }
    return std::nullopt;
}

bool isSetupRefusal(const std::exception_ptr& error)
{
    return clientErrorCode(error) == GeminiLiveClient::setupRefusedCode;
}

// The server closed the socket during the setup, whatever its close code.
bool isSetupClose(const std::exception_ptr& error)
{
    const std::optional<int> code = clientErrorCode(error);
    return code == GeminiLiveClient::setupRefusedCode || code == GeminiLiveClient::setupClosedCode;
}

// ["a", "b"], as the console lines write a list of texts.
QString listLiteral(const QStringList& items)
{
    QStringList quoted;
    for (const QString& item : items) {
        quoted.append(QLatin1Char('"') + item + QLatin1Char('"'));
    }
    return QLatin1Char('[') + quoted.join(QLatin1String(", ")) + QLatin1Char(']');
}

std::optional<QString> thinkingLevelForModel(const QString& model, const QString& thinkingSetting)
{
    const QString lowercasedModel = text::lowercased(model);
    if (lowercasedModel.contains(QLatin1String("gemini-3.8-live-extended-thinking"))) {
        const QString level = text::lowercased(thinkingSetting);
        if (extendedThinkingLevels().contains(level)) {
            return level;
        }
        return std::nullopt;
    }
    if (lowercasedModel.contains(QLatin1String("gemini-3.8-live"))) {
        return std::nullopt;
    }
    return thinkingSetting;
}

GenericError makeSessionError(int code, const QString& description)
{
    return GenericError(QString::fromLatin1(GeminiLiveSession::kErrorDomain), description, code);
}

}  // namespace

const QString GeminiLiveSession::privacyNoteAtStart = QStringLiteral(
    "Privacy mode is active: screenshot streaming is disabled for this session. You cannot see the user's screen "
    "unless the user explicitly provides visual context in text. Use voice instructions, app names, accessibility "
    "labels, workflow tools, and local action execution. Do not claim that you can see the screen.");

GeminiLiveSession::GeminiLiveSession(Environment environment, QString systemPrompt, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)), m_clock(*m_environment.clock),
      m_systemPrompt(std::move(systemPrompt)), m_screenshotUpdateTimer(*m_environment.clock)
{
    m_geminiClient =
        std::make_unique<GeminiLiveClient>(m_clock, m_environment.endpoint, m_environment.sslConfiguration);
    m_audioPlayer = std::make_unique<GeminiLiveAudioPlayer>(m_environment.makePlayerNode());
    m_audioEngine = m_environment.makeEngine();
    m_pcm16Converter = std::make_unique<OstrelPCM16AudioConverter>(OstrelPCM16AudioConverter::modelInputFormat());
    m_backgroundMediaPlaybackPauser = std::make_unique<BackgroundMediaPlaybackPauser>(m_environment.mediaPauser);
    QPointer<GeminiLiveSession> self(this);
    m_backgroundMediaPlaybackPauser->setIsOwnAudioPlaying([self] { return self && self->m_isModelSpeaking; });
    m_geminiClient->setOnEvent([self](const GeminiLiveEvent& event) {
        if (self) {
            self->handle(event);
        }
    });
}

GeminiLiveSession::~GeminiLiveSession()
{
    // Destruction releases the fields only; but a tap call under way on the
    // audio thread must end before they go.
    closeMicrophoneTapGate();
    m_tasks.clear();
    // The element-list workers read the desktop services the session was
    // given; none may outlive it.
    m_workers->waitForAll();
}

// MARK: - Helpers

void GeminiLiveSession::print(const QString& line) const
{
    console::writeLine(QStringLiteral("[GeminiLiveSession] ") + line);
}

GenericError GeminiLiveSession::sessionError(int code, const QString& description) const
{
    return makeSessionError(code, description);
}

std::optional<QString> GeminiLiveSession::settingString(const QString& key) const
{
    if (!m_environment.settings) {
        return std::nullopt;
    }
    const auto value = m_environment.settings->value(key);
    return value ? value->toString() : std::nullopt;
}

bool GeminiLiveSession::settingBool(const QString& key) const
{
    if (!m_environment.settings) {
        return false;
    }
    const auto value = m_environment.settings->value(key);
    return value && value->toBool().value_or(false);
}

QSet<QString> GeminiLiveSession::refusedSetupProfiles(const QString& model) const
{
    QSet<QString> refused;
    if (!m_environment.settings) {
        return refused;
    }
    const auto value = m_environment.settings->value(kRefusedSetupProfilesKeyPrefix + model);
    if (const PropertyList* list = value ? value->list() : nullptr) {
        for (const PropertyValue& item : *list) {
            if (const auto description = item.toString()) {
                refused.insert(*description);
            }
        }
    }
    return refused;
}

void GeminiLiveSession::record(const QString& category, const QString& name, const QString& status,
                               const std::optional<QString>& message, const EventMetadata& metadata) const
{
    if (m_environment.recorder) {
        m_environment.recorder->record(category, name, status, message, metadata);
    }
}

void GeminiLiveSession::setIsActive(bool value)
{
    m_isActive = value;
    emit publishedStateChanged();
}

void GeminiLiveSession::setInputTranscript(QString value)
{
    m_inputTranscript = std::move(value);
    emit publishedStateChanged();
}

void GeminiLiveSession::setIsModelSpeaking(bool value)
{
    m_isModelSpeaking = value;
    {
        std::lock_guard lock(m_modelSpeakingLock);
        m_modelSpeakingFlag = m_isModelSpeaking;
    }
    emit publishedStateChanged();
}

void GeminiLiveSession::setIsMicrophoneStreamingToGemini(bool value)
{
    m_isMicrophoneStreamingToGemini = value;
    {
        std::lock_guard lock(m_microphoneStreamingLock);
        m_microphoneStreamingFlag = m_isMicrophoneStreamingToGemini;
    }
    emit publishedStateChanged();
}

void GeminiLiveSession::setIsUserTurnInProgress(bool value)
{
    m_isUserTurnInProgress = value;
    emit publishedStateChanged();
}

void GeminiLiveSession::setCurrentAudioPowerLevel(double value)
{
    m_currentAudioPowerLevel = value;
    emit publishedStateChanged();
}

// MARK: - Key and context

QString GeminiLiveSession::readGeminiAPIKey() const
{
    const auto key = m_environment.keychain
        ? m_environment.keychain->read(QString::fromLatin1(KeychainStore::kGeminiAccount))
        : std::nullopt;
    if (!key || key->isEmpty()) {
        throw sessionError(missingKeyCode,
                           QStringLiteral("Add your Gemini API key in Settings → General to use realtime voice."));
    }
    return *key;
}

QString GeminiLiveSession::sessionContextSentence() const
{
    const QTimeZone timeZone = m_environment.timeZone ? m_environment.timeZone() : QTimeZone::systemTimeZone();
    const QDateTime now = m_clock.wallNow().toTimeZone(timeZone);
    const QString date =
        QLocale(QLocale::English, QLocale::UnitedStates).toString(now, QStringLiteral("dddd, d MMMM yyyy, HH:mm"));
    const int offsetSeconds = timeZone.offsetFromUtc(now);
    const int absoluteSeconds = std::abs(offsetSeconds);
    const QString offset = QStringLiteral("UTC%1%2:%3")
                               .arg(offsetSeconds < 0 ? QStringLiteral("-") : QStringLiteral("+"))
                               .arg(absoluteSeconds / 3600, 2, 10, QLatin1Char('0'))
                               .arg((absoluteSeconds % 3600) / 60, 2, 10, QLatin1Char('0'));
    const QString locale = m_environment.localeIdentifier ? m_environment.localeIdentifier() : QLocale::system().name();
    QString sentence = QStringLiteral("Right now it is %1 in the user's time zone (%2, %3). The user's locale is %4.")
                           .arg(date, QString::fromUtf8(timeZone.id()), offset, locale);
    const QString name =
        text::trimmingWhitespaceAndNewlines(m_environment.fullUserName ? m_environment.fullUserName() : QString());
    if (!name.isEmpty()) {
        sentence += QStringLiteral(" The user's name on this Mac is %1.").arg(name);
    }
    return sentence;
}

// MARK: - Start

Task<void> GeminiLiveSession::start(bool isTypedRequest)
{
    QPointer<GeminiLiveSession> self(this);
    // A start while another one connects waits for it and then begins anew:
    // the other may have made the session active meanwhile.
    while (self->m_startsConnecting > 0) {
        co_await waitForSignal(self.data(), &GeminiLiveSession::startAttemptEnded);
        if (!self) {
            throw CancelledError();
        }
    }
    if (self->m_isActive) {
        self->print(QStringLiteral("Already active — ignoring start()"));
        co_return;
    }
    const int epoch = ++self->m_sessionEpoch;
    QString apiKey;
    try {
        apiKey = self->readGeminiAPIKey();
    } catch (...) {
        self->stop();
        throw;
    }

    ++self->m_startsConnecting;
    std::exception_ptr failure;
    try {
        // Built as named values: a temporary inside a co_await expression is
        // not safe with every compiler.
        const QString label = QStringLiteral("GeminiLive.connect");
        std::function<Task<void>()> operation = [self, apiKey, epoch]() { return connectAttempt(self, apiKey, epoch); };
        Task<void> connecting = withRetry<void>(&self->m_clock, label, 3, 0.5, 30.0, operation);
        co_await connecting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        throw CancelledError();
    }
    --self->m_startsConnecting;
    emit self->startAttemptEnded();
    if (failure) {
        self->stop();
        std::rethrow_exception(failure);
    }
    // A stop (or a later start) while connecting: this start is over, and the
    // connection it opened is closed again.
    if (isTaskCancelled() || self->m_sessionEpoch != epoch) {
        self->stop();
        throw CancelledError();
    }

    ++self->m_connectionGeneration;
    if (!self->m_isScreenshotStreamingEnabled) {
        self->m_geminiClient->sendRealtimeText(privacyNoteAtStart);
    }
    self->m_lastSentScreenshotHashByScreenLabel.clear();
    try {
        self->startMicrophoneCapture();
        self->m_isMicrophoneCaptureRunning = true;
    } catch (...) {
        if (!isTypedRequest) {
            self->stop();
            throw;
        }
        self->m_isMicrophoneCaptureRunning = false;
        self->print(QStringLiteral("microphone unavailable (%1) — continuing, this request is typed")
                        .arg(localizedDescription(std::current_exception())));
    }
    if (self->m_isMicrophoneCaptureRunning) {
        self->m_audioPlayer->start();
    }
    self->setIsActive(true);
    self->setInputTranscript(QString());
    self->m_hasReceivedUserSpeechThisSession = false;
    self->m_didSendStateSyncScreenshotForCurrentUserTurn = false;
    self->startScreenshotUpdateTimer();
    if (self->m_isScreenshotStreamingEnabled) {
        self->m_tasks.spawn(&GeminiLiveSession::runScreenContextFrame, self);
    }
    self->print(QStringLiteral("Session started"));
}

Task<void> GeminiLiveSession::connectAttempt(QPointer<GeminiLiveSession> self, QString apiKey, int epoch)
{
    if (!self) {
        throw makeSessionError(deallocatedDuringConnectCode,
                               QStringLiteral("Session deallocated during WebSocket connect"));
    }
    // Checked before every attempt, so a stop during the retry's pause ends
    // the retrying instead of opening another connection.
    if (self->m_sessionEpoch != epoch) {
        throw CancelledError();
    }
    co_await self->connectWithModelFallback(apiKey);
}

Task<void> GeminiLiveSession::connectWithModelFallback(QString apiKey)
{
    QPointer<GeminiLiveSession> self(this);
    const QString defaultModel = QString::fromLatin1(kDefaultGeminiLiveModel);
    QStringList models;
    for (const QString& model : geminiModelCandidates(settingString(QStringLiteral("geminiLiveModel")))) {
        if (model == defaultModel || !m_modelIDsRefusedSinceLaunch.contains(model)) {
            models.append(model);
        }
    }
    const QString thinkingSetting =
        settingString(QStringLiteral("geminiThinkingLevel")).value_or(QStringLiteral("high"));
    const QString mediaSetting =
        settingString(QStringLiteral("geminiMediaResolution")).value_or(QStringLiteral("MEDIA_RESOLUTION_HIGH"));
    const MonotonicTime startedAt = m_clock.now();
    if (models.isEmpty()) {
        throw sessionError(noModelAcceptedCode, QStringLiteral("No Gemini Live model accepted the connection."));
    }

    const GeminiLiveSetupProfile baseline = GeminiLiveSetupProfile::baseline();
    // Models that refused even the baseline in this call; they are skipped
    // until restart only once a later model accepts, so a passing failure
    // never disables the preferred model.
    QStringList modelsRefusedInThisCall;
    bool didRetryWithoutResumptionHandle = false;
    for (qsizetype index = 0; index < models.size(); ++index) {
        const QString model = models.at(index);
        const bool isLastModel = index == models.size() - 1;
        const std::vector<GeminiLiveSetupProfile> profiles =
            GeminiLiveSetupProfile::candidates(thinkingLevelForModel(model, thinkingSetting), mediaSetting);
        const QSet<QString> storedRefusals = refusedSetupProfiles(model);
        QStringList refusedInThisCall;
        GeminiLiveSetupProfile profile = isLastModel && m_didBaselineSetupFailOnLastConnect
            ? baseline
            : GeminiLiveSetupProfile::firstUnrefused(profiles, storedRefusals);
        for (;;) {
            const QString instructions = m_systemPrompt + QStringLiteral("\n\n") + sessionContextSentence();
            bool offeredResumptionHandle = false;
            {
                GeminiLiveClient::StateLock lock(m_geminiClient->stateLock());
                offeredResumptionHandle = m_geminiClient->currentResumptionHandle(lock).has_value();
            }
            std::exception_ptr failure;
            try {
                const QString voiceName = QString::fromLatin1(kVoiceName);
                Task<void> connecting = m_geminiClient->connect(apiKey, instructions, voiceName, profile, model);
                co_await connecting;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self) {
                throw CancelledError();
            }
            if (!failure) {
                m_didBaselineSetupFailOnLastConnect = false;
                if (!refusedInThisCall.isEmpty()) {
                    QStringList stored(storedRefusals.begin(), storedRefusals.end());
                    for (const QString& description : refusedInThisCall) {
                        if (!stored.contains(description)) {
                            stored.append(description);
                        }
                    }
                    std::sort(stored.begin(), stored.end());
                    PropertyList list;
                    for (const QString& description : stored) {
                        list.emplace_back(description);
                    }
                    if (m_environment.settings) {
                        m_environment.settings->setValue(kRefusedSetupProfilesKeyPrefix + model, PropertyValue(list));
                    }
                    print(QStringLiteral("remembered refused setup profile(s) for %1: %2")
                              .arg(model, listLiteral(refusedInThisCall)));
                }
                for (const QString& refusedModel : modelsRefusedInThisCall) {
                    m_modelIDsRefusedSinceLaunch.insert(refusedModel);
                }
                m_activeSetupProfile = profile;
                m_activeModelID = model;
                const auto milliseconds =
                    std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - startedAt).count();
                record(QStringLiteral("voice_session"), QStringLiteral("connected"), QStringLiteral("ok"), std::nullopt,
                       {{QStringLiteral("model"), model},
                        {QStringLiteral("setup_profile"), profile.description()},
                        {QStringLiteral("connect_milliseconds"), QString::number(milliseconds)}});
                co_return;
            }
            // A handle the server no longer knows closes the setup, with
            // 1008 "session not found" or as a refusal would; presented again
            // at every attempt it would lock voice out until it expires. So
            // any close of a resuming setup is tried once more at once,
            // without the handle, which is forgotten.
            if (offeredResumptionHandle && !didRetryWithoutResumptionHandle && isSetupClose(failure)) {
                m_geminiClient->disconnect();
                didRetryWithoutResumptionHandle = true;
                {
                    GeminiLiveClient::StateLock lock(m_geminiClient->stateLock());
                    m_geminiClient->setSessionResumptionHandle(lock, std::nullopt, std::nullopt);
                }
                print(QStringLiteral("Gemini closed the connection during a resumed setup with %1 — trying again "
                                     "without the resumption handle")
                          .arg(model));
                continue;
            }
            if (!isSetupRefusal(failure)) {
                std::rethrow_exception(failure);
            }
            m_geminiClient->disconnect();
            if (profile == baseline) {
                if (isLastModel) {
                    m_didBaselineSetupFailOnLastConnect = true;
                    std::rethrow_exception(failure);
                }
                print(QStringLiteral("%1 refused every setup — falling back to the next model").arg(model));
                modelsRefusedInThisCall.append(model);
                record(QStringLiteral("voice_session"), QStringLiteral("model_refused"), QStringLiteral("warning"),
                       localizedDescription(failure), {{QStringLiteral("model"), model}});
                break;
            }
            print(QStringLiteral("Gemini closed the connection during setup with %1, %2 — trying the next profile")
                      .arg(model, profile.description()));
            refusedInThisCall.append(profile.description());
            QSet<QString> refused = storedRefusals;
            for (const QString& description : refusedInThisCall) {
                refused.insert(description);
            }
            profile = GeminiLiveSetupProfile::firstUnrefused(profiles, refused);
        }
    }
    throw sessionError(noModelAcceptedCode, QStringLiteral("No Gemini Live model accepted the connection."));
}

// MARK: - Stop and restart

void GeminiLiveSession::stop()
{
    ++m_sessionEpoch;
    m_screenshotUpdateTimer.stop();
    m_hasReceivedUserSpeechThisSession = false;
    m_didSendStateSyncScreenshotForCurrentUserTurn = false;
    m_userTurnQuietTimeoutTask.cancel();
    m_proactiveReconnectTask.cancel();
    m_pendingToolCallCount = 0;
    m_isTaskInProgress = false;
    setIsMicrophoneStreamingToGemini(false);
    m_backgroundMediaPlaybackPauser->endPausing();
    setIsUserTurnInProgress(false);
    stopMicrophoneCapture();
    m_audioPlayer->clearQueue();
    m_geminiClient->disconnect();
    m_cancelledToolCallIDs.clear();
    m_reconnectInFlight = false;
    m_reconnectAttemptIndex = 0;
    m_closesMicrophoneWhenModelResponds = false;
    m_outputTranscriptForCurrentModelTurn.clear();
    m_lastModelUtterance.reset();
    m_wasCurrentModelTurnInterrupted = false;
    m_areScreenshotsSuppressedUntilUserSpeaks = false;
    m_isPeriodicFrameCaptureInFlight = false;
    m_latestMarksForJevAdvice.clear();
    m_lastSentSetOfMarks.clear();
    m_toolCallsThisTurn = 0;
    m_lastFrameSentToGemini.reset();
    m_lastFrameSentToGeminiDate.reset();
    m_isMicrophoneCaptureRunning = false;
    m_turnToSendAfterCurrentToolResponse.reset();
    m_interactionStatusOfCurrentTurn.reset();
    m_orderedFrameTurnSentDate.reset();
    m_didReceiveServerEventSinceOrderedFrameTurn = true;
    setIsActive(false);
    setIsModelSpeaking(false);
    print(QStringLiteral("Session stopped"));
}

Task<void> GeminiLiveSession::restartAfterModelStall()
{
    if (!m_isActive || m_reconnectInFlight) {
        co_return;
    }
    m_proactiveReconnectTask.cancel();
    {
        GeminiLiveClient::StateLock lock(m_geminiClient->stateLock());
        m_geminiClient->setSessionResumptionHandle(lock, std::nullopt, std::nullopt);
    }
    const QString reason = QStringLiteral("Gemini stopped responding; starting a fresh conversation");
    Task<void> reconnecting = reconnect(reason, nullptr);
    co_await reconnecting;
}

}  // namespace diruzu
