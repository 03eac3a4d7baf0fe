// The key-entry model on an in-memory secret store, the panel's key card,
// the JEV provider picker with the key view that follows it, and the
// permission requests with their privacy panes, against the real
// coordinator on a small virtual desktop.
#include "companion/CompanionManager.h"
#include "eventlog/KeychainStore.h"
#include "platform/Pasteboard.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "ui/AppearancePalette.h"
#include "ui/JevExplanation.h"
#include "ui/JevProviderPicker.h"
#include "ui/PanelGroup.h"
#include "ui/PermissionRequests.h"
#include "ui/ProviderKeyCard.h"

#include "TaskTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;

const QByteArray kKeyCardDesktop = R"({
  "displays": [{"id": 1, "frame": [0, 0, 1280, 800], "scale": 1, "name": "Built-in Display"}],
  "apps": [
    {"pid": 100, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "policy": "accessory", "self": true},
    {"pid": 200, "name": "Notes", "bundleId": "com.apple.Notes", "frontmost": true}
  ]
})";

const QString kKeyCardService = QStringLiteral("ai.corvane.diruzu");

class ProviderKeyCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto loaded = vd::loadDesktopScenarioText(kKeyCardDesktop, QStringLiteral("key-card"), clock);
        ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
        mac = std::move(loaded.desktop);
        CompanionManager::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.keychain = &keychain;
        environment.desktop = mac->services();
        coordinator = std::make_unique<CompanionManager>(environment);
    }

    std::optional<QByteArray> stored(const QString& account)
    {
        for (const auto& item : secrets.items()) {
            if (item.account == account) {
                return item.secret;
            }
        }
        return std::nullopt;
    }

    ProviderKeyEntry& makeEntry(const ProviderKeyIdentity& identity)
    {
        entry = std::make_unique<ProviderKeyEntry>(keychain, identity, [this] { ++keyChanges; });
        entry->refreshSavedState();
        return *entry;
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac;
    InMemorySettingsStore settings;
    InMemorySecretStore secrets;
    KeychainStore keychain{secrets, kKeyCardService};
    std::unique_ptr<CompanionManager> coordinator;
    std::unique_ptr<ProviderKeyEntry> entry;
    int keyChanges = 0;
};

TEST_F(ProviderKeyCardTest, IdentitiesNameTheirAccountsTitlesAndSummaries)
{
    const struct {
        ProviderKeyIdentity identity;
        const char* keyName;
        const char* keyTitle;
        const char* summaryStart;
    } cases[] = {
        {geminiKeyIdentity(), "geminiAPIKey", "Gemini API key", "Your voice, typed requests and optional"},
        {jevKeyIdentity(JevProvider::typeSafe), "jevAPIKey", "TypeSafe API key",
         "Your task and detected screen labels go to TypeSafe."},
        {jevKeyIdentity(JevProvider::openRouter), "openRouterAPIKey", "OpenRouter API key",
         "Your task and detected screen labels go to OpenRouter, which routes them to TypeSafe."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.identity.keyName, QString::fromLatin1(c.keyName));
        EXPECT_EQ(c.identity.keyTitle, QString::fromLatin1(c.keyTitle));
        EXPECT_TRUE(c.identity.privacySummary.startsWith(QString::fromUtf8(c.summaryStart)))
            << c.identity.privacySummary.toStdString();
    }
    EXPECT_EQ(jevKeyViewIdentity(JevProvider::openRouter), QStringLiteral("jev-key-openRouter"));
}

TEST_F(ProviderKeyCardTest, SavingTrimsEmptiesTheFieldAndReportsOnlyOnSuccess)
{
    const struct {
        const char* typed;
        bool storeAvailable;
        const char* storedAfter;  // null: nothing stored
        std::optional<QString> status;
        const char* inputAfter;
        int keyChanges;
    } cases[] = {
        {"  AIza-key\n", true, "AIza-key", providerkeytext::saved, "", 1},
        {"\tkey with inner blank \r\n", true, "key with inner blank", providerkeytext::saved, "", 1},
        // Blanks: nothing happens at all, the status line included.
        {" \n\t ", true, nullptr, std::nullopt, " \n\t ", 0},
        // A failed write keeps what was typed for another try.
        {"AIza-key", false, nullptr, providerkeytext::saveFailed, "AIza-key", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        secrets.setUnavailable(false);
        keychain.deleteItem(QStringLiteral("geminiAPIKey"));
        keyChanges = 0;
        ProviderKeyEntry& model = makeEntry(geminiKeyIdentity());
        model.setKeyInput(QString::fromUtf8(c.typed));
        EXPECT_EQ(model.canSave(), c.status.has_value());
        secrets.setUnavailable(!c.storeAvailable);
        model.saveKey();
        secrets.setUnavailable(false);
        const auto storedKey = stored(QStringLiteral("geminiAPIKey"));
        if (c.storedAfter) {
            ASSERT_TRUE(storedKey);
            EXPECT_EQ(*storedKey, QByteArray(c.storedAfter));
        } else {
            EXPECT_FALSE(storedKey);
        }
        EXPECT_EQ(model.statusMessage(), c.status);
        EXPECT_EQ(model.keyInput(), QString::fromUtf8(c.inputAfter));
        EXPECT_EQ(model.hasSavedKey(), c.storedAfter != nullptr);
        EXPECT_EQ(keyChanges, c.keyChanges);
    }
}

TEST_F(ProviderKeyCardTest, RemovingReportsRemovedOrTheFailureAndKeepsTheKeyShownOnFailure)
{
    ProviderKeyEntry& model = makeEntry(jevKeyIdentity(JevProvider::typeSafe));
    // Nothing stored: Remove is disabled, yet the store finds nothing to
    // remove and that counts as removed.
    EXPECT_FALSE(model.canRemove());
    model.removeKey();
    EXPECT_EQ(model.statusMessage(), providerkeytext::removed);
    EXPECT_EQ(keyChanges, 1);

    model.setKeyInput(QStringLiteral("jev-1"));
    model.saveKey();
    EXPECT_EQ(model.placeholder(), providerkeytext::placeholderWithSavedKey);
    secrets.setWritesFail(true);
    model.removeKey();
    EXPECT_EQ(model.statusMessage(), providerkeytext::removeFailed);
    EXPECT_TRUE(model.hasSavedKey());
    EXPECT_EQ(keyChanges, 2);
    secrets.setWritesFail(false);
    model.removeKey();
    EXPECT_EQ(model.statusMessage(), providerkeytext::removed);
    EXPECT_FALSE(model.hasSavedKey());
    EXPECT_EQ(model.placeholder(), providerkeytext::placeholderWithoutKey);
    EXPECT_FALSE(stored(QStringLiteral("jevAPIKey")));
}

TEST_F(ProviderKeyCardTest, TheCardSavesThroughItsControlsAndRefreshesTheCoordinator)
{
    ProviderKeyCard card(keychain, geminiKeyIdentity(), [this] { coordinator->refreshKeyState(); });
    card.show();
    testing::pumpEvents();
    KeyEntryControls& controls = card.controls();
    EXPECT_EQ(controls.savedMark().text(), providerkeytext::notSet);
    EXPECT_EQ(controls.field().placeholderText(), providerkeytext::placeholderWithoutKey);
    EXPECT_EQ(controls.field().echoMode(), QLineEdit::Password);
    EXPECT_EQ(card.noteLabel().text(),
              geminiKeyIdentity().privacySummary + QStringLiteral(" Stored in your Mac’s Keychain."));
    EXPECT_FALSE(controls.saveButton().isEnabled());
    EXPECT_FALSE(controls.removeButton().isEnabled());

    controls.field().setFocus();
    controls.field().insert(QStringLiteral(" secret-key "));
    emit controls.field().textEdited(controls.field().text());
    testing::pumpEvents();
    EXPECT_TRUE(controls.saveButton().isEnabled());
    emit controls.field().returnPressed();
    testing::pumpEvents();
    EXPECT_TRUE(coordinator->hasGeminiKey());
    EXPECT_EQ(controls.field().text(), QString());
    EXPECT_EQ(controls.statusLabel().text(), providerkeytext::saved);
    EXPECT_EQ(controls.savedMark().text(), QStringLiteral("Saved"));
    EXPECT_EQ(controls.field().placeholderText(), providerkeytext::placeholderWithSavedKey);

    // A key removed elsewhere shows as not set when the card is shown next.
    keychain.deleteItem(QStringLiteral("geminiAPIKey"));
    card.hide();
    card.show();
    testing::pumpEvents();
    EXPECT_EQ(controls.savedMark().text(), providerkeytext::notSet);
}

// A key copied in another app pastes into the masked field (Command-V,
// Control in Qt) from the desktop's pasteboard and saves; the masked field
// never gives the key back: Command-C and Command-X leave the pasteboard
// and the field as they were.
TEST_F(ProviderKeyCardTest, TheMaskedFieldPastesFromTheDesktopsPasteboardAndNeverCopies)
{
    Pasteboard& pasteboard = *mac->services().pasteboard;
    ProviderKeyCard card(
        keychain, geminiKeyIdentity(), [this] { coordinator->refreshKeyState(); }, &pasteboard);
    card.show();
    testing::pumpEvents();
    QLineEdit& field = card.controls().field();
    const auto press = [&field](Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::ControlModifier);
        QApplication::sendEvent(&field, &event);
        testing::pumpEvents();
    };
    mac->control().userCopies(QStringLiteral(" AIza-copied-elsewhere "));
    press(Qt::Key_V);
    EXPECT_EQ(card.entry().keyInput(), QStringLiteral(" AIza-copied-elsewhere "));
    EXPECT_TRUE(card.controls().saveButton().isEnabled());

    mac->control().userCopies(QStringLiteral("other"));
    const std::int64_t changes = pasteboard.changeCount();
    field.selectAll();
    press(Qt::Key_C);
    press(Qt::Key_X);
    EXPECT_EQ(pasteboard.changeCount(), changes);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("other"));
    EXPECT_EQ(field.text(), QStringLiteral(" AIza-copied-elsewhere "));

    emit field.returnPressed();
    testing::pumpEvents();
    EXPECT_EQ(stored(QStringLiteral("geminiAPIKey")), QByteArray("AIza-copied-elsewhere"));
    EXPECT_TRUE(coordinator->hasGeminiKey());
}

TEST_F(ProviderKeyCardTest, TheCardIsDrawnInThePanelsPointsAndColours)
{
    const QPalette before = QApplication::palette();
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(static_cast<int>(appearance));
        QApplication::setPalette(appearancePalette(appearance));
        keychain.deleteItem(QStringLiteral("jevAPIKey"));
        ProviderKeyCard card(keychain, jevKeyIdentity(JevProvider::typeSafe), [] {});
        // As wide as the panel's content.
        card.setFixedWidth(320 - 2 * 16);
        card.show();
        testing::pumpEvents();
        KeyEntryControls& controls = card.controls();
        // One point per logical pixel, as the rest of the panel.
        EXPECT_EQ(card.titleLabel().font().pixelSize(), 13);
        EXPECT_EQ(controls.field().font().pixelSize(), 13);
        EXPECT_EQ(controls.statusLabel().font().pixelSize(), 11);
        EXPECT_EQ(card.noteLabel().font().pixelSize(), 11);
        EXPECT_EQ(controls.savedMark().palette().color(QPalette::WindowText),
                  PanelPalette::secondaryText().resolved(appearance));
        EXPECT_EQ(card.noteLabel().palette().color(QPalette::WindowText),
                  PanelPalette::secondaryText().resolved(appearance));
        EXPECT_FALSE(controls.savedSymbol().isVisibleTo(&card));

        card.entry().setKeyInput(QStringLiteral("key"));
        card.entry().saveKey();
        testing::pumpEvents();
        // "Saved" with its check mark, both in the product's green.
        EXPECT_EQ(controls.savedMark().text(), QStringLiteral("Saved"));
        EXPECT_TRUE(controls.savedSymbol().isVisibleTo(&card));
        EXPECT_EQ(controls.savedSymbol().systemImage(), QStringLiteral("checkmark.circle.fill"));
        EXPECT_EQ(controls.savedSymbol().color(), PanelPalette::accentGreen());
        EXPECT_EQ(controls.savedMark().palette().color(QPalette::WindowText),
                  PanelPalette::accentGreen().resolved(appearance));
        EXPECT_EQ(controls.statusLabel().palette().color(QPalette::WindowText),
                  PanelPalette::secondaryText().resolved(appearance));
        // The longer placeholder fits its field.
        const QLineEdit& field = controls.field();
        ASSERT_EQ(field.placeholderText(), providerkeytext::placeholderWithSavedKey);
        EXPECT_LE(field.fontMetrics().horizontalAdvance(field.placeholderText()), field.contentsRect().width() - 4);
    }
    QApplication::setPalette(before);
}

TEST_F(ProviderKeyCardTest, SwitchingProviderDiscardsTypedTextAndTheKeyFlagFollows)
{
    keychain.save(QStringLiteral("or-key"), QStringLiteral("openRouterAPIKey"));
    coordinator->refreshKeyState();
    EXPECT_FALSE(coordinator->hasJevKey());

    JevProviderPicker picker(*coordinator, QStringLiteral("Provider"), false);
    JevKeyViewSlot slot(*coordinator, [this](JevProvider provider) -> QWidget* {
        return new ProviderKeyCard(keychain, jevKeyIdentity(provider), [this] { coordinator->refreshKeyState(); });
    });
    slot.show();
    testing::pumpEvents();
    EXPECT_FALSE(picker.titleLabel().isVisibleTo(&picker));
    EXPECT_TRUE(picker.segment(JevProvider::typeSafe).isChecked());
    QPointer<ProviderKeyCard> typeSafeCard = qobject_cast<ProviderKeyCard*>(slot.currentView());
    ASSERT_TRUE(typeSafeCard);
    EXPECT_EQ(typeSafeCard->objectName(), QStringLiteral("jev-key-typeSafe"));
    typeSafeCard->entry().setKeyInput(QStringLiteral("typed but not saved"));

    picker.segment(JevProvider::openRouter).click();
    testing::pumpEvents();
    EXPECT_EQ(coordinator->jevProvider(), JevProvider::openRouter);
    EXPECT_TRUE(coordinator->hasJevKey());
    EXPECT_EQ(settings.value(QStringLiteral("jevProvider"))->toString(), QStringLiteral("openRouter"));
    auto* openRouterCard = qobject_cast<ProviderKeyCard*>(slot.currentView());
    ASSERT_TRUE(openRouterCard);
    // The other provider's card went, typed text and all.
    EXPECT_TRUE(typeSafeCard.isNull());
    EXPECT_EQ(openRouterCard->objectName(), QStringLiteral("jev-key-openRouter"));
    EXPECT_EQ(openRouterCard->entry().keyInput(), QString());
    EXPECT_EQ(openRouterCard->titleLabel().text(), QStringLiteral("OpenRouter API key"));
    EXPECT_TRUE(openRouterCard->entry().hasSavedKey());
    EXPECT_TRUE(picker.segment(JevProvider::openRouter).isChecked());

    // Choosing the current provider writes nothing.
    settings.removeValue(QStringLiteral("jevProvider"));
    picker.segment(JevProvider::openRouter).click();
    testing::pumpEvents();
    EXPECT_FALSE(settings.value(QStringLiteral("jevProvider")));
}

TEST_F(ProviderKeyCardTest, PickerIsDisabledWhileATypedTaskRuns)
{
    JevProviderPicker picker(*coordinator, QStringLiteral("JEV provider"), true);
    EXPECT_TRUE(picker.isEnabled());
    coordinator->setRunningTextCommand(true);
    testing::pumpEvents();
    EXPECT_FALSE(picker.isEnabled());
    coordinator->setRunningTextCommand(false);
    testing::pumpEvents();
    EXPECT_TRUE(picker.isEnabled());
}

TEST_F(ProviderKeyCardTest, PermissionRequestsAskOnceThenOpenThePane)
{
    vd::VirtualDesktopControl& control = mac->control();
    const DesktopServices services = mac->services();
    PanelPermissionRequests requests({services.accessibility, services.permissions, &settings, services.workspace});
    control.setAccessibilityTrusted(false);
    control.setScreenRecordingGranted(false);
    requests.requestAccessibilityPermission();
    requests.requestScreenRecordingPermission();
    EXPECT_TRUE(control.openedURLs().empty());
    requests.requestAccessibilityPermission();
    requests.requestScreenRecordingPermission();
    const std::vector<QUrl> expected = {QUrl(kAccessibilityPrivacySettingsAddress),
                                        QUrl(kScreenRecordingPrivacySettingsAddress)};
    EXPECT_EQ(control.openedURLs(), expected);
    EXPECT_EQ(kScreenRecordingPrivacySettingsAddress,
              QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"));

    // Granted: nothing opens; screen recording is remembered as confirmed.
    control.setAccessibilityTrusted(true);
    control.setScreenRecordingGranted(true);
    requests.requestAccessibilityPermission();
    requests.requestScreenRecordingPermission();
    EXPECT_EQ(control.openedURLs().size(), 2u);
    EXPECT_EQ(settings.value(QStringLiteral("hasPreviouslyConfirmedScreenRecordingPermission"))->toBool(), true);
}

TEST_F(ProviderKeyCardTest, JevExplanationIsSmallSecondaryAndCentred)
{
    const AttributedText explanation = jevExplanationAttributedString();
    EXPECT_EQ(explanation.text,
              QStringLiteral("Gemini Live drives your Mac in real time; JEV makes the final call on exactly which "
                             "button or field each action hits."));
    EXPECT_EQ(explanation.alignment, Qt::AlignHCenter);
    EXPECT_EQ(explanation.color, PanelPalette::secondaryText());
    EXPECT_EQ(explanation.font.pointSize(), 11);
}

}  // namespace
}  // namespace diruzu
