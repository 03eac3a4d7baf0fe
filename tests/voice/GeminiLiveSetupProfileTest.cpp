// Setup profiles, their fallback order, model candidates and silence
// allowances.
#include "voice/GeminiLiveSetupProfile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace diruzu {
namespace {

using Profile = GeminiLiveSetupProfile;

const QString kHigh = QStringLiteral("MEDIA_RESOLUTION_HIGH");
const QString kMedium = QStringLiteral("MEDIA_RESOLUTION_MEDIUM");

QStringList descriptions(const std::vector<Profile>& profiles)
{
    QStringList texts;
    for (const Profile& profile : profiles) {
        texts.append(profile.description());
    }
    return texts;
}

struct CandidatesCase {
    const char* name;
    std::optional<QString> level;
    QString media;
    QStringList expected;
};

TEST(GeminiLiveSetupProfile, candidatesInFallbackOrderWithoutRepeats)
{
    const CandidatesCase cases[] = {
        {"capitalisedLevelWithSpaces",
         QStringLiteral("  High\n"),
         kHigh,
         {"thinking=high media=MEDIA_RESOLUTION_HIGH", "thinking=high media=MEDIA_RESOLUTION_MEDIUM",
          "thinking=default media=MEDIA_RESOLUTION_HIGH", "thinking=default media=MEDIA_RESOLUTION_MEDIUM"}},
        {"levelOutsideTheSet",
         QStringLiteral("extreme"),
         kHigh,
         {"thinking=default media=MEDIA_RESOLUTION_HIGH", "thinking=default media=MEDIA_RESOLUTION_MEDIUM"}},
        {"noLevelMediumMedia", std::nullopt, kMedium, {"thinking=default media=MEDIA_RESOLUTION_MEDIUM"}},
        {"levelWithMediumMedia",
         QStringLiteral("minimal"),
         kMedium,
         {"thinking=minimal media=MEDIA_RESOLUTION_MEDIUM", "thinking=default media=MEDIA_RESOLUTION_MEDIUM"}},
        {"mediaUsedAsGiven",
         std::nullopt,
         QStringLiteral("anything"),
         {"thinking=default media=anything", "thinking=default media=MEDIA_RESOLUTION_MEDIUM"}},
        {"emptyLevel",
         QStringLiteral(""),
         kHigh,
         {"thinking=default media=MEDIA_RESOLUTION_HIGH", "thinking=default media=MEDIA_RESOLUTION_MEDIUM"}},
    };
    for (const CandidatesCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(descriptions(Profile::candidates(c.level, c.media)), c.expected);
    }
}

TEST(GeminiLiveSetupProfile, firstUnrefusedFallsBackToTheBaseline)
{
    const auto candidates = Profile::candidates(QStringLiteral("low"), kHigh);
    const QSet<QString> none;
    EXPECT_EQ(Profile::firstUnrefused(candidates, none), (Profile{QStringLiteral("low"), kHigh}));
    EXPECT_EQ(Profile::firstUnrefused(candidates, {QStringLiteral("thinking=low media=MEDIA_RESOLUTION_HIGH")}),
              (Profile{QStringLiteral("low"), kMedium}));
    QSet<QString> all;
    for (const Profile& profile : candidates) {
        all.insert(profile.description());
    }
    // The baseline is refused too, and still the answer.
    EXPECT_TRUE(all.contains(Profile::baseline().description()));
    EXPECT_EQ(Profile::firstUnrefused(candidates, all), Profile::baseline());
    EXPECT_EQ(Profile::firstUnrefused({}, none), Profile::baseline());
}

TEST(GeminiLiveSetupProfile, descriptionsAndGenerationConfigFields)
{
    EXPECT_EQ(Profile::baseline().description(), QStringLiteral("thinking=default media=MEDIA_RESOLUTION_MEDIUM"));
    const Profile low{QStringLiteral("low"), kHigh};
    EXPECT_EQ(low.description(), QStringLiteral("thinking=low media=MEDIA_RESOLUTION_HIGH"));
    EXPECT_EQ(nlohmann::json::parse(low.generationConfigFields().dump()),
              R"({"mediaResolution":"MEDIA_RESOLUTION_HIGH","thinkingConfig":{"thinkingLevel":"low"}})"_json);
    EXPECT_EQ(nlohmann::json::parse(Profile::baseline().generationConfigFields().dump()),
              R"({"mediaResolution":"MEDIA_RESOLUTION_MEDIUM"})"_json);
    // An absent level differs from any text, the empty one included.
    EXPECT_NE(Profile::baseline(), (Profile{QString(), kMedium}));
}

TEST(GeminiLiveSetupProfile, levelSets)
{
    EXPECT_EQ(Profile::allowedThinkingLevels(),
              (QSet<QString>{QStringLiteral("minimal"), QStringLiteral("low"), QStringLiteral("medium"),
                             QStringLiteral("high")}));
    EXPECT_EQ(extendedThinkingLevels(),
              (QSet<QString>{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")}));
}

TEST(GeminiModelCandidates, settingThenTheDefaultModel)
{
    const QString defaultModel = QString::fromLatin1(kDefaultGeminiLiveModel);
    const std::pair<std::optional<QString>, QStringList> cases[] = {
        {std::nullopt, {defaultModel}},
        {QStringLiteral(" \n"), {defaultModel}},
        {QStringLiteral("gemini-3.1-flash-live-preview"), {defaultModel}},
        {QStringLiteral("  models/gemini-3.8-live-x \t"), {QStringLiteral("models/gemini-3.8-live-x"), defaultModel}},
        {QStringLiteral("custom"), {QStringLiteral("models/custom"), defaultModel}},
    };
    for (const auto& [setting, expected] : cases) {
        SCOPED_TRACE(setting.value_or(QStringLiteral("<absent>")).toStdString());
        EXPECT_EQ(geminiModelCandidates(setting), expected);
    }
}

TEST(ModelSilenceAllowance, secondsPerLevelComparedExactly)
{
    const std::pair<std::optional<QString>, double> cases[] = {
        {std::nullopt, 15},
        {QStringLiteral("low"), 20},
        {QStringLiteral("medium"), 30},
        {QStringLiteral("high"), 45},
        {QStringLiteral("High"), 15},
        {QStringLiteral("minimal"), 15},
        {QStringLiteral(" high"), 15},
    };
    for (const auto& [level, seconds] : cases) {
        SCOPED_TRACE(level.value_or(QStringLiteral("<absent>")).toStdString());
        EXPECT_EQ(modelSilenceAllowanceSeconds(level), seconds);
    }
}

}  // namespace
}  // namespace diruzu
