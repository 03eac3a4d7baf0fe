// The setup frame as the peer receives it, for each kind of model, with and
// without a thinking level, with a fresh and an expired resumption handle:
// its members, the declarations against the fixture, "behavior", and the
// console lines of the connect.
#include "LiveClientHarness.h"

#include "voice/GeminiLiveSetupMessage.h"

#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace diruzu {
namespace {

using json::Json;
using testing::LiveClientHarness;

Json declarationsFixture()
{
    QFile file(qEnvironmentVariable("DIRUZU_SOURCE_DIR")
               + QStringLiteral("/tests/fixtures/voice/function-declarations.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return Json::parse(file.readAll().toStdString());
}

enum class ModelKind { defaultModel, live, extendedThinking };
enum class HandleAge { fresh, expired };

struct SetupCase {
    ModelKind model;
    bool hasLevel;
    HandleAge handle;
};

void PrintTo(const SetupCase& c, std::ostream* out)
{
    *out << (c.model == ModelKind::defaultModel ? "default"
                 : c.model == ModelKind::live   ? "live"
                                                : "extended")
         << (c.hasLevel ? "_level" : "_noLevel") << (c.handle == HandleAge::fresh ? "_freshHandle" : "_oldHandle");
}

QString modelName(ModelKind kind)
{
    switch (kind) {
    case ModelKind::defaultModel: return QString::fromLatin1(kDefaultGeminiLiveModel);
    case ModelKind::live: return QStringLiteral("models/gemini-3.8-live-x");
    case ModelKind::extendedThinking: return QStringLiteral("models/Gemini-3.8-Live-Extended-Thinking");
    }
    return {};
}

class GoldenSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(GoldenSetup, frameAndLines)
{
    const SetupCase& c = GetParam();
    LiveClientHarness harness;
    const QString model = modelName(c.model);
    const GeminiLiveSetupProfile profile{c.hasLevel ? std::optional<QString>(QStringLiteral("high")) : std::nullopt,
                                         QStringLiteral("MEDIA_RESOLUTION_HIGH")};
    {
        // 1800 s is the first age at which a handle is no longer offered.
        const int ageSeconds = c.handle == HandleAge::fresh ? 1799 : 1800;
        GeminiLiveClient::StateLock lock(harness.client.stateLock());
        harness.client.setSessionResumptionHandle(lock, QStringLiteral("handle-7"),
                                                  harness.clock.wallNow().addSecs(-ageSeconds));
    }
    auto task = harness.connect(QString::fromLatin1(testing::kTestKey), model, profile);
    testing::runTask(task);
    ASSERT_EQ(harness.receivedTexts(0).size(), 1);
    const Json frame = Json::parse(harness.receivedTexts(0)[0].toStdString());

    ASSERT_TRUE(frame.is_object());
    ASSERT_EQ(frame.size(), 1U);
    const Json& setup = frame.at("setup");
    std::vector<std::string> members;
    for (const auto& [key, value] : setup.items()) {
        members.push_back(key);
    }
    EXPECT_EQ(
        members,
        (std::vector<std::string>{"contextWindowCompression", "generationConfig", "inputAudioTranscription", "model",
                                  "outputAudioTranscription", "sessionResumption", "systemInstruction", "tools"}));
    EXPECT_EQ(setup["model"], model.toStdString());
    EXPECT_EQ(setup["sessionResumption"],
              c.handle == HandleAge::fresh ? R"({"handle":"handle-7"})"_json : Json::object());
    Json generationConfig = R"({"responseModalities":["AUDIO"],
        "speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Kore"}}},
        "mediaResolution":"MEDIA_RESOLUTION_HIGH"})"_json;
    if (c.hasLevel) {
        generationConfig["thinkingConfig"] = R"({"thinkingLevel":"high"})"_json;
    }
    EXPECT_EQ(setup["generationConfig"], generationConfig);
    EXPECT_EQ(setup["systemInstruction"], R"({"parts":[{"text":"Be brief."}]})"_json);
    EXPECT_EQ(setup["inputAudioTranscription"], Json::object());
    EXPECT_EQ(setup["outputAudioTranscription"], Json::object());
    const Json& compression = setup["contextWindowCompression"];
    EXPECT_EQ(compression, R"({"triggerTokens":104857,"slidingWindow":{"targetTokens":52428}})"_json);
    EXPECT_TRUE(compression["triggerTokens"].is_number_integer());
    EXPECT_TRUE(compression["slidingWindow"]["targetTokens"].is_number_integer());

    ASSERT_TRUE(setup["tools"].is_array());
    ASSERT_EQ(setup["tools"].size(), 1U);
    Json declarations = setup["tools"][0].at("functionDeclarations");
    ASSERT_EQ(declarations.size(), 4U);
    const bool isBlocking = c.model == ModelKind::live;
    for (Json& declaration : declarations) {
        EXPECT_EQ(declaration.contains("behavior"), isBlocking) << declaration["name"];
        if (isBlocking) {
            EXPECT_EQ(declaration["behavior"], "BLOCKING");
        }
        declaration.erase("behavior");
    }
    EXPECT_EQ(declarations, declarationsFixture());

    QStringList expectedLines{"[GeminiLive] WebSocket opened"};
    if (c.handle == HandleAge::fresh) {
        expectedLines.append("[GeminiLive] Resuming previous session");
    }
    expectedLines.append(QStringLiteral("[GeminiLive] setup profile: thinking=%1 media=MEDIA_RESOLUTION_HIGH")
                             .arg(c.hasLevel ? "high" : "default"));
    expectedLines.append(QStringLiteral("[GeminiLive] model: ") + model);
    expectedLines.append("[GeminiLive] Setup complete");
    EXPECT_EQ(harness.console.lines(), expectedLines);
}

std::vector<SetupCase> allSetupCases()
{
    std::vector<SetupCase> cases;
    for (ModelKind model : {ModelKind::defaultModel, ModelKind::live, ModelKind::extendedThinking}) {
        for (bool hasLevel : {true, false}) {
            for (HandleAge handle : {HandleAge::fresh, HandleAge::expired}) {
                cases.push_back({model, hasLevel, handle});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, GoldenSetup, ::testing::ValuesIn(allSetupCases()),
                         [](const auto& param) { return ::testing::PrintToString(param.param); });

TEST(GeminiLiveSetupMessage, blockingBehaviourFollowsTheModelNameInAnyCase)
{
    const std::pair<const char*, bool> cases[] = {
        {"models/gemini-3.8-live-x", true},
        {"models/GEMINI-3.8-LIVE", true},
        {"gemini-3.8-live-extended-thinking-002", false},
        {"models/gemini-3.1-flash-live-preview", false},
        {"models/gemini-3.8-liv", false},
    };
    for (const auto& [model, isBlocking] : cases) {
        SCOPED_TRACE(model);
        EXPECT_EQ(GeminiLiveSetupMessage::usesBlockingBehavior(QString::fromLatin1(model)), isBlocking);
    }
}

}  // namespace
}  // namespace diruzu
