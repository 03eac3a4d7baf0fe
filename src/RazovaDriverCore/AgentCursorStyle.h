#pragma once

// The agent cursor's look as data: the gradient of the arrow, the glow
// colour and its alphas, the outline width and an optional image that
// replaces the arrow; the reading of colours written as hexadecimal text;
// and the style built from the configuration's style section.

#include "RazovaDriverCore/RazovaDriverConfig.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

namespace diruzu {

struct AgentCursorGradientStop {
    QColor color;
    // 0 to 1.
    double location = 0;
    friend bool operator==(const AgentCursorGradientStop&, const AgentCursorGradientStop&) = default;
};

struct AgentCursorStyle {
    double containerSize = 60;
    // The side of a custom image, points.
    double shapeSize = 22;
    // The arrow's fill colours, in order (their locations are not drawn).
    std::vector<AgentCursorGradientStop> strokeGradientStops = defaultGradientStops();
    double strokeGradientAngleDegrees = 135;
    // The arrow's white outline.
    double strokeWidth = 2;
    double highlightStrokeWidth = 0.5;
    // The glow and the focus rectangle.
    QColor bloomColor = defaultBloomColor();
    double bloomCenterAlpha = 0.55;
    double bloomMidAlpha = 0.15;
    double bloomBreathPeak = 0.75;
    // Drawn instead of the arrow when present.
    std::optional<QImage> image;

    // #DBEEFF at 0, #5EC0E8 at 0.53, #54CDA0 at 1.
    static const std::vector<AgentCursorGradientStop>& defaultGradientStops();
    // #5EC0E8.
    static QColor defaultBloomColor();
    static const AgentCursorStyle& defaultStyle();

    // From the configuration: stops at i / (max(n, 2) − 1) for the entries
    // that parse (one that does not keeps its place), the glow colour (else
    // #5EC0E8) and the image at `imagePath` (a leading "~" is `homeFolder`;
    // no image when it cannot be loaded). The sizes never come from there.
    static AgentCursorStyle fromConfig(const AgentCursorConfig::Style& config, const QString& homeFolder);
};

// "#RGB", "#RRGGBB" or "#RRGGBBAA" (the "#" optional, spaces and tabs around
// allowed); nothing for any other length or text without hexadecimal digits.
std::optional<QColor> parseHexColor(const QString& text);

}  // namespace diruzu
