#include "platform/SynthesizedEvent.h"

namespace diruzu {

std::int64_t SynthesizedEvent::integerField(int field) const
{
    switch (field) {
    case eventfield::mouseEventClickState: return clickState;
    case eventfield::mouseEventButtonNumber: return buttonNumber;
    case eventfield::keyboardEventKeycode: return keyCode;
    case eventfield::scrollWheelEventDeltaAxis1: return scrollWheel1;
    case eventfield::scrollWheelEventDeltaAxis2: return scrollWheel2;
    default: break;
    }
    const auto found = otherIntegerFields.find(field);
    return found == otherIntegerFields.end() ? 0 : found->second;
}

void SynthesizedEvent::setIntegerField(int field, std::int64_t value)
{
    switch (field) {
    case eventfield::mouseEventClickState: clickState = value; return;
    case eventfield::mouseEventButtonNumber: buttonNumber = value; return;
    case eventfield::keyboardEventKeycode: keyCode = static_cast<std::uint16_t>(value); return;
    case eventfield::scrollWheelEventDeltaAxis1: scrollWheel1 = static_cast<std::int32_t>(value); return;
    case eventfield::scrollWheelEventDeltaAxis2: scrollWheel2 = static_cast<std::int32_t>(value); return;
    default: otherIntegerFields[field] = value; return;
    }
}

}  // namespace diruzu
