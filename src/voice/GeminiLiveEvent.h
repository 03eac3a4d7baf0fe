#pragma once

// What the Gemini Live client tells its one listener, the voice session. Each
// event is delivered on the main thread, after the frame handler that raised
// it has returned.

#include "core/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace diruzu {

struct GeminiLiveEvent {
    enum class Kind {
        audioChunk,  // `audio`: 16-bit PCM speech
        inputTranscript,  // `text`: a piece of the user's speech
        outputTranscript,  // `text`: a piece of the model's speech
        interactionStatus,  // `text`
        malformedFunctionCall,  // `text`: the reason
        toolCall,  // `callId`, `name`, `arguments`
        toolCallCancellation,  // `ids`
        goAway,  // `timeLeftSeconds`
        unexpectedDisconnect,  // `error`
        setupComplete,
        modelProgress,
        turnComplete,
        interrupted,
    };

    Kind kind = Kind::setupComplete;
    QByteArray audio;
    QString text;
    QString callId;
    QString name;
    json::Json arguments = json::Json::object();
    QStringList ids;
    std::optional<double> timeLeftSeconds;
    std::exception_ptr error;
    // `unexpectedDisconnect`: the server's close frame refused the request
    // itself (`GeminiLiveClient::closeRefusesRequest`).
    bool didCloseRefuseRequest = false;
    // `unexpectedDisconnect`: the socket ended before its setup was
    // acknowledged, which fails the `connect` waiting on it.
    bool wasDuringSetup = false;

    static GeminiLiveEvent simple(Kind kind);
    static GeminiLiveEvent audioChunk(QByteArray audio);
    static GeminiLiveEvent withText(Kind kind, QString text);
    static GeminiLiveEvent toolCall(QString callId, QString name, json::Json arguments);
    static GeminiLiveEvent toolCallCancellation(QStringList ids);
    static GeminiLiveEvent goAway(std::optional<double> timeLeftSeconds);
    static GeminiLiveEvent unexpectedDisconnect(std::exception_ptr error);
};

// The case name ("toolCall"), for logs and test output.
const char* kindName(GeminiLiveEvent::Kind kind);

}  // namespace diruzu
