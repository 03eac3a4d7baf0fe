#include "voice/GeminiLiveSetupProfile.h"

#include "core/Text.h"

#include <algorithm>

namespace diruzu {

GeminiLiveSetupProfile GeminiLiveSetupProfile::baseline()
{
    return {std::nullopt, QString::fromLatin1(kMediumMediaResolution)};
}

const QSet<QString>& GeminiLiveSetupProfile::allowedThinkingLevels()
{
    static const QSet<QString> levels{QStringLiteral("minimal"), QStringLiteral("low"), QStringLiteral("medium"),
                                      QStringLiteral("high")};
    return levels;
}

json::OrderedJson GeminiLiveSetupProfile::generationConfigFields() const
{
    json::OrderedJson fields = json::OrderedJson::object();
    fields["mediaResolution"] = mediaResolution.toStdString();
    if (thinkingLevel) {
        fields["thinkingConfig"] = {{"thinkingLevel", thinkingLevel->toStdString()}};
    }
    return fields;
}

QString GeminiLiveSetupProfile::description() const
{
    return QStringLiteral("thinking=") + thinkingLevel.value_or(QStringLiteral("default")) + QStringLiteral(" media=")
        + mediaResolution;
}

std::vector<GeminiLiveSetupProfile>
GeminiLiveSetupProfile::candidates(const std::optional<QString>& preferredThinkingLevel,
                                   const QString& preferredMediaResolution)
{
    std::optional<QString> level;
    if (preferredThinkingLevel) {
        const QString normalized = text::lowercased(text::trimmingWhitespaceAndNewlines(*preferredThinkingLevel));
        if (allowedThinkingLevels().contains(normalized)) {
            level = normalized;
        }
    }
    const QString medium = QString::fromLatin1(kMediumMediaResolution);
    const GeminiLiveSetupProfile ordered[] = {
        {level, preferredMediaResolution},
        {level, medium},
        {std::nullopt, preferredMediaResolution},
        {std::nullopt, medium},
    };
    std::vector<GeminiLiveSetupProfile> result;
    for (const GeminiLiveSetupProfile& profile : ordered) {
        if (std::find(result.begin(), result.end(), profile) == result.end()) {
            result.push_back(profile);
        }
    }
    return result;
}

GeminiLiveSetupProfile GeminiLiveSetupProfile::firstUnrefused(const std::vector<GeminiLiveSetupProfile>& candidates,
                                                              const QSet<QString>& refusedDescriptions)
{
    for (const GeminiLiveSetupProfile& profile : candidates) {
        if (!refusedDescriptions.contains(profile.description())) {
            return profile;
        }
    }
    return baseline();
}

const QSet<QString>& extendedThinkingLevels()
{
    static const QSet<QString> levels{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};
    return levels;
}

QStringList geminiModelCandidates(const std::optional<QString>& modelSetting)
{
    const QString defaultModel = QString::fromLatin1(kDefaultGeminiLiveModel);
    const QString trimmed = text::trimmingWhitespaceAndNewlines(modelSetting.value_or(QString()));
    if (trimmed.isEmpty()) {
        return {defaultModel};
    }
    const QString prefix = QStringLiteral("models/");
    const QString model = trimmed.startsWith(prefix) ? trimmed : prefix + trimmed;
    if (model == defaultModel) {
        return {defaultModel};
    }
    return {model, defaultModel};
}

double modelSilenceAllowanceSeconds(const std::optional<QString>& thinkingLevel)
{
    if (!thinkingLevel) {
        return 15;
    }
    if (*thinkingLevel == QLatin1String("low")) {
        return 20;
    }
    if (*thinkingLevel == QLatin1String("medium")) {
        return 30;
    }
    if (*thinkingLevel == QLatin1String("high")) {
        return 45;
    }
    return 15;
}

}  // namespace diruzu
