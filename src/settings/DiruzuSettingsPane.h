#pragma once

// The settings window's five panes, in tab order, and the pane the window
// opens on: the raw value stored under "settingsSelectedPane", General for
// anything else.

#include <QString>

#include <array>
#include <optional>

namespace diruzu {

class SettingsStore;

enum class DiruzuSettingsPane { general, actions, privacy, permissions, advanced };

inline constexpr std::array<DiruzuSettingsPane, 5> kAllSettingsPanes = {
    DiruzuSettingsPane::general, DiruzuSettingsPane::actions, DiruzuSettingsPane::privacy,
    DiruzuSettingsPane::permissions, DiruzuSettingsPane::advanced};

inline const QString kSettingsSelectedPaneKey = QStringLiteral("settingsSelectedPane");

QString settingsPaneRawValue(DiruzuSettingsPane pane);
std::optional<DiruzuSettingsPane> settingsPaneFromRawValue(const QString& rawValue);
QString settingsPaneTitle(DiruzuSettingsPane pane);
// The tab's symbol name.
QString settingsPaneSymbol(DiruzuSettingsPane pane);

DiruzuSettingsPane storedSettingsPane(const SettingsStore& settings);
void storeSettingsPane(SettingsStore& settings, DiruzuSettingsPane pane);

}  // namespace diruzu
