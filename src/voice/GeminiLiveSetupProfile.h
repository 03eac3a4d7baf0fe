#pragma once

// What a Gemini Live setup asks of the model besides the model name: a
// thinking level (or the model's own default) and a media resolution. A model
// that does not support a profile closes the socket during setup, so the voice
// session walks an ordered list of fallbacks and remembers refusals by the
// profile's description text.

#include "core/Json.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace diruzu {

inline constexpr const char* kDefaultGeminiLiveModel = "models/gemini-3.1-flash-live-preview";

struct GeminiLiveSetupProfile {
    static constexpr const char* kMediumMediaResolution = "MEDIA_RESOLUTION_MEDIUM";

    std::optional<QString> thinkingLevel;  // lower-case, one of `allowedThinkingLevels`
    QString mediaResolution;

    friend bool operator==(const GeminiLiveSetupProfile&, const GeminiLiveSetupProfile&) = default;

    // No thinking level, medium media resolution: what every model accepts.
    static GeminiLiveSetupProfile baseline();

    // {"minimal", "low", "medium", "high"}.
    static const QSet<QString>& allowedThinkingLevels();

    // "mediaResolution", plus "thinkingConfig": {"thinkingLevel": level} when
    // the profile has a level.
    json::OrderedJson generationConfigFields() const;

    // "thinking=<level or default> media=<resolution>": the text logged and
    // the key under which refusals are remembered.
    QString description() const;

    // One to four distinct profiles in fallback order: (level, media),
    // (level, medium), (none, media), (none, medium). The preferred level is
    // trimmed and lower-cased and kept only when allowed; the media
    // resolution is used as given.
    static std::vector<GeminiLiveSetupProfile> candidates(const std::optional<QString>& preferredThinkingLevel,
                                                          const QString& preferredMediaResolution);

    // The first candidate whose description is not refused; the baseline when
    // every one is (or the list is empty).
    static GeminiLiveSetupProfile firstUnrefused(const std::vector<GeminiLiveSetupProfile>& candidates,
                                                 const QSet<QString>& refusedDescriptions);
};

// {"low", "medium", "high"}: the levels a model with extended thinking takes.
const QSet<QString>& extendedThinkingLevels();

// The models to try for the model setting: the trimmed setting with
// "models/" in front when it lacks it, then the default model; the default
// model alone when the setting is absent, empty or the default itself.
QStringList geminiModelCandidates(const std::optional<QString>& modelSetting);

// How long the voice task loop waits for a model decision at a thinking
// level: 15 s without one, 20 for "low", 30 for "medium", 45 for "high", 15
// for anything else (the level is compared exactly).
double modelSilenceAllowanceSeconds(const std::optional<QString>& thinkingLevel);

}  // namespace diruzu
