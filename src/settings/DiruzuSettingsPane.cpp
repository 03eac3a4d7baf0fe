#include "settings/DiruzuSettingsPane.h"

#include "platform/SettingsStore.h"

namespace diruzu {

namespace {
struct SettingsPaneFacts {
    DiruzuSettingsPane pane;
    const char* rawValue;
    const char* title;
    const char* symbol;
};

constexpr std::array<SettingsPaneFacts, 5> kSettingsPaneFacts = {{
    {DiruzuSettingsPane::general, "general", "General", "gearshape"},
    {DiruzuSettingsPane::actions, "actions", "Actions", "cursorarrow.click.2"},
    {DiruzuSettingsPane::privacy, "privacy", "Privacy", "hand.raised"},
    {DiruzuSettingsPane::permissions, "permissions", "Permissions", "lock.shield"},
    {DiruzuSettingsPane::advanced, "advanced", "Advanced", "slider.horizontal.3"},
}};

const SettingsPaneFacts& settingsPaneFacts(DiruzuSettingsPane pane)
{
    return kSettingsPaneFacts.at(static_cast<std::size_t>(pane));
}
}  // namespace

QString settingsPaneRawValue(DiruzuSettingsPane pane)
{
    return QString::fromLatin1(settingsPaneFacts(pane).rawValue);
}

std::optional<DiruzuSettingsPane> settingsPaneFromRawValue(const QString& rawValue)
{
    for (const SettingsPaneFacts& facts : kSettingsPaneFacts) {
        if (rawValue == QLatin1String(facts.rawValue)) {
            return facts.pane;
        }
    }
    return std::nullopt;
}

QString settingsPaneTitle(DiruzuSettingsPane pane)
{
    return QString::fromLatin1(settingsPaneFacts(pane).title);
}

QString settingsPaneSymbol(DiruzuSettingsPane pane)
{
    return QString::fromLatin1(settingsPaneFacts(pane).symbol);
}

DiruzuSettingsPane storedSettingsPane(const SettingsStore& settings)
{
    const std::optional<PropertyValue> stored = settings.value(kSettingsSelectedPaneKey);
    const std::optional<QString> rawValue = stored ? stored->toString() : std::nullopt;
    if (!rawValue) {
        return DiruzuSettingsPane::general;
    }
    return settingsPaneFromRawValue(*rawValue).value_or(DiruzuSettingsPane::general);
}

void storeSettingsPane(SettingsStore& settings, DiruzuSettingsPane pane)
{
    settings.setValue(kSettingsSelectedPaneKey, PropertyValue(settingsPaneRawValue(pane)));
}

}  // namespace diruzu
