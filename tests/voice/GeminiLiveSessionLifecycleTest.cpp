// Starting and stopping the voice session against the loopback peer on the
// manual clock: which models and setup profiles are tried in which order,
// what is remembered of refusals, a resumption handle the server no longer
// takes, starts that overlap or are stopped while connecting, the key, and
// the context sentence.
#include "LiveSessionHarness.h"

#include "FileTestSupport.h"
#include "eventlog/PipelineLogStore.h"
#include "platform/linux/LibsecretSecretStore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using namespace diruzu::testing;
using Action = GeminiLivePeer::Action;
using Script = GeminiLivePeer::Script;

const QString kDefaultModel = QString::fromLatin1(kDefaultGeminiLiveModel);
const QString kCustomModel = QStringLiteral("models/gemini-custom-live");

Script refusedSetup()
{
    return {false,
            GeminiLivePeer::SetupReply::never,
            {Action::close(1007, QStringLiteral("Request contains an invalid argument."))}};
}

// The service's answer to a resumption handle it no longer knows.
Script sessionNotFoundSetup()
{
    return {false,
            GeminiLivePeer::SetupReply::never,
            {Action::close(1008, QStringLiteral("BidiGenerateContent session not found"))}};
}

Script droppedSetup()
{
    return {false, GeminiLivePeer::SetupReply::never, {Action::drop()}};
}

Script heldSetup()
{
    return {false, GeminiLivePeer::SetupReply::held, {}};
}

// "model thinking=<level> media=<resolution> [handle]" of each setup the
// peer received, in order.
QStringList setupsTried(const LiveSessionHarness& harness)
{
    QStringList setups;
    for (int index = 0; index < harness.peer.connectionCount(); ++index) {
        const json::Json setup = harness.setupMessage(index).value("setup", json::Json::object());
        const json::Json config = setup.value("generationConfig", json::Json::object());
        QString line =
            QString::fromStdString(setup.value("model", std::string())) + QStringLiteral(" thinking=")
            + QString::fromStdString(
                config.value("thinkingConfig", json::Json::object()).value("thinkingLevel", std::string("default")))
            + QStringLiteral(" media=") + QString::fromStdString(config.value("mediaResolution", std::string()));
        if (setup.value("sessionResumption", json::Json::object()).contains("handle")) {
            line += QStringLiteral(" handle");
        }
        setups.append(line);
    }
    return setups;
}

QString setup(const QString& model, const QString& thinking, const QString& media, bool handle = false)
{
    return model + QStringLiteral(" thinking=") + thinking + QStringLiteral(" media=MEDIA_RESOLUTION_") + media
        + (handle ? QStringLiteral(" handle") : QString());
}

// The error a failed start ended with.
std::exception_ptr startFailure(LiveSessionHarness& harness, bool typed = false)
{
    auto task = harness.session->start(typed);
    EXPECT_TRUE(advanceUntilDone(harness.clock, task, std::chrono::milliseconds(100), std::chrono::seconds(60)));
    return task.exception();
}

std::optional<std::pair<QString, int>> errorDomainAndCode(const std::exception_ptr& error)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const GenericError& generic) {
        return std::pair{generic.domain(), generic.code()};
    } catch (...) {
    }
    return std::nullopt;
}

bool isCancellation(const std::exception_ptr& error)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
    }
    return false;
}

void giveClientAHandle(LiveSessionHarness& harness)
{
    GeminiLiveClient& client = harness.session->geminiClient();
    GeminiLiveClient::StateLock lock(client.stateLock());
    client.setSessionResumptionHandle(lock, QStringLiteral("handle-7"), harness.clock.wallNow());
}

// MARK: - Models and profiles

struct ModelSettingCase {
    std::string name;
    std::optional<QString> setting;
    QStringList expectedModels;
};

void PrintTo(const ModelSettingCase& c, std::ostream* out)
{
    *out << c.name;
}

class ModelCandidates : public ::testing::TestWithParam<ModelSettingCase> {};

TEST_P(ModelCandidates, everySetupRefusedTriesTheModelsInOrderAndRemembersNothing)
{
    LiveSessionHarness harness;
    if (GetParam().setting) {
        harness.settings.setValue(QStringLiteral("geminiLiveModel"), *GetParam().setting);
    }
    harness.peer.setDefaultScript(refusedSetup());

    const auto failure = startFailure(harness);
    EXPECT_EQ(errorDomainAndCode(failure), (std::pair{QStringLiteral("GeminiLive"), -4}));
    EXPECT_FALSE(harness.session->isActive());

    QStringList models;
    for (const QString& tried : setupsTried(harness)) {
        const QString model = tried.section(QLatin1Char(' '), 0, 0);
        if (models.isEmpty() || models.last() != model) {
            models.append(model);
        }
    }
    // Three whole calls; each walks the models in the same order, because a
    // model that refused while no later one accepted is not skipped.
    QStringList expected;
    for (int call = 0; call < 3; ++call) {
        for (const QString& model : GetParam().expectedModels) {
            if (expected.isEmpty() || expected.last() != model) {
                expected.append(model);
            }
        }
    }
    EXPECT_EQ(models, expected);
    EXPECT_TRUE(harness.session->modelIDsRefusedSinceLaunch().isEmpty());
    EXPECT_TRUE(harness.session->didBaselineSetupFailOnLastConnect());
    for (const QString& model : GetParam().expectedModels) {
        EXPECT_FALSE(harness.settings.value(QStringLiteral("geminiRefusedSetupProfiles.") + model).has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, ModelCandidates,
                         ::testing::Values(ModelSettingCase{"absent", std::nullopt, {kDefaultModel}},
                                           ModelSettingCase{"withoutPrefix",
                                                            QStringLiteral(" gemini-custom-live "),
                                                            {kCustomModel, kDefaultModel}},
                                           ModelSettingCase{"theDefault", kDefaultModel, {kDefaultModel}}),
                         CaseName());

TEST(SessionLifecycle, bothModelsRefusedLeaveTheCustomModelFirstAndTheLastModelAtItsBaseline)
{
    LiveSessionHarness harness;
    harness.settings.setValue(QStringLiteral("geminiLiveModel"), kCustomModel);
    harness.peer.setDefaultScript(refusedSetup());
    const auto failure = startFailure(harness);
    ASSERT_TRUE(failure);

    const QStringList setups = setupsTried(harness);
    ASSERT_GE(setups.size(), 10);
    // The second call begins with the custom model's first profile again,
    // then goes to the default model's baseline directly.
    EXPECT_EQ(setups.at(8), setup(kCustomModel, QStringLiteral("high"), QStringLiteral("HIGH")));
    EXPECT_TRUE(setups.contains(setup(kDefaultModel, QStringLiteral("default"), QStringLiteral("MEDIUM"))));
    const auto refusals = harness.events.named(QStringLiteral("model_refused"), QStringLiteral("voice_session"));
    ASSERT_FALSE(refusals.empty());
    EXPECT_EQ(refusals.front().metadata.value(QStringLiteral("model")), kCustomModel);
}

TEST(SessionLifecycle, customModelRefusingItsBaselineFallsToTheDefaultAndIsSkippedAfterwards)
{
    LiveSessionHarness harness;
    harness.settings.setValue(QStringLiteral("geminiLiveModel"), kCustomModel);
    for (int refusal = 0; refusal < 4; ++refusal) {
        harness.peer.addScript(refusedSetup());
    }
    ASSERT_TRUE(harness.start());

    const QStringList expected{
        setup(kCustomModel, QStringLiteral("high"), QStringLiteral("HIGH")),
        setup(kCustomModel, QStringLiteral("high"), QStringLiteral("MEDIUM")),
        setup(kCustomModel, QStringLiteral("default"), QStringLiteral("HIGH")),
        setup(kCustomModel, QStringLiteral("default"), QStringLiteral("MEDIUM")),
        setup(kDefaultModel, QStringLiteral("high"), QStringLiteral("HIGH")),
    };
    EXPECT_EQ(setupsTried(harness), expected);
    EXPECT_EQ(harness.session->activeModelID(), kDefaultModel);
    EXPECT_EQ(harness.session->modelIDsRefusedSinceLaunch(), QSet<QString>{kCustomModel});
    EXPECT_EQ(harness.session->connectionGeneration(), 1);
    EXPECT_EQ(harness.events.names(QStringLiteral("voice_session")),
              (QStringList{"model_refused/warning", "connected/ok"}));
    EXPECT_EQ(harness.linesContaining(QStringLiteral("refused every setup")),
              QStringList{QStringLiteral("[GeminiLiveSession] ") + kCustomModel
                          + QStringLiteral(" refused every setup — falling back to the next model")});
    // The custom model refused as a whole; none of its profiles is stored.
    EXPECT_FALSE(harness.settings.value(QStringLiteral("geminiRefusedSetupProfiles.") + kCustomModel).has_value());

    harness.session->stop();
    ASSERT_TRUE(harness.start());
    EXPECT_EQ(setupsTried(harness).last(), setup(kDefaultModel, QStringLiteral("high"), QStringLiteral("HIGH")));
    EXPECT_EQ(harness.peer.connectionCount(), 6);
}

TEST(SessionLifecycle, aRefusedFirstProfileIsRememberedAndSkippedNextTime)
{
    LiveSessionHarness harness;
    harness.peer.addScript(refusedSetup());
    ASSERT_TRUE(harness.start());

    const QString refused = QStringLiteral("thinking=high media=MEDIA_RESOLUTION_HIGH");
    EXPECT_EQ(harness.settings.value(QStringLiteral("geminiRefusedSetupProfiles.") + kDefaultModel),
              PropertyValue(PropertyList{refused}));
    EXPECT_EQ(harness.linesContaining(QStringLiteral("remembered")),
              QStringList{QStringLiteral("[GeminiLiveSession] remembered refused setup profile(s) for ") + kDefaultModel
                          + QStringLiteral(": [\"") + refused + QStringLiteral("\"]")});
    EXPECT_EQ(harness.session->activeSetupProfile().description(),
              QStringLiteral("thinking=high media=MEDIA_RESOLUTION_MEDIUM"));
    const auto connected = harness.events.named(QStringLiteral("connected"), QStringLiteral("voice_session"));
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected.front().metadata.value(QStringLiteral("setup_profile")),
              QStringLiteral("thinking=high media=MEDIA_RESOLUTION_MEDIUM"));

    harness.session->stop();
    ASSERT_TRUE(harness.start());
    EXPECT_EQ(setupsTried(harness).last(), setup(kDefaultModel, QStringLiteral("high"), QStringLiteral("MEDIUM")));
}

// A passing failure during setup (the service going away or failing inside,
// a model not found, the user's location refused, a drop) used to be stored
// as a refusal of the first profile: every later launch started at a lower
// quality and never tried it again.
struct SetupEndCase {
    std::string name;
    Action end;
    bool storesRefusal;
};

void PrintTo(const SetupEndCase& c, std::ostream* out)
{
    *out << c.name;
}

class SetupEnd : public ::testing::TestWithParam<SetupEndCase> {};

TEST_P(SetupEnd, storesARefusalOnlyForACloseThatRefusesTheRequest)
{
    LiveSessionHarness harness;
    harness.peer.addScript({false, GeminiLivePeer::SetupReply::never, {GetParam().end}});
    auto task = harness.session->start(false);
    ASSERT_TRUE(advanceUntilDone(harness.clock, task, std::chrono::milliseconds(100), std::chrono::seconds(60)));
    task.result();
    ASSERT_TRUE(harness.session->isActive());

    const QString first = setup(kDefaultModel, QStringLiteral("high"), QStringLiteral("HIGH"));
    const QString key = QStringLiteral("geminiRefusedSetupProfiles.") + kDefaultModel;
    if (GetParam().storesRefusal) {
        // The next profile in the same call.
        EXPECT_EQ(setupsTried(harness),
                  (QStringList{first, setup(kDefaultModel, QStringLiteral("high"), QStringLiteral("MEDIUM"))}));
        EXPECT_EQ(harness.settings.value(key),
                  PropertyValue(PropertyList{QStringLiteral("thinking=high media=MEDIA_RESOLUTION_HIGH")}));
    } else {
        // The whole call again, with the same profile.
        EXPECT_EQ(setupsTried(harness), (QStringList{first, first}));
        EXPECT_FALSE(harness.settings.value(key).has_value());
        EXPECT_EQ(harness.linesContaining(QStringLiteral("[Retry:GeminiLive.connect] attempt")).size(), 1);
    }
    EXPECT_TRUE(harness.session->modelIDsRefusedSinceLaunch().isEmpty());
    // The close fails the setup it ended, whose lines say what comes next;
    // no line claims a reconnection that never starts.
    EXPECT_TRUE(harness.linesContaining(QStringLiteral("attempting reconnect")).isEmpty())
        << harness.linesContaining(QStringLiteral("[GeminiLiveSession]")).join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Closes, SetupEnd,
    ::testing::Values(
        SetupEndCase{"invalidArgument", Action::close(1007, QStringLiteral("Request contains an invalid argument.")),
                     true},
        SetupEndCase{"location", Action::close(1007, QStringLiteral("User location is not supported for the API use.")),
                     false},
        SetupEndCase{"notFound",
                     Action::close(1008,
                                   QStringLiteral("models/gemini-3.1-flash-live-preview is not found for API "
                                                  "version v1beta")),
                     false},
        SetupEndCase{"goingAway", Action::close(1001, QString()), false},
        SetupEndCase{"internalError", Action::close(1011, QStringLiteral("Internal error encountered.")), false},
        SetupEndCase{"tcpDrop", Action::drop(), false}),
    CaseName());

TEST(SessionLifecycle, everyProfileStoredAsRefusedStartsWithTheBaseline)
{
    LiveSessionHarness harness;
    PropertyList all;
    for (const auto& profile :
         GeminiLiveSetupProfile::candidates(QStringLiteral("high"), QStringLiteral("MEDIA_RESOLUTION_HIGH"))) {
        all.emplace_back(profile.description());
    }
    harness.settings.setValue(QStringLiteral("geminiRefusedSetupProfiles.") + kDefaultModel, PropertyValue(all));
    ASSERT_TRUE(harness.start());
    EXPECT_EQ(setupsTried(harness),
              QStringList{setup(kDefaultModel, QStringLiteral("default"), QStringLiteral("MEDIUM"))});
}

TEST(SessionLifecycle, aLostSetupTriesNoOtherProfileAndTheWholeCallIsRetried)
{
    LiveSessionHarness harness;
    harness.peer.setDefaultScript(droppedSetup());
    const auto failure = startFailure(harness);
    EXPECT_EQ(errorDomainAndCode(failure), (std::pair{QStringLiteral("GeminiLive"), -5}));
    const QString first = setup(kDefaultModel, QStringLiteral("high"), QStringLiteral("HIGH"));
    EXPECT_EQ(setupsTried(harness), (QStringList{first, first, first}));
    EXPECT_EQ(harness.linesContaining(QStringLiteral("[Retry:GeminiLive.connect] attempt")).size(), 2);
    EXPECT_FALSE(harness.settings.value(QStringLiteral("geminiRefusedSetupProfiles.") + kDefaultModel).has_value());
    EXPECT_FALSE(harness.session->isActive());
    EXPECT_EQ(harness.linesContaining(QStringLiteral("Session stopped")).size(), 1);
}

TEST(SessionLifecycle, aSecondStartWhileActiveChangesNothing)
{
    LiveSessionHarness harness;
    ASSERT_TRUE(harness.start());
    const int epoch = harness.session->sessionEpoch();
    ASSERT_TRUE(harness.start());
    EXPECT_EQ(harness.session->sessionEpoch(), epoch);
    EXPECT_EQ(harness.peer.connectionCount(), 1);
    EXPECT_EQ(harness.linesContaining(QStringLiteral("Already active")),
              QStringList{QStringLiteral("[GeminiLiveSession] Already active — ignoring start()")});
}

TEST(SessionLifecycle, aStartWhileAnotherConnectsWaitsForItAndFindsTheSessionActive)
{
    LiveSessionHarness harness;
    harness.peer.addScript(heldSetup());
    auto first = harness.session->start(false);
    ASSERT_TRUE(harness.waitForMessages(0, 0));
    auto second = harness.session->start(false);
    pumpEvents();
    EXPECT_FALSE(second.isDone());

    harness.peer.perform(0, {Action::setupComplete()});
    ASSERT_TRUE(harness.finish(first));
    ASSERT_TRUE(harness.finish(second));
    first.result();
    second.result();
    EXPECT_TRUE(harness.session->isActive());
    EXPECT_EQ(harness.peer.connectionCount(), 1);
    EXPECT_EQ(harness.session->sessionEpoch(), 1);
    EXPECT_EQ(harness.session->connectionGeneration(), 1);
    EXPECT_EQ(harness.linesContaining(QStringLiteral("Already active")).size(), 1);
}

TEST(SessionLifecycle, aStopDuringTheRetryPauseEndsTheStartWithoutAnotherConnection)
{
    LiveSessionHarness harness;
    harness.peer.setDefaultScript(droppedSetup());
    auto task = harness.session->start(false);
    ASSERT_TRUE(pumpUntil([&] { return harness.linesContaining(QStringLiteral("[Retry:")).size() == 1; }));
    harness.session->stop();
    harness.advance(std::chrono::seconds(2));
    ASSERT_TRUE(harness.finish(task));
    EXPECT_TRUE(isCancellation(task.exception()));
    EXPECT_EQ(harness.peer.connectionCount(), 1);
    EXPECT_FALSE(harness.session->isActive());
}

TEST(SessionLifecycle, aStopWhileTheSetupWaitsEndsTheStartAndNeverGoesActive)
{
    LiveSessionHarness harness;
    harness.peer.addScript(heldSetup());
    giveClientAHandle(harness);
    auto task = harness.session->start(false);
    ASSERT_TRUE(harness.waitForMessages(0, 0));
    harness.session->stop();
    ASSERT_TRUE(harness.finish(task));
    EXPECT_TRUE(isCancellation(task.exception()));
    EXPECT_FALSE(harness.session->isActive());
    EXPECT_EQ(harness.peer.connectionCount(), 1);
    // Not a refusal: the handle is kept and nothing is remembered.
    EXPECT_TRUE(harness.session->geminiClient().hasFreshResumptionHandle());
    EXPECT_FALSE(harness.settings.value(QStringLiteral("geminiRefusedSetupProfiles.") + kDefaultModel).has_value());
}

// MARK: - A resumption handle the server refuses

struct HandleCase {
    std::string name;
    std::vector<Script> scripts;
    bool connects = false;
    QStringList expectedSetups;
    bool keepsHandle = false;
};

void PrintTo(const HandleCase& c, std::ostream* out)
{
    *out << c.name;
}

class ResumptionHandleRefusal : public ::testing::TestWithParam<HandleCase> {};

TEST_P(ResumptionHandleRefusal, isRetriedOnceWithoutTheHandle)
{
    LiveSessionHarness harness;
    for (const Script& script : GetParam().scripts) {
        harness.peer.addScript(script);
    }
    giveClientAHandle(harness);
    auto task = harness.session->start(false);
    ASSERT_TRUE(advanceUntilDone(harness.clock, task, std::chrono::milliseconds(100), std::chrono::seconds(60)));
    EXPECT_EQ(task.isFailed(), !GetParam().connects);
    EXPECT_EQ(harness.session->isActive(), GetParam().connects);
    const QStringList setups = setupsTried(harness);
    ASSERT_GE(setups.size(), GetParam().expectedSetups.size());
    EXPECT_EQ(setups.mid(0, GetParam().expectedSetups.size()), GetParam().expectedSetups);
    EXPECT_EQ(harness.session->geminiClient().hasFreshResumptionHandle(), GetParam().keepsHandle);
}

const QString kFirst = setup(kDefaultModel, QStringLiteral("high"), QStringLiteral("HIGH"));
const QString kFirstWithHandle = setup(kDefaultModel, QStringLiteral("high"), QStringLiteral("HIGH"), true);
const QString kSecond = setup(kDefaultModel, QStringLiteral("high"), QStringLiteral("MEDIUM"));

INSTANTIATE_TEST_SUITE_P(
    Setups, ResumptionHandleRefusal,
    ::testing::Values(
        // Without the handle the same profile is accepted: nothing is refused.
        HandleCase{"acceptedWithoutIt", {refusedSetup()}, true, {kFirstWithHandle, kFirst}, false},
        // The retry's own close is the refusal: the next profile follows.
        HandleCase{
            "refusedWithoutItToo", {refusedSetup(), refusedSetup()}, true, {kFirstWithHandle, kFirst, kSecond}, false},
        // The service no longer knows the handle (1008), or goes away during
        // the resuming setup: whatever the close, the handle goes at once.
        HandleCase{"sessionNotFound", {sessionNotFoundSetup()}, true, {kFirstWithHandle, kFirst}, false},
        HandleCase{"goingAway",
                   {Script{false, GeminiLivePeer::SetupReply::never, {Action::close(1001, QString())}}},
                   true,
                   {kFirstWithHandle, kFirst},
                   false},
        // A passing close of the retry itself is the call's failure: the
        // whole call is tried again, still without the handle.
        HandleCase{"sessionNotFoundThenPassingClose",
                   {sessionNotFoundSetup(), sessionNotFoundSetup()},
                   true,
                   {kFirstWithHandle, kFirst, kFirst},
                   false},
        // A TCP drop is no refusal: the whole call is retried, handle and all.
        HandleCase{"droppedKeepsIt", {droppedSetup()}, true, {kFirstWithHandle, kFirstWithHandle}, true}),
    CaseName());

// MARK: - Key

TEST(SessionKey, aMissingKeyStopsTheSessionWithNothingSent)
{
    LiveSessionHarness harness;
    harness.keychain.deleteItem(QString::fromLatin1(KeychainStore::kGeminiAccount));
    const auto failure = startFailure(harness);
    EXPECT_EQ(errorDomainAndCode(failure), (std::pair{QStringLiteral("GeminiLiveSession"), -9}));
    EXPECT_EQ(harness.peer.connectionCount(), 0);
    // Raised by the start and by the stop that ended it.
    EXPECT_EQ(harness.session->sessionEpoch(), 2);
}

TEST(SessionKey, theSecretServiceKeyConnectsAndAppearsInNoLineAndNoDayFile)
{
    LibsecretSecretStore secrets;
    if (secrets.servicesWithAccount(QStringLiteral("diruzu-probe")).isFailed()) {
        GTEST_SKIP() << "no Secret Service here; run under ./scripts/with-test-session";
    }
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    const QString key = QStringLiteral("AIzaSy") + QUuid::createUuid().toString(QUuid::Id128).left(28);

    ManualClock logClock;
    InMemorySettingsStore logSettings;
    PipelineLogStore::Environment logEnvironment;
    logEnvironment.clock = &logClock;
    logEnvironment.settings = &logSettings;
    logEnvironment.logDirectoryPath = logs.path();
    PipelineLogStore store(logEnvironment);

    LiveSessionHarness::Options options;
    options.secrets = &secrets;
    options.recorder = &store;
    LiveSessionHarness harness(options);
    harness.keychain.deleteItem(QString::fromLatin1(KeychainStore::kGeminiAccount));
    EXPECT_EQ(errorDomainAndCode(startFailure(harness)), (std::pair{QStringLiteral("GeminiLiveSession"), -9}));

    ASSERT_TRUE(harness.keychain.save(key, QString::fromLatin1(KeychainStore::kGeminiAccount)));
    // The peer closes the first connection during setup, so the key's URL
    // passes through the error paths too.
    harness.peer.addScript(droppedSetup());
    auto task = harness.session->start(false);
    ASSERT_TRUE(advanceUntilDone(harness.clock, task, std::chrono::milliseconds(100), std::chrono::seconds(10)));
    task.result();
    ASSERT_TRUE(harness.session->isActive());
    EXPECT_EQ(harness.peer.connection(1).query, QStringLiteral("key=") + key);
    harness.session->stop();
    harness.keychain.deleteItem(QString::fromLatin1(KeychainStore::kGeminiAccount));

    store.waitForPendingWrites();
    EXPECT_TRUE(harness.linesContaining(key).isEmpty());
    EXPECT_FALSE(store.events().isEmpty());
    const QStringList files = QDir(logs.path()).entryList({QStringLiteral("*.jsonl")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        EXPECT_FALSE(readFileBytes(logs.filePath(file)).contains(key.toUtf8())) << file.toStdString();
    }
}

// MARK: - Microphone at start

TEST(SessionLifecycle, aSpokenStartNeedsTheMicrophoneATypedOneGoesOnWithout)
{
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed" : "spoken");
        LiveSessionHarness harness;
        harness.microphoneFormat = AudioStreamFormat{0, 0, AudioSampleFormat::float32, false};
        const auto failure = startFailure(harness, typed);
        EXPECT_EQ(harness.session->isActive(), typed);
        EXPECT_EQ(harness.session->isMicrophoneCaptureRunning(), false);
        if (typed) {
            EXPECT_FALSE(failure);
            EXPECT_EQ(
                harness.linesContaining(QStringLiteral("continuing, this request is typed")),
                QStringList{QStringLiteral("[GeminiLiveSession] microphone unavailable (Mic input format invalid "
                                           "— sample rate 0.0, channels 0) — continuing, this request is typed")});
        } else {
            EXPECT_EQ(errorDomainAndCode(failure), (std::pair{QStringLiteral("GeminiLiveSession"), -20}));
        }
    }
}

// MARK: - Stop and the context sentence

TEST(SessionLifecycle, stopOnASessionThatNeverStartedOnlyRaisesTheEpoch)
{
    LiveSessionHarness harness;
    harness.session->stop();
    EXPECT_EQ(harness.session->sessionEpoch(), 1);
    EXPECT_EQ(harness.session->connectionGeneration(), 0);
    EXPECT_FALSE(harness.session->isActive());
    EXPECT_FALSE(harness.session->isUserTurnInProgress());
    EXPECT_EQ(harness.session->activeModelID(), kDefaultModel);
    EXPECT_EQ(harness.linesContaining(QStringLiteral("Session stopped")).size(), 1);
}

struct ContextCase {
    std::string name;
    QTimeZone timeZone;
    QString fullName;
    QString expected;
};

void PrintTo(const ContextCase& c, std::ostream* out)
{
    *out << c.name;
}

class ContextSentence : public ::testing::TestWithParam<ContextCase> {};

TEST_P(ContextSentence, namesTheDateTheZoneTheLocaleAndTheUser)
{
    LiveSessionHarness harness;
    harness.timeZone = GetParam().timeZone;
    harness.fullUserName = GetParam().fullName;
    harness.localeIdentifier = QStringLiteral("en_GB");
    EXPECT_EQ(harness.session->sessionContextSentence(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ContextSentence,
    ::testing::Values(
        ContextCase{"behindGmt", QTimeZone(-(5 * 3600 + 30 * 60)), QStringLiteral("  "),
                    QStringLiteral("Right now it is Friday, 15 January 2027, 02:30 in the user's time zone (UTC-05:30, "
                                   "UTC-05:30). The user's locale is en_GB.")},
        ContextCase{
            "aheadOfGmtWithAName", QTimeZone("Asia/Kolkata"), QStringLiteral(" Ada Lovelace\n"),
            QStringLiteral("Right now it is Friday, 15 January 2027, 13:30 in the user's time zone (Asia/Kolkata, "
                           "UTC+05:30). The user's locale is en_GB. The user's name on this Mac is Ada Lovelace.")}),
    CaseName());

TEST(SessionLifecycle, everySetupCarriesThePromptAndTheContextSentence)
{
    LiveSessionHarness harness;
    ASSERT_TRUE(harness.start());
    const json::Json setupMessage = harness.setupMessage(0);
    const std::string instruction = setupMessage["setup"]["systemInstruction"]["parts"][0]["text"];
    EXPECT_EQ(QString::fromStdString(instruction),
              QStringLiteral("You are Diruzu.\n\n") + harness.session->sessionContextSentence());
    EXPECT_EQ(setupMessage["setup"]["generationConfig"]["speechConfig"].dump().find("Kore") != std::string::npos, true);
}

}  // namespace
}  // namespace diruzu
