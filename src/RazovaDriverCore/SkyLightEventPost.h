#pragma once

// The window server's private functions as the driver uses them: posting an
// event to one process (optionally with an authentication message), the
// process that owns a window, focus records, front-process switches, window
// alpha, and the window numbers of a process. Every function may be missing
// at run time; an operation that lacks one reports false or nothing and
// never throws. Nothing is logged.

#include "RazovaDriverCore/DriverEnvironment.h"
#include "platform/WindowServer.h"

#include <optional>
#include <vector>

namespace diruzu {

class SkyLightEventPost {
public:
    // The options value of front-process switches.
    static constexpr std::uint32_t frontProcessOptions = 0x400;

    explicit SkyLightEventPost(const DriverEnvironment& environment) : m_server(environment.windowServer()) {}
    explicit SkyLightEventPost(WindowServer& server) : m_server(server) {}

    // The post group is there.
    bool isAvailable() const;
    // Posts through the private per-process post; with `attachAuthentication`
    // the message made from the event's record (when it has one) is attached
    // first. False, and nothing posted, when the post group is missing.
    bool post(ProcessId pid, SynthesizedEvent& event, bool attachAuthentication) const;

    bool isFocusWithoutRaiseAvailable() const;
    bool frontProcess(ProcessSerialNumber& psn) const;
    // The owner connection of the window, then that connection's process.
    bool processForWindow(WindowId window, ProcessSerialNumber& psn) const;
    bool processForPid(ProcessId pid, ProcessSerialNumber& psn) const;
    bool postEventRecord(const ProcessSerialNumber& psn, const FocusEventRecord& record) const;
    bool setFrontProcess(const ProcessSerialNumber& psn, WindowId window) const;
    std::optional<std::int32_t> mainConnectionID() const;
    bool isWindowLocationAvailable() const;
    // Whether the function existed (it is called when it does).
    bool setWindowLocation(SynthesizedEvent& event, Point windowLocation) const;
    bool setIntegerField(SynthesizedEvent& event, int field, std::int64_t value) const;
    bool setWindowAlpha(WindowId window, double alpha) const;
    // The window numbers of a process, from the public window list.
    std::vector<WindowId> windowNumbers(ProcessId pid) const;

private:
    bool has(WindowServerFunction function) const { return m_server.isAvailable(function); }
    WindowServer& m_server;
};

}  // namespace diruzu
