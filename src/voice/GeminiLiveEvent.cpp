#include "voice/GeminiLiveEvent.h"

namespace diruzu {

GeminiLiveEvent GeminiLiveEvent::simple(Kind kind)
{
    GeminiLiveEvent event;
    event.kind = kind;
    return event;
}

GeminiLiveEvent GeminiLiveEvent::audioChunk(QByteArray audio)
{
    GeminiLiveEvent event = simple(Kind::audioChunk);
    event.audio = std::move(audio);
    return event;
}

GeminiLiveEvent GeminiLiveEvent::withText(Kind kind, QString text)
{
    GeminiLiveEvent event = simple(kind);
    event.text = std::move(text);
    return event;
}

GeminiLiveEvent GeminiLiveEvent::toolCall(QString callId, QString name, json::Json arguments)
{
    GeminiLiveEvent event = simple(Kind::toolCall);
    event.callId = std::move(callId);
    event.name = std::move(name);
    event.arguments = std::move(arguments);
    return event;
}

GeminiLiveEvent GeminiLiveEvent::toolCallCancellation(QStringList ids)
{
    GeminiLiveEvent event = simple(Kind::toolCallCancellation);
    event.ids = std::move(ids);
    return event;
}

GeminiLiveEvent GeminiLiveEvent::goAway(std::optional<double> timeLeftSeconds)
{
    GeminiLiveEvent event = simple(Kind::goAway);
    event.timeLeftSeconds = timeLeftSeconds;
    return event;
}

GeminiLiveEvent GeminiLiveEvent::unexpectedDisconnect(std::exception_ptr error)
{
    GeminiLiveEvent event = simple(Kind::unexpectedDisconnect);
    event.error = std::move(error);
    return event;
}

const char* kindName(GeminiLiveEvent::Kind kind)
{
    using Kind = GeminiLiveEvent::Kind;
    switch (kind) {
    case Kind::audioChunk: return "audioChunk";
    case Kind::inputTranscript: return "inputTranscript";
    case Kind::outputTranscript: return "outputTranscript";
    case Kind::interactionStatus: return "interactionStatus";
    case Kind::malformedFunctionCall: return "malformedFunctionCall";
    case Kind::toolCall: return "toolCall";
    case Kind::toolCallCancellation: return "toolCallCancellation";
    case Kind::goAway: return "goAway";
    case Kind::unexpectedDisconnect: return "unexpectedDisconnect";
    case Kind::setupComplete: return "setupComplete";
    case Kind::modelProgress: return "modelProgress";
    case Kind::turnComplete: return "turnComplete";
    case Kind::interrupted: return "interrupted";
    }
    return "unknown";
}

}  // namespace diruzu
