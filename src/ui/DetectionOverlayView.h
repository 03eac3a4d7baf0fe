#pragma once

// The detection overlay of one display: every UI element the on-device
// detector and text recognition found in the last screenshot of that display,
// drawn as a thin box with corner brackets (a small tag where there is room),
// and around the pointer a cursor focus on the element it is on or nearest to
// (a cone from the pointer, a dashed ring, a heavier box, a link line and a
// tag).
//
// The drawing is a pure function of five values and a date
// (`DetectionOverlayRenderer`); the widget only holds the values and redraws
// at most 30 times a second on the injected clock while shown. Nothing is
// cached between frames. Coordinates: points of the display, origin at its
// top-left corner, y down; the screenshot's pixels map onto the display
// without an origin offset.

#include "companion/CompanionManager.h"
#include "core/Clock.h"
#include "core/Geometry.h"
#include "ui/AnimationModel.h"

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <array>
#include <limits>
#include <optional>
#include <vector>

class QPainter;

namespace diruzu {

// What the overlay is drawn from.
struct DetectionOverlayFields {
    // One map per detected element: "bbox" (four integers x1, y1, x2, y2 in
    // screenshot pixels, origin top-left), "label", "source" ("ocr" for
    // recognised text, "yolo" for detector boxes), "conf" (0…1); other keys
    // are ignored.
    std::vector<QVariantMap> elements;
    // Elements whose label contains it (case-insensitive) are emphasised.
    std::optional<QString> highlightedLabel;
    // The display's frame; only its width and height are used.
    Rect screenFrame;
    // [width, height] in pixels of the screenshot the detection ran on.
    std::vector<int> imageSize;
    // The pointer in view points while it is on this display.
    std::optional<Point> cursorPoint;
};

// An element as the overlay reads it from its map.
struct DetectionOverlayElement {
    // Present only when "bbox" is a list of exactly four integers.
    std::optional<std::array<double, 4>> bbox;
    // "" when missing or not a string.
    QString label;
    // "yolo" when missing or not a string.
    QString source;
    // Any number; 0 when missing or of another type.
    double confidence = 0;

    // Only the exact source "ocr" is recognised text.
    bool isText() const { return source == QLatin1String("ocr"); }
    bool isConfident() const { return confidence > 0.5; }
};

// An element the cursor focus may single out.
struct OverlayCandidate {
    Rect rect;
    QString label;
    QString source;
    double confidence = 0;
    // Signed distance from the pointer to the box: outside, to the box's
    // nearest point; inside, minus the distance to the nearest edge.
    double edgeDistance = std::numeric_limits<double>::infinity();
    double centerDistance = std::numeric_limits<double>::infinity();
};

struct OverlayTextMatch {
    OverlayCandidate candidate;
    double score = 0;
};

// Where the parts of the cursor focus go.
struct CursorFocusLayout {
    double ringRadius = 0;
    // The two box corners the cone reaches, as seen from the pointer.
    std::array<Point, 2> coneCorners;
    Rect targetBox;
    QString tagText;
    Rect tagRect;
};

enum class DetectionOverlayElementStyle { detector, text, highlighted };

// How one element is drawn.
struct DetectionOverlayElementDrawing {
    Rect box;
    DetectionOverlayElementStyle style = DetectionOverlayElementStyle::detector;
    QColor color;
    double lineWidth = 0;
    double strokeOpacity = 0;
    double fillOpacity = 0;
    double glowOpacity = 0;
    double cornerRadius = 0;
    double bracketLength = 0;
    QString label;
    // The label tag, when there is one.
    std::optional<Rect> tagRect;
    double tagFontSize = 0;
    // The confidence dot, when there is one.
    std::optional<Rect> confidenceDot;
};

namespace DetectionOverlayRenderer {

inline const QColor kDetectorGreen = QColor::fromRgbF(0.22f, 1.0f, 0.18f);
inline const QColor kTextCyan = QColor::fromRgbF(0.24f, 0.92f, 1.0f);
inline const QColor kHighlightPink = QColor::fromRgbF(1.0f, 0.28f, 0.42f);
// The screenshot size assumed when the fields give none.
inline constexpr Size kFallbackImageSize{1512, 982};

DetectionOverlayElement readElement(const QVariantMap& element);
// The screenshot's size: `imageSize`'s first two entries, or the fallback
// when there are fewer, or when either is 0 or below (it would divide by
// zero).
Size imageSizeInPixels(const std::vector<int>& imageSize);
// The element's box in view points; none without a valid "bbox". The width
// and height may come out zero or negative.
std::optional<Rect> elementBox(const DetectionOverlayElement& element, const DetectionOverlayFields& fields);

// (sin(2.2 t) + 1) / 2, t in seconds since 1 January 2001 (UTC): every
// overlay pulses in step.
double pulse(const QDateTime& date);

std::optional<OverlayCandidate> overlayCandidate(const QVariantMap& element, const DetectionOverlayFields& fields);
std::vector<OverlayCandidate> makeOverlayCandidates(const DetectionOverlayFields& fields);
// Candidates without a label take one from the recognised text around them;
// the order does not change.
std::vector<OverlayCandidate> inferMissingLabels(std::vector<OverlayCandidate> candidates);
std::optional<QString> inferLabel(const OverlayCandidate& target, const std::vector<OverlayCandidate>& textCandidates);
std::optional<OverlayTextMatch> scoreTextMatch(const Rect& search, const OverlayCandidate& text,
                                               const OverlayCandidate& target);
// The candidate with its two distances to the pointer.
OverlayCandidate measuredCandidate(const OverlayCandidate& candidate, Point pointer);
// The candidate the pointer is on or nearest to (smallest edge + 0.02 ×
// centre distance, the earlier on a tie), measured; none without a pointer
// or a candidate.
std::optional<OverlayCandidate> nearestCandidate(std::optional<Point> cursorPoint,
                                                 const std::vector<OverlayCandidate>& candidates);

CursorFocusLayout cursorFocusLayout(Point pointer, const OverlayCandidate& best,
                                    const std::vector<OverlayCandidate>& candidates, double screenWidth);
void drawCursorFocus(QPainter& painter, Point pointer, double pulse, const OverlayCandidate& best,
                     const std::vector<OverlayCandidate>& candidates, double screenWidth);

// None for an element that is not drawn.
std::optional<DetectionOverlayElementDrawing> elementDrawing(const QVariantMap& element,
                                                             const DetectionOverlayFields& fields, double pulse);
void drawElement(QPainter& painter, const DetectionOverlayElementDrawing& drawing);

// One frame: the cursor focus (when there are a pointer and a candidate),
// then every element in order on top of it.
void renderOverlay(QPainter& painter, const DetectionOverlayFields& fields, const QDateTime& date);

// Whether the display with `screenFrame` (global AppKit) shows the overlay:
// while it is enabled, on every display until the detection names its
// display, then only on that one.
bool isShownOnScreen(bool isDetectionOverlayEnabled, const std::optional<Rect>& detectionOverlayDisplayFrame,
                     const Rect& screenFrame);
bool isShownOnScreen(const CompanionManager& companionManager, const Rect& screenFrame);
// The coordinator's detection values for the display with `screenFrame`;
// `cursorPoint` is the pointer in view points while it is on that display.
DetectionOverlayFields fieldsForScreen(const CompanionManager& companionManager, const Rect& screenFrame,
                                       std::optional<Point> cursorPoint);

}  // namespace DetectionOverlayRenderer

// The widget: a click-through layer of the display's overlay window, sized by
// its parent to cover the display.
class DetectionOverlayView final : public QWidget {
    Q_OBJECT

public:
    static constexpr Nanoseconds kRedrawInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
    // A change of the element count fades between the two frames.
    static constexpr double kElementCountChangeSeconds = 0.3;

    explicit DetectionOverlayView(Clock& clock, QWidget* parent = nullptr);
    ~DetectionOverlayView() override;

    const DetectionOverlayFields& fields() const { return m_fields; }
    void setFields(DetectionOverlayFields fields);
    // The pointer alone changes with every tracking tick.
    void setCursorPoint(std::optional<Point> cursorPoint);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Clock& m_clock;
    DetectionOverlayFields m_fields;
    // The frame faded out while the element count changes.
    std::optional<DetectionOverlayFields> m_previousFields;
    AnimatedValue<double> m_elementCountChange{1.0};
    ClockTimer m_redrawTimer;
};

}  // namespace diruzu
