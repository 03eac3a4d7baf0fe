// The settings, logs and About windows out of process: the real executable
// on the everyday desktop, both keys in the test keyring, and a scripted user
// who finishes setup in the panel, opens the settings with the panel's gear,
// switches "Allow desktop control" off, closes the window and brings it back
// with Command-comma, opens the logs from the panel and filters them, opens
// About and closes it with Escape. The user finds the buttons by their text
// on the screen (or by their place in a window) and keeps snapshots of the
// screen, which are read back here with Tesseract, with the window list they
// were taken with.

#include "ApplicationProcess.h"
#include "eventlog/KeychainStore.h"
#include "platform/linux/FileSettingsStore.h"
#include "platform/linux/LibsecretSecretStore.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"

#include <nlohmann/json.hpp>

#include <csignal>

namespace diruzu {
namespace {

using testing::ApplicationProcessTest;
using testing::RunningApp;

// The default desktop's display is 1512 points wide; the status item sits
// left of the 320 points kept for the system's own items.
const nlohmann::json kStatusItem = {1512 - 332, 12};
// The panel's footer buttons, 26 points wide from 12 points in, 2 apart, the
// middle of the row 29 points above the panel's bottom edge.
nlohmann::json panelButton(int index)
{
    return {{"window", "Diruzu"}, {"at", {12 + 13 + 28 * index, -29}}};
}
// A titled window's close button.
nlohmann::json closeButton(const char* title)
{
    return {{"window", title}, {"at", {20, 14}}};
}

nlohmann::json windowsUserEvents()
{
    using nlohmann::json;
    const auto at = [](double seconds, const char* kind, json what) {
        return json{{"at", seconds}, {kind, std::move(what)}};
    };
    return json::array({
        // Setup, as a new user finishes it: both keys are stored already.
        at(1.0, "click", "Continue"),
        at(2.5, "click", "Continue"),
        at(4.0, "click", "Start Using Diruzu"),
        // The gear of the panel opens the settings.
        at(6.0, "click", kStatusItem),
        at(7.0, "click", panelButton(0)),
        at(7.5, "waitFor", "Diruzu Settings"),
        at(8.0, "snapshot", "settings"),
        at(8.5, "click", "Actions"),
        at(9.5, "click", "Allow desktop control"),
        at(10.5, "snapshot", "desktop-control-off"),
        // Closed with its close button, back with Command-comma.
        at(11.0, "click", closeButton("Diruzu Settings")),
        at(12.0, "snapshot", "settings-closed"),
        at(12.5, "press", "cmd+,"),
        at(13.5, "snapshot", "settings-again"),
        // The logs from the panel, narrowed by the filter.
        at(14.0, "click", kStatusItem),
        at(15.0, "click", panelButton(1)),
        at(15.5, "waitFor", "Diruzu Logs"),
        at(16.0, "snapshot", "logs"),
        // The filter field, whose placeholder is too faint to read, at the
        // left of the window's toolbar.
        at(16.5, "click", {{"window", "Diruzu Logs"}, {"at", {100, 44}}}),
        at(17.0, "type", "open_logs"),
        // The pointer goes aside to read, as a person's hand does: the hint
        // Diruzu shows beside it would cover the lines read back.
        at(17.5, "move", {1450, 940}),
        at(18.0, "snapshot", "logs-filtered"),
        at(18.5, "click", closeButton("Diruzu Logs")),
        // About from the panel, closed with Escape.
        at(19.5, "click", kStatusItem),
        at(20.5, "click", panelButton(2)),
        at(21.0, "waitFor", "About Diruzu"),
        at(21.5, "snapshot", "about"),
        at(22.0, "press", "escape"),
        at(23.0, "snapshot", "about-closed"),
    });
}

class SettingsWindowsProcessTest : public ApplicationProcessTest {
protected:
    void SetUp() override
    {
        ApplicationProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (secrets.servicesWithAccount("diruzu-probe").isFailed()) {
            GTEST_SKIP() << "no Secret Service here; run under ./scripts/with-test-session";
        }
        // Both keys stored and the screen-content probe remembered: the
        // panel's setup asks only for its three confirmations.
        keychain = std::make_unique<KeychainStore>(secrets, bundleIdentifier);
        ASSERT_TRUE(keychain->save(QStringLiteral("test-gemini-key"), KeychainStore::kGeminiAccount));
        ASSERT_TRUE(keychain->save(QStringLiteral("test-jev-key"), KeychainStore::kJevAccount));
        FileSettingsStore settings(root.filePath("config/diruzu-settings"), bundleIdentifier);
        settings.setValue(QStringLiteral("hasScreenContentPermission"), PropertyValue(true));

        nlohmann::json scenario = nlohmann::json::parse(
            testing::readFileBytes(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/resources/desktops/default.json"))
                .toStdString());
        scenario["user"] = {{"events", windowsUserEvents()}};
        ASSERT_TRUE(testing::writeFileBytes(root.filePath("windows-desktop.json"),
                                            QByteArray::fromStdString(scenario.dump(2))));
        desktopArguments[1] = root.filePath("windows-desktop.json");
    }
    void TearDown() override
    {
        if (keychain) {
            keychain->deleteItem(KeychainStore::kGeminiAccount);
            keychain->deleteItem(KeychainStore::kJevAccount);
        }
    }

    // The titles of Diruzu's windows in a snapshot's window list.
    QStringList diruzuWindows(const char* snapshot) const
    {
        const QByteArray bytes = testing::readFileBytes(root.filePath(QString::fromLatin1(snapshot) + ".json"));
        const nlohmann::json list = nlohmann::json::parse(bytes.toStdString(), nullptr, false);
        QStringList titles;
        if (!list.is_array()) {
            ADD_FAILURE() << "no window list for " << snapshot;
            return titles;
        }
        for (const nlohmann::json& window : list) {
            if (window.value("owner", "") == "Diruzu") {
                titles.append(QString::fromStdString(window.value("title", "")));
            }
        }
        return titles;
    }
    // What Tesseract reads on a snapshot, squeezed: lower case, no blanks.
    QString readSnapshot(const char* snapshot)
    {
        const QImage image(root.filePath(QString::fromLatin1(snapshot) + ".png"));
        if (image.isNull()) {
            ADD_FAILURE() << "no picture for " << snapshot;
            return {};
        }
        TextRecognitionRequest request;
        request.usesLanguageCorrection = false;
        QString read;
        for (const RecognizedTextObservation& line : recognizer.recognizeText(image, request)) {
            if (!line.topCandidates.empty()) {
                read += line.topCandidates.front().string;
            }
        }
        return read.toLower().remove(QLatin1Char(' '));
    }

    LibsecretSecretStore secrets;
    std::unique_ptr<KeychainStore> keychain;
    TesseractTextRecognizer recognizer;
};

// The scripted user reads the whole display for every text it looks for;
// under the sanitizers each read takes many times longer (about 190 s for the
// walk on an idle machine), so the walk gets most of the app cases' longer
// limit there.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kWalkThroughTheWindows = std::chrono::seconds(840);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr auto kWalkThroughTheWindows = std::chrono::seconds(840);
#else
constexpr auto kWalkThroughTheWindows = std::chrono::seconds(100);
#endif
#else
constexpr auto kWalkThroughTheWindows = std::chrono::seconds(100);
#endif

TEST_F(SettingsWindowsProcessTest, TheUserReachesTheSettingsLogsAndAboutWindowsWithClicksAndKeys)
{
    RunningApp app(executable, environment, desktopArguments);
    ASSERT_TRUE(app.pumpUntilLine(QStringLiteral("snapshot \"about-closed\""), kWalkThroughTheWindows))
        << app.output().toStdString() << app.errorOutput().toStdString();
    // Every text the user looked for showed.
    EXPECT_FALSE(app.output().contains(QStringLiteral("not on the screen"))) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("could not write"))) << app.output().toStdString();
    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    ASSERT_TRUE(endedThroughShutdown(app)) << app.output().toStdString();

    // The gear opened the settings window: listed, and drawn with its title.
    EXPECT_TRUE(diruzuWindows("settings").contains(QStringLiteral("Diruzu Settings")));
    EXPECT_TRUE(readSnapshot("settings").contains(QStringLiteral("diruzusettings")));
    // The switch the user clicked shows, and the defaults file changed.
    EXPECT_TRUE(readSnapshot("desktop-control-off").contains(QStringLiteral("allowdesktopcontrol")));
    FileSettingsStore settings(root.filePath("config/diruzu-settings"), bundleIdentifier);
    EXPECT_EQ(settings.value(QStringLiteral("isRazovaActionDriverEnabled")), PropertyValue(false));
    // Closed by its close button, back with Command-comma.
    EXPECT_FALSE(diruzuWindows("settings-closed").contains(QStringLiteral("Diruzu Settings")));
    EXPECT_TRUE(diruzuWindows("settings-again").contains(QStringLiteral("Diruzu Settings")));

    // The logs window shows this run's events; the filter narrows them.
    EXPECT_TRUE(diruzuWindows("logs").contains(QStringLiteral("Diruzu Logs")));
    const QString logs = readSnapshot("logs");
    EXPECT_TRUE(logs.contains(QStringLiteral("app.launch"))) << logs.toStdString();
    const QString filtered = readSnapshot("logs-filtered");
    EXPECT_TRUE(filtered.contains(QStringLiteral("openeddiruzulogswindow"))) << filtered.toStdString();
    EXPECT_FALSE(filtered.contains(QStringLiteral("harness.listener"))) << filtered.toStdString();

    // About shows the credits; Escape hid it.
    EXPECT_TRUE(diruzuWindows("about").contains(QStringLiteral("About Diruzu")));
    EXPECT_TRUE(readSnapshot("about").contains(QStringLiteral("jev"))) << readSnapshot("about").toStdString();
    EXPECT_FALSE(diruzuWindows("about-closed").contains(QStringLiteral("About Diruzu")));
}

}  // namespace
}  // namespace diruzu
