#include "platform/ScreenCapturer.h"

namespace diruzu {

QString ScreenCaptureError::selfDescription() const
{
    return QStringLiteral("SCStreamError(code: %1)").arg(m_code);
}

}  // namespace diruzu
