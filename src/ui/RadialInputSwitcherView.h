#pragma once

// The radial input switcher: while the user holds Control+Option+Command, a
// disc around the point where the chord began with three labelled bubbles,
// Speak above, Type to the lower right and Highlight to the lower left; the
// bubble the pointer moves toward is drawn highlighted. It only draws: the
// coordinator decides the highlighted option and acts on the release.
//
// The drawing is a pure function of a `RadialInputSwitcherFrame` (how far
// each bubble is highlighted, how far the switcher is shown, the appearance);
// the widget moves those values on the injected clock: the highlight springs
// (response 0.18 s, damping 0.82) and the switcher scales from 0.86 and fades
// in and out along the same spring. Coordinates: points, y down; bubble
// offsets are from the switcher's centre.

#include "companion/CompanionManager.h"
#include "companion/CompanionValues.h"
#include "core/Clock.h"
#include "core/Geometry.h"
#include "platform/Appearance.h"
#include "ui/AnimationModel.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

class QPainter;

namespace diruzu {

enum class RadialInputSymbol { waveform, textCursor, highlighter };

struct RadialInputBubbleAttributes {
    QString title;
    RadialInputSymbol symbol = RadialInputSymbol::waveform;
    // The bubble's centre from the switcher's centre (x right, y down).
    Point offset;
};

RadialInputBubbleAttributes radialInputBubbleAttributes(RadialInputOption option);

// What one frame of the switcher shows.
struct RadialInputSwitcherFrame {
    // Per option, in the order of `kAllRadialInputOptions`: 0 plain, 1
    // highlighted (a spring may pass a little beyond either).
    std::array<double, 3> highlightAmounts{};
    // 0 gone, 1 fully shown: the scale runs from 0.86 to 1 and the opacity
    // from 0 to 1.
    double presence = 1;
    Appearance appearance = Appearance::light;
};

namespace RadialInputSwitcherRenderer {

inline constexpr Size kFrameSize{220, 190};
inline constexpr double kDiscDiameter = 54;
inline constexpr double kBubbleMinimumWidth = 86;
inline constexpr double kBubbleHorizontalPadding = 10;
inline constexpr double kBubbleVerticalPadding = 8;
inline constexpr double kBubbleContentSpacing = 6;
inline constexpr Size kSymbolSize{14, 14};
inline constexpr double kTitleFontSize = 12;
inline constexpr double kPresentedScaleFrom = 0.86;
// Bubbles and shadows reach past the 220 × 190 frame; the widget is this much
// larger on every side.
inline constexpr double kOverflowMargin = 48;

QFont titleFont();
// The bubble of an option in switcher coordinates (origin at the centre): at
// least 86 points wide, centred on the option's offset whatever its width.
Rect bubbleRect(RadialInputOption option);
// The frame of a switcher whose plain state is no highlight.
RadialInputSwitcherFrame plainFrame(Appearance appearance = Appearance::light);

// Draws the switcher centred on the painter's origin.
void renderSwitcher(QPainter& painter, const RadialInputSwitcherFrame& frame);
// The option's symbol in `box`, stroked and filled in `color`.
void drawSymbol(QPainter& painter, RadialInputSymbol symbol, const Rect& box, const QColor& color);

// Whether the display with `screenFrame` (global AppKit) shows the switcher:
// while it is visible, on the one display whose frame contains its centre (a
// frame's maximum edges are outside it, so a centre on the shared edge of two
// displays belongs to the one on whose minimum edge it lies).
bool isShownOnScreen(bool isRadialInputSwitcherVisible, const std::optional<Point>& radialInputSwitcherCenter,
                     const Rect& screenFrame);
bool isShownOnScreen(const CompanionManager& companionManager, const Rect& screenFrame);
// The centre (global AppKit) in the view coordinates of the display with
// `screenFrame`: origin at its top-left corner, y down.
Point viewCenter(Point radialInputSwitcherCenter, const Rect& screenFrame);
// Where the widget goes in its display's view to be centred on `viewCenter`.
Rect widgetRectInView(Point viewCenter);

}  // namespace RadialInputSwitcherRenderer

class RadialInputSwitcherView final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kSpringResponseSeconds = 0.18;
    static constexpr double kSpringDampingFraction = 0.82;
    static constexpr Nanoseconds kAnimationFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 60);

    explicit RadialInputSwitcherView(Clock& clock, QWidget* parent = nullptr);
    ~RadialInputSwitcherView() override;

    const std::optional<RadialInputOption>& highlightedOption() const { return m_highlightedOption; }
    // Springs the bubbles' styles to the new option.
    void setHighlightedOption(std::optional<RadialInputOption> option);
    void setAppearance(Appearance appearance);

    // Shows the widget and scales it in.
    void present();
    // Scales it out; the widget hides itself (and says so) once it is gone.
    void dismiss();
    bool isDismissing() const { return m_isDismissing; }

    // What is on screen now.
    RadialInputSwitcherFrame presentedFrame() const;

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void animationTick();
    void startAnimationFrames();
    Animation spring() const;

    Clock& m_clock;
    std::optional<RadialInputOption> m_highlightedOption;
    std::array<AnimatedValue<double>, 3> m_highlightAmounts{AnimatedValue<double>(0), AnimatedValue<double>(0),
                                                            AnimatedValue<double>(0)};
    AnimatedValue<double> m_presence{0};
    Appearance m_appearance = Appearance::light;
    bool m_isDismissing = false;
    ClockTimer m_animationTimer;
};

}  // namespace diruzu
