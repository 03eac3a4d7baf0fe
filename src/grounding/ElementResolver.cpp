#include "grounding/ElementResolver.h"

namespace diruzu {

QString ElementResolver::caseName(ResolutionSource source)
{
    switch (source) {
    case ResolutionSource::accessibilityTree: return QStringLiteral("accessibilityTree");
    case ResolutionSource::browserDOMCoordinates: return QStringLiteral("browserDOMCoordinates");
    case ResolutionSource::nativeDetectorCache: return QStringLiteral("nativeDetectorCache");
    case ResolutionSource::localPerceptionCache: return QStringLiteral("localPerceptionCache");
    case ResolutionSource::llmRawCoordinates: return QStringLiteral("llmRawCoordinates");
    }
    return {};
}

}  // namespace diruzu
