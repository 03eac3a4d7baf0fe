#pragma once

// Scenario files: a JSON description of a virtual desktop (displays,
// installed and running apps, windows, element trees and simple reactions).
//
// In a file, display frames are AppKit global points (bottom-left origin,
// y up) as [x, y, width, height]; window frames are global top-left points;
// element frames are relative to their window's top-left corner (elements of
// a browser page: relative to the page's web area).
//
// Moving pixels: an element with "video": true plays for as long as the
// desktop runs; the reaction {"play": {"element": id, "seconds": n}} makes an
// element play for n seconds from the press (a page that keeps changing
// after a click). A playing element shows a new picture every 100 ms on the
// desktop's clock, then its still picture.
//
// Processes: an app's "listeningPorts" ([9222]) are the TCP ports it listens
// on, as the desktop's socket lister lists them (an Electron app's DevTools
// endpoint among them, served on the host's loopback interface).
//
// A file that is not valid JSON, or that has a key of the wrong type, an
// unknown key or a missing required key, is refused with a message naming
// the file and the key path ("apps[1].windows[0].frame") or the line and
// column of the syntax error; nothing of it is applied.

#include "core/Clock.h"
#include "core/Json.h"
#include "platform/virtual/VirtualDesktopTypes.h"
#include "platform/virtual/ScriptedUser.h"
#include "platform/virtual/VirtualMac.h"

#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace diruzu::platform::virtualdesktop {

class VirtualDesktopState;

struct DesktopScenarioLoad {
    // The desktop on success; null with `error` set otherwise.
    std::unique_ptr<VirtualMac> desktop;
    QString error;
    // The scenario's scripted user ("user"; empty without one).
    ScriptedUser user;
};

// `<folder of the running executable>/resources/desktops/default.json`.
QString defaultDesktopScenarioPath();

// Reads and applies the scenario at `path` to a new desktop on `clock`.
// An empty path means `defaultDesktopScenarioPath()`.
DesktopScenarioLoad loadDesktopScenario(const QString& path, Clock& clock);

// Same from text already read; `sourceName` names it in errors.
DesktopScenarioLoad loadDesktopScenarioText(const QByteArray& text, const QString& sourceName, Clock& clock);

// Builders shared with the desktop itself (launching an app from its
// template, opening a window from a reaction, showing a browser page). They
// work on the state with the model's lock held, and throw
// json::JsonDecodeError naming `path` for a malformed value.
namespace scenario {
ProcessId buildRunningApp(VirtualDesktopState& desktop, const json::Json& definition, const std::string& path,
                          std::optional<ProcessId> pid = std::nullopt);
WindowId buildWindow(VirtualDesktopState& desktop, ProcessId pid, const json::Json& definition,
                     const std::string& path);
// Elements under `parent`, their frames relative to `originTopLeft`.
void buildElements(VirtualDesktopState& desktop, ElementKey parent, const json::Json& elements, Point originTopLeft,
                   const std::string& path);
}  // namespace scenario

}  // namespace diruzu::platform::virtualdesktop
