// The server's events: speech, transcripts, the model's turn, tool calls and
// their cancellations, the connection's end; and the tool calls themselves:
// intake, lenient reading of the arguments, dispatch to the coordinator's
// handlers and the answers on the ordered send chain.
#include "voice/GeminiLiveSession.h"

#include "core/Console.h"
#include "core/Error.h"
#include "core/Text.h"
#include "voice/ToolCallArgumentReaders.h"

#include <algorithm>

namespace diruzu {

namespace {

using json::Json;
using json::OrderedJson;

const Json* member(const Json& object, const char* key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<QString> textArgument(const Json& arguments, const char* key)
{
    const Json* value = member(arguments, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// "box_2d" when it is a list of exactly four integers.
std::optional<std::vector<std::int64_t>> boxArgument(const Json& arguments)
{
    const Json* value = member(arguments, "box_2d");
    if (!value || !value->is_array() || value->size() != 4) {
        return std::nullopt;
    }
    std::vector<std::int64_t> box;
    for (const Json& element : *value) {
        if (!element.is_number_integer()) {
            return std::nullopt;
        }
        box.push_back(element.get<std::int64_t>());
    }
    return box;
}

OrderedJson unavailableAnswer()
{
    OrderedJson answer = OrderedJson::object();
    answer["ok"] = false;
    answer["error"] = "tool_unavailable";
    return answer;
}

OrderedJson failureAnswer(const char* reason, const QString& message)
{
    OrderedJson answer = OrderedJson::object();
    answer["ok"] = false;
    answer["reason"] = reason;
    answer["message"] = message.toStdString();
    return answer;
}

QString malformedPlanMessage()
{
    return QStringLiteral("That submit_workflow_plan call carried no step Diruzu could read. Call it again with goal, "
                          "app, and steps as a list holding exactly one object, for example "
                          "{\"type\": \"click\", \"label\": \"Send\"}.");
}

// The answer for a console line, with typed text masked as the arguments are.
QString answerDescription(const OrderedJson& answer)
{
    const auto parsed = json::parseOrNull(answer.dump());
    return GeminiLiveClient::maskedArgumentsDescription(parsed ? *parsed : Json::object());
}

}  // namespace

// MARK: - Events

void GeminiLiveSession::handle(const GeminiLiveEvent& event)
{
    using Kind = GeminiLiveEvent::Kind;
    if (event.kind != Kind::unexpectedDisconnect) {
        m_didReceiveServerEventSinceOrderedFrameTurn = true;
    }
    switch (event.kind) {
    case Kind::unexpectedDisconnect:
        noteConnectionLossAfterOrderedFrame(event.didCloseRefuseRequest);
        // A socket that ends during its setup fails the connect waiting on
        // it, which says what comes next (the next profile, model or
        // attempt); no reconnection starts from here, and none is claimed.
        if (event.wasDuringSetup && (m_startsConnecting > 0 || m_reconnectInFlight)) {
            return;
        }
        print(
            QStringLiteral("Unexpected disconnect — %1; attempting reconnect").arg(localizedDescription(event.error)));
        if (!m_isActive || m_reconnectInFlight) {
            return;
        }
        m_tasks.spawn(&GeminiLiveSession::reconnect, this, QStringLiteral("unexpected disconnect"), event.error);
        return;
    case Kind::audioChunk:
        if (m_isMicrophoneStreamingToGemini && !m_closesMicrophoneWhenModelResponds) {
            return;
        }
        m_audioPlayer->enqueue(event.audio);
        setIsModelSpeaking(true);
        noteServerActivityDuringUserTurn(true);
        return;
    case Kind::inputTranscript:
        setInputTranscript(m_inputTranscript + event.text);
        m_hasReceivedUserSpeechThisSession = true;
        if (callbacks.onInputTranscriptUpdate) {
            callbacks.onInputTranscriptUpdate(m_inputTranscript);
        }
        if (m_isUserTurnInProgress) {
            scheduleUserTurnQuietTimeout();
        }
        if (m_areScreenshotsSuppressedUntilUserSpeaks) {
            m_areScreenshotsSuppressedUntilUserSpeaks = false;
            print(m_isScreenshotStreamingEnabled
                      ? QStringLiteral("🔊 user spoke — screenshots resumed")
                      : QStringLiteral("🔊 user spoke — screenshot streaming remains disabled"));
        }
        sendStateSyncScreenshotIfNeeded();
        return;
    case Kind::outputTranscript:
        noteServerActivityDuringUserTurn(true);
        m_outputTranscriptForCurrentModelTurn += event.text;
        return;
    case Kind::interactionStatus: m_interactionStatusOfCurrentTurn = event.text; return;
    case Kind::malformedFunctionCall:
        record(QStringLiteral("voice_tool"), QStringLiteral("malformed_call"), QStringLiteral("warning"), event.text,
               {});
        if (callbacks.onMalformedToolCall) {
            callbacks.onMalformedToolCall(QStringLiteral("the server reported ") + event.text);
        }
        return;
    case Kind::toolCall:
        noteServerActivityDuringUserTurn(true);
        handleToolCall(event.callId, event.name, event.arguments);
        return;
    case Kind::toolCallCancellation:
        for (const QString& id : event.ids) {
            m_cancelledToolCallIDs.insert(id);
        }
        if (callbacks.onToolCallsCancelled) {
            callbacks.onToolCallsCancelled(event.ids);
        }
        return;
    case Kind::goAway: handleGoAway(event.timeLeftSeconds); return;
    case Kind::setupComplete: return;
    case Kind::modelProgress: noteServerActivityDuringUserTurn(true); return;
    case Kind::interrupted:
        print(QStringLiteral("model interrupted (mic streaming: %1, pending tool calls: %2)")
                  .arg(m_isMicrophoneStreamingToGemini ? QStringLiteral("true") : QStringLiteral("false"))
                  .arg(m_pendingToolCallCount));
        m_audioPlayer->clearQueue();
        setIsModelSpeaking(false);
        m_wasCurrentModelTurnInterrupted = true;
        if (callbacks.onInterrupted) {
            callbacks.onInterrupted();
        }
        return;
    case Kind::turnComplete: break;
    }

    setIsModelSpeaking(false);
    if (!m_outputTranscriptForCurrentModelTurn.isEmpty()) {
        const QString utterance = text::trimmingWhitespaceAndNewlines(m_outputTranscriptForCurrentModelTurn);
        print(QStringLiteral("🗣 Gemini said: \"%1\"").arg(utterance));
        m_lastModelUtterance = utterance;
        m_outputTranscriptForCurrentModelTurn.clear();
    }
    const QString status = std::exchange(m_interactionStatusOfCurrentTurn, std::nullopt).value_or(QString());
    if (text::uppercased(status).contains(QLatin1String("IN_PROGRESS"))) {
        print(QStringLiteral("model turn complete, but the model is still working — waiting for it"));
        noteServerActivityDuringUserTurn(true);
        return;
    }
    const bool wasInterrupted = std::exchange(m_wasCurrentModelTurnInterrupted, false);
    if (!m_didModelProduceOutputThisTurn && !wasInterrupted && m_isTaskInProgress) {
        print(QStringLiteral("model turn completed with no output"));
        record(QStringLiteral("voice_session"), QStringLiteral("empty_model_turn"), QStringLiteral("warning"),
               std::nullopt, {});
    }
    m_didModelProduceOutputThisTurn = false;
    print(QStringLiteral("model turn complete (task in progress: %1, pending tool calls: %2%3)")
              .arg(m_isTaskInProgress ? QStringLiteral("true") : QStringLiteral("false"))
              .arg(m_pendingToolCallCount)
              .arg(wasInterrupted ? QStringLiteral(", interrupted") : QString()));
    if (callbacks.onTurnComplete) {
        callbacks.onTurnComplete(wasInterrupted);
    }
    setInputTranscript(QString());
    m_didSendStateSyncScreenshotForCurrentUserTurn = false;
    m_toolCallsThisTurn = 0;
    if (!m_isTaskInProgress && m_pendingToolCallCount == 0
        && (!m_isMicrophoneStreamingToGemini || m_closesMicrophoneWhenModelResponds)) {
        finishUserTurn();
    }
}

// MARK: - Tool calls

void GeminiLiveSession::handleToolCall(const QString& id, const QString& name, const json::Json& arguments)
{
    ++m_toolCallsThisTurn;
    print(QStringLiteral("← toolCall #%1 %2 id=%3 args=%4")
              .arg(m_toolCallsThisTurn)
              .arg(name, id, GeminiLiveClient::maskedArgumentsDescription(arguments)));
    m_audioPlayer->clearQueue();
    setIsModelSpeaking(false);
    std::optional<QByteArray> frame;
    if (m_latestCapture) {
        frame = m_latestCapture->imageData;
    }
    ++m_pendingToolCallCount;
    m_tasks.spawn(&GeminiLiveSession::dispatchToolCall, QPointer<GeminiLiveSession>(this), name, arguments, id,
                  std::move(frame), m_sessionEpoch, m_connectionGeneration);
}

Task<void> GeminiLiveSession::dispatchToolCall(QPointer<GeminiLiveSession> self, QString name, json::Json arguments,
                                               QString id, std::optional<QByteArray> frame, int epoch, int generation)
{
    const Callbacks& callbacks = self->callbacks;
    OrderedJson answer;
    try {
        if (name == QLatin1String("point_at_element")) {
            const QString label = textArgument(arguments, "label").value_or(QString());
            if (!label.isEmpty() && callbacks.onPointAtElement) {
                Task<ToolResult> handling = callbacks.onPointAtElement(id, label, boxArgument(arguments), frame);
                answer = co_await handling;
            } else {
                self->print(QStringLiteral("point_at_element called with no handler or empty label"));
                answer = unavailableAnswer();
            }
        } else if (name == QLatin1String("submit_workflow_plan")) {
            const QString goal = textArgument(arguments, "goal").value_or(QString());
            const QString app = textArgument(arguments, "app").value_or(QString());
            std::vector<Json> steps = ToolCallArgumentReaders::workflowSteps(arguments);
            if (!steps.empty() && callbacks.onSubmitWorkflowPlan) {
                Task<ToolResult> handling = callbacks.onSubmitWorkflowPlan(id, goal, app, std::move(steps));
                answer = co_await handling;
            } else {
                self->print(QStringLiteral("submit_workflow_plan called with no handler or no readable step"));
                QStringList argumentNames;
                if (arguments.is_object()) {
                    for (const auto& [key, value] : arguments.items()) {
                        argumentNames.append(QString::fromStdString(key));
                    }
                }
                std::sort(argumentNames.begin(), argumentNames.end());
                self->record(QStringLiteral("voice_tool"), QStringLiteral("malformed_call"), QStringLiteral("warning"),
                             QStringLiteral("submit_workflow_plan carried no readable step"),
                             {{QStringLiteral("argument_names"), argumentNames.join(QLatin1Char(','))}});
                answer = failureAnswer("malformed_call", malformedPlanMessage());
            }
        } else if (name == QLatin1String("finish_task")) {
            if (callbacks.onFinishTask) {
                const QString summary = textArgument(arguments, "summary").value_or(QString());
                const QString evidence = textArgument(arguments, "evidence").value_or(QString());
                Task<ToolResult> handling = callbacks.onFinishTask(id, summary, evidence);
                answer = co_await handling;
            } else {
                answer = unavailableAnswer();
            }
        } else if (name == QLatin1String("ask_user")) {
            const auto asked = textArgument(arguments, "question");
            const QString question = text::trimmingWhitespaceAndNewlines(
                asked ? *asked : textArgument(arguments, "text").value_or(QString()));
            if (question.isEmpty()) {
                answer = failureAnswer("malformed_call",
                                       QStringLiteral("ask_user needs the question in question. Call it again with the "
                                                      "question, or continue with submit_workflow_plan."));
            } else if (callbacks.onAskUser) {
                Task<ToolResult> handling = callbacks.onAskUser(id, question);
                answer = co_await handling;
            } else {
                answer = unavailableAnswer();
            }
        } else if (name == QLatin1String("create_note")) {
            const std::optional<QString> title = textArgument(arguments, "title");
            std::optional<QString> body = textArgument(arguments, "body");
            if (!body) {
                body = textArgument(arguments, "text");
            }
            if (!body) {
                body = textArgument(arguments, "content");
            }
            const QString bodyText = body.value_or(QString());
            if (!bodyText.isEmpty() && callbacks.onCreateNote) {
                Task<ToolResult> handling = callbacks.onCreateNote(id, title, bodyText);
                answer = co_await handling;
            } else if (callbacks.onCreateNote) {
                // The tool is there; the call lacks its text, and the model
                // must hear so rather than that the tool is unavailable.
                self->print(QStringLiteral("create_note called with no body"));
                answer = failureAnswer("malformed_call",
                                       QStringLiteral("create_note needs the note's text in body, and body is "
                                                      "missing. Call it again with the whole text in body."));
            } else {
                self->print(QStringLiteral("create_note called with no handler or empty body"));
                answer = unavailableAnswer();
            }
        } else {
            self->print(QStringLiteral("unknown tool %1 — ignoring").arg(name));
            self->record(QStringLiteral("voice_tool"), QStringLiteral("malformed_call"), QStringLiteral("warning"),
                         QStringLiteral("unknown tool ") + name, {});
            answer = failureAnswer("unknown_tool",
                                   QStringLiteral("There is no tool named %1. The tools are submit_workflow_plan, "
                                                  "finish_task, ask_user and create_note.")
                                       .arg(name));
        }
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        // A handler that fails leaves no call unanswered and no count raised.
        answer = unavailableAnswer();
    }
    if (!self) {
        co_return;
    }
    self->sendToolResponse(id, name, answer, epoch, generation);
}

void GeminiLiveSession::sendToolResponse(const QString& id, const QString& name, const ToolResult& answer, int epoch,
                                         int generation)
{
    const QString prefix = QStringLiteral("⏭️ toolResponse %1 id=%2").arg(name, id);
    if (epoch != m_sessionEpoch) {
        print(prefix + QStringLiteral(" dropped — the session it belonged to has ended"));
        return;
    }
    if (m_cancelledToolCallIDs.contains(id)) {
        m_cancelledToolCallIDs.remove(id);
        print(prefix + QStringLiteral(" not sent — Gemini cancelled the call"));
    } else if (generation != m_connectionGeneration) {
        print(prefix + QStringLiteral(" dropped — connection was replaced"));
    } else {
        // "Sent" is said only once the frame is on the socket of the
        // connection it answers; a response that the ordered chain or the
        // client drops (the connection replaced meanwhile) says so instead.
        const QString sentLine =
            QStringLiteral("→ toolResponse %1 id=%2 response=%3").arg(name, id, answerDescription(answer));
        const GeminiLiveClient::SendOutcome onOutcome = [self = QPointer<GeminiLiveSession>(this), prefix,
                                                         sentLine](const std::optional<QString>& dropReason) {
            if (self) {
                self->print(dropReason ? prefix + QStringLiteral(" dropped — ") + *dropReason : sentLine);
            }
        };
        std::optional<HeldTurn> heldTurn = std::exchange(m_turnToSendAfterCurrentToolResponse, std::nullopt);
        enqueueOrderedSend([this, id, name, answer, epoch, generation, heldTurn, onOutcome] {
            if (epoch != m_sessionEpoch) {
                onOutcome(QStringLiteral("the session it belonged to has ended"));
                return;
            }
            if (generation != m_connectionGeneration) {
                onOutcome(QStringLiteral("connection was replaced"));
                return;
            }
            m_geminiClient->sendToolResponse(id, name, answer, std::nullopt, onOutcome);
            if (heldTurn) {
                deliverClientTurn(heldTurn->text, heldTurn->frame);
            }
        });
    }
    m_turnToSendAfterCurrentToolResponse.reset();
    m_pendingToolCallCount = std::max(0, m_pendingToolCallCount - 1);
    if (m_isUserTurnInProgress) {
        scheduleUserTurnQuietTimeout();
    }
}

}  // namespace diruzu
