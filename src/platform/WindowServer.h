#pragma once

// The window server: the public window list (CGWindowListCopyWindowInfo) and
// the private functions the driver reaches through the system's private
// framework. Every private function may be missing at run time; callers ask
// `isAvailable` first and take their fallback. Calling a missing function
// does nothing and returns a failure status (or nothing).
//
// Coordinates: "kCGWindowBounds" and window locations are global top-left
// points (origin at the primary display's top-left corner, y down). Alpha is
// 0…1. Status results are 0 for success, anything else for failure.

#include "core/Geometry.h"
#include "platform/DesktopTypes.h"
#include "platform/PropertyValue.h"
#include "platform/SynthesizedEvent.h"

#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu {

// Window-list options (CGWindowListOption).
namespace windowlist {
constexpr std::uint32_t optionAll = 0;
constexpr std::uint32_t optionOnScreenOnly = 1;
constexpr std::uint32_t optionOnScreenAboveWindow = 2;
constexpr std::uint32_t optionOnScreenBelowWindow = 4;
constexpr std::uint32_t optionIncludingWindow = 8;
constexpr std::uint32_t excludeDesktopElements = 16;

// Image options of CGWindowListCreateImage (CGWindowImageOption).
constexpr std::uint32_t imageBoundsIgnoreFraming = 1;
constexpr std::uint32_t imageShouldBeOpaque = 2;
constexpr std::uint32_t imageOnlyShadows = 4;
constexpr std::uint32_t imageBestResolution = 8;
constexpr std::uint32_t imageNominalResolution = 16;

// Keys of a window-list entry and of its bounds dictionary.
inline const QString kNumber = QStringLiteral("kCGWindowNumber");
inline const QString kOwnerPID = QStringLiteral("kCGWindowOwnerPID");
inline const QString kOwnerName = QStringLiteral("kCGWindowOwnerName");
inline const QString kName = QStringLiteral("kCGWindowName");
inline const QString kBounds = QStringLiteral("kCGWindowBounds");
inline const QString kLayer = QStringLiteral("kCGWindowLayer");
inline const QString kIsOnscreen = QStringLiteral("kCGWindowIsOnscreen");
inline const QString kAlpha = QStringLiteral("kCGWindowAlpha");
inline const QString kMemoryUsage = QStringLiteral("kCGWindowMemoryUsage");
inline const QString kSharingState = QStringLiteral("kCGWindowSharingState");
inline const QString kStoreType = QStringLiteral("kCGWindowStoreType");
inline const QString kBoundsX = QStringLiteral("X");
inline const QString kBoundsY = QStringLiteral("Y");
inline const QString kBoundsWidth = QStringLiteral("Width");
inline const QString kBoundsHeight = QStringLiteral("Height");
}  // namespace windowlist

// One window-list entry: a dictionary whose members may be missing or hold
// an unexpected type.
using WindowListEntry = PropertyDictionary;

// A process serial number: two 32-bit words.
struct ProcessSerialNumber {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    friend bool operator==(const ProcessSerialNumber&, const ProcessSerialNumber&) = default;
};

// The focus record posted with SLPSPostEventRecordTo.
using FocusEventRecord = std::array<std::uint8_t, 248>;

// The private functions, one per symbol; the post group and the Spaces group
// are each present as a whole or not at all.
enum class WindowServerFunction {
    // Post group: SLEventPostToPid, SLEventSetAuthenticationMessage, the
    // authentication-message class and its constructor.
    eventPostGroup,
    getWindowOwner,  // SLSGetWindowOwner
    getConnectionPSN,  // SLSGetConnectionPSN
    getProcessForPID,  // GetProcessForPID
    getFrontProcess,  // _SLPSGetFrontProcess
    postEventRecordTo,  // SLPSPostEventRecordTo
    mainConnectionID,  // CGSMainConnectionID
    setFrontProcessWithOptions,  // SLPSSetFrontProcessWithOptions
    eventSetWindowLocation,  // CGEventSetWindowLocation
    eventSetIntegerValueField,  // SLEventSetIntegerValueField
    setWindowAlpha,  // SLSSetWindowAlpha
    // Spaces group: SLSMainConnectionID, SLSGetActiveSpace, SLSCopySpacesForWindows.
    spacesGroup,
    // CGWindowListCreateImage: public, but gone from newer systems, so it
    // is looked up at run time like the private ones.
    windowListCreateImage,
};

class WindowServer {
public:
    virtual ~WindowServer() = default;

    // CGWindowListCopyWindowInfo(options, relativeToWindow): front to back;
    // absent when the window server gives nothing.
    virtual std::optional<std::vector<WindowListEntry>> copyWindowListInfo(std::uint32_t options,
                                                                           WindowId relativeToWindow) = 0;

    virtual bool isAvailable(WindowServerFunction function) const = 0;

    // --- post group ---
    // The message built from the event's record for `pid` (absent when the
    // event has no record or the group is missing).
    virtual std::optional<EventAuthenticationMessage>
    makeAuthenticationMessage(const SynthesizedEvent& event, ProcessId pid, std::int64_t version) = 0;
    virtual void eventSetAuthenticationMessage(SynthesizedEvent& event, const EventAuthenticationMessage& message) = 0;
    // SLEventPostToPid.
    virtual void eventPostToPid(ProcessId pid, const SynthesizedEvent& event) = 0;

    // --- single functions ---
    virtual std::int32_t mainConnectionID() = 0;
    virtual std::int32_t getWindowOwner(std::int32_t connection, WindowId window, std::int32_t& ownerConnection) = 0;
    virtual std::int32_t getConnectionPSN(std::int32_t connection, ProcessSerialNumber& psn) = 0;
    virtual std::int32_t getProcessForPID(ProcessId pid, ProcessSerialNumber& psn) = 0;
    virtual std::int32_t getFrontProcess(ProcessSerialNumber& psn) = 0;
    virtual std::int32_t postEventRecordTo(const ProcessSerialNumber& psn, const FocusEventRecord& record) = 0;
    virtual std::int32_t setFrontProcessWithOptions(const ProcessSerialNumber& psn, WindowId window,
                                                    std::uint32_t options) = 0;
    virtual void eventSetWindowLocation(SynthesizedEvent& event, Point windowLocation) = 0;
    virtual void eventSetIntegerValueField(SynthesizedEvent& event, int field, std::int64_t value) = 0;
    virtual std::int32_t setWindowAlpha(std::int32_t connection, WindowId window, double alpha) = 0;

    // --- Spaces group ---
    virtual std::int32_t spacesMainConnectionID() = 0;
    virtual SpaceId getActiveSpace(std::int32_t connection) = 0;
    // SLSCopySpacesForWindows(connection, mask, windows): the Spaces that hold
    // the windows, as the window server answers: a list of Space numbers, or
    // whatever else it gives (null for a nil answer).
    virtual PropertyValue copySpacesForWindows(std::int32_t connection, std::uint32_t mask,
                                               const PropertyList& windowNumbers) = 0;

    // --- window image ---
    // CGWindowListCreateImage(screenBounds, listOptions, window, imageOptions):
    // the windows the options pick, drawn into the bounds (the null rectangle:
    // the bounds of what is drawn); absent when the server gives no image or
    // the function is missing. Without the screen-recording permission the
    // image holds none of another app's windows.
    virtual std::optional<QImage> createWindowListImage(Rect screenBoundsTopLeft, std::uint32_t listOptions,
                                                        WindowId window, std::uint32_t imageOptions) = 0;
};

}  // namespace diruzu
