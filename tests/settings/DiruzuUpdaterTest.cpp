// The update wrapper over a fake update component: when it starts, what it
// mirrors, the two user operations, and its answers to the component's user
// driver; with the Updates section of the settings following it.
#include "core/Console.h"
#include "platform/BundleInfo.h"
#include "settings/DiruzuUpdater.h"
#include "settings/UpdatesFormSection.h"

#include "TaskTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

struct FakeUpdateComponentLog {
    std::optional<QString> startError;
    bool automaticChecks = false;
    bool canCheck = false;
    int backgroundChecks = 0;
    int userChecks = 0;
    QStringList calls;
    std::function<void()> canCheckChanged;
    SoftwareUpdateUserDriverDelegate* delegate = nullptr;
};

class FakeUpdateController final : public SoftwareUpdateController {
public:
    explicit FakeUpdateController(FakeUpdateComponentLog& log) : m_log(log) {}
    std::optional<QString> startUpdater() override
    {
        m_log.calls.append(QStringLiteral("start"));
        return m_log.startError;
    }
    bool automaticallyChecksForUpdates() const override { return m_log.automaticChecks; }
    void setAutomaticallyChecksForUpdates(bool enabled) override
    {
        m_log.calls.append(QStringLiteral("automatic=%1").arg(enabled));
        m_log.automaticChecks = enabled;
    }
    bool canCheckForUpdates() const override { return m_log.canCheck; }
    void observeCanCheckForUpdates(std::function<void()> changed) override
    {
        m_log.canCheckChanged = std::move(changed);
        m_log.canCheckChanged();
    }
    void checkForUpdatesInBackground() override { m_log.calls.append(QStringLiteral("background")); }
    void checkForUpdates() override { m_log.calls.append(QStringLiteral("user")); }

private:
    FakeUpdateComponentLog& m_log;
};

class FakeUpdateBackend final : public SoftwareUpdateBackend {
public:
    explicit FakeUpdateBackend(FakeUpdateComponentLog& log) : m_log(log) {}
    std::unique_ptr<SoftwareUpdateController> makeController(SoftwareUpdateUserDriverDelegate& delegate) override
    {
        m_log.delegate = &delegate;
        return std::make_unique<FakeUpdateController>(m_log);
    }

private:
    FakeUpdateComponentLog& m_log;
};

BundleInfo updaterTestBundle(const QString& feed, const QString& signingKey)
{
    return BundleInfo(QString(),
                      PropertyDictionary{{QStringLiteral("SUFeedURL"), feed},
                                         {QStringLiteral("SUPublicEDKey"), signingKey},
                                         {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")}});
}

class DiruzuUpdaterTest : public ::testing::Test {
protected:
    void TearDown() override { DiruzuUpdater::releaseShared(); }

    DiruzuUpdater::Environment environment()
    {
        return {&backend, [this] { log.calls.append(QStringLiteral("activate")); }};
    }

    FakeUpdateComponentLog log;
    FakeUpdateBackend backend{log};
};

TEST_F(DiruzuUpdaterTest, StartsOnlyWithAFeedAndASigningKey)
{
    const struct {
        BundleInfo bundle;
        bool withBackend;
        std::optional<QString> startError;
        const char* line;
        bool configured;
    } cases[] = {
        {updaterTestBundle("", "key"), true, std::nullopt,
         "[Updater] off: this build has no update feed (debug builds never update)", false},
        {updaterTestBundle("https://example.com/feed.xml", ""), true, std::nullopt,
         "[Updater] off: this build has no update feed (debug builds never update)", false},
        {BundleInfo(), true, std::nullopt, "[Updater] off: this build has no update feed (debug builds never update)",
         false},
        {updaterTestBundle("https://example.com/feed.xml", "key"), false, std::nullopt,
         "[Updater] could not start: no software-update package is available on this platform", false},
        {updaterTestBundle("https://example.com/feed.xml", "key"), true, QStringLiteral("The feed is not signed."),
         "[Updater] could not start: The feed is not signed.", false},
        {updaterTestBundle("https://example.com/feed.xml", "key"), true, std::nullopt,
         "[Updater] started; checking https://example.com/feed.xml", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DiruzuUpdater::releaseShared();
        log.startError = c.startError;
        console::Capture console;
        DiruzuUpdater::Environment made = environment();
        if (!c.withBackend) {
            made.backend = nullptr;
        }
        DiruzuUpdater::shared().start(c.bundle, made);
        EXPECT_EQ(console.lines(), QStringList{QString::fromUtf8(c.line)});
        EXPECT_EQ(DiruzuUpdater::shared().isConfigured(), c.configured);
    }
}

TEST_F(DiruzuUpdaterTest, MirrorsTheComponentAndChecksInTheBackgroundOnlyWhenAutomatic)
{
    for (const bool automatic : {false, true}) {
        DiruzuUpdater::releaseShared();
        log.calls.clear();
        log.automaticChecks = automatic;
        log.canCheck = true;
        DiruzuUpdater& updater = DiruzuUpdater::shared();
        updater.start(updaterTestBundle("https://example.com/feed.xml", "key"), environment());
        EXPECT_EQ(updater.automaticallyChecksForUpdates(), automatic);
        EXPECT_EQ(log.calls.contains(QStringLiteral("background")), automatic);
        // The may-check flag arrives a turn later, on the main thread.
        EXPECT_FALSE(updater.canCheckForUpdates());
        testing::pumpEvents();
        EXPECT_TRUE(updater.canCheckForUpdates());
    }
    // A change reported from another thread is stored on the main thread.
    log.canCheck = false;
    QThread* reporter = QThread::create([this] { log.canCheckChanged(); });
    reporter->start();
    reporter->wait();
    delete reporter;
    EXPECT_TRUE(testing::pumpUntil([] { return !DiruzuUpdater::shared().canCheckForUpdates(); }));
}

TEST_F(DiruzuUpdaterTest, UserOperationsDoNothingBeforeAStartAndActivateFirstAfterOne)
{
    DiruzuUpdater& updater = DiruzuUpdater::shared();
    updater.checkForUpdates();
    updater.setAutomaticallyChecksForUpdates(true);
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    EXPECT_TRUE(log.calls.isEmpty());

    updater.start(updaterTestBundle("https://example.com/feed.xml", "key"), environment());
    log.calls.clear();
    updater.checkForUpdates();
    updater.setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(log.calls, QStringList({"activate", "user", "automatic=1"}));
    EXPECT_TRUE(updater.automaticallyChecksForUpdates());
}

TEST_F(DiruzuUpdaterTest, UserDriverAnswersTurnScheduledUpdatesIntoAGentleReminder)
{
    DiruzuUpdater& updater = DiruzuUpdater::shared();
    updater.start(updaterTestBundle("https://example.com/feed.xml", "key"), environment());
    SoftwareUpdateUserDriverDelegate& delegate = *log.delegate;
    EXPECT_TRUE(delegate.supportsGentleScheduledUpdateReminders());
    EXPECT_TRUE(delegate.standardUserDriverShouldHandleShowingScheduledUpdate(true));
    EXPECT_FALSE(delegate.standardUserDriverShouldHandleShowingScheduledUpdate(false));

    log.calls.clear();
    delegate.standardUserDriverWillHandleShowingUpdate(false, QStringLiteral("1.2"));
    EXPECT_EQ(updater.pendingUpdateVersion(), QStringLiteral("1.2"));
    delegate.standardUserDriverWillHandleShowingUpdate(true, QStringLiteral("1.3"));
    EXPECT_EQ(updater.pendingUpdateVersion(), QStringLiteral("1.2"));
    EXPECT_EQ(log.calls, QStringList({"activate"}));
    delegate.standardUserDriverDidReceiveUserAttention();
    EXPECT_EQ(updater.pendingUpdateVersion(), std::nullopt);
    delegate.standardUserDriverWillHandleShowingUpdate(false, QStringLiteral("1.2"));
    delegate.standardUserDriverWillFinishUpdateSession();
    EXPECT_EQ(updater.pendingUpdateVersion(), std::nullopt);
}

TEST_F(DiruzuUpdaterTest, UpdatesSectionShowsTheSwitchAndCheckNowWhileConfigured)
{
    DiruzuUpdater& updater = DiruzuUpdater::shared();
    UpdatesFormSection section(updater, updaterTestBundle("", ""));
    EXPECT_TRUE(section.softwareUpdateRow().isHidden());

    log.canCheck = false;
    updater.start(updaterTestBundle("https://example.com/feed.xml", "key"), environment());
    testing::pumpEvents();
    EXPECT_FALSE(section.softwareUpdateRow().isHidden());
    EXPECT_FALSE(section.automaticCheckToggle().isHidden());
    EXPECT_FALSE(section.checkNowButton().isEnabled());
    EXPECT_EQ(
        section.footerLabel().text(),
        QStringLiteral("Diruzu checks when it opens and once a day. Updates install only when you choose Install."));

    log.canCheck = true;
    log.canCheckChanged();
    testing::pumpEvents();
    EXPECT_TRUE(section.checkNowButton().isEnabled());
    log.calls.clear();
    section.checkNowButton().click();
    section.automaticCheckToggle().click();
    EXPECT_EQ(log.calls, QStringList({"activate", "user", "automatic=1"}));
    testing::pumpEvents();
    EXPECT_TRUE(section.automaticCheckToggle().isChecked());
}

}  // namespace
}  // namespace diruzu
