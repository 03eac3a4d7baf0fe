#pragma once

// The cat drawn instead of the arrow in cat mode: its running direction, the
// animation state that picks a sprite each 0.2 s tick (running, awake,
// scratching, asleep), the paw prints a flight leaves, and the sprite loader.
// Positions are view-local points of an overlay (origin top-left, y down).

#include "core/Geometry.h"

#include <QImage>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace diruzu {

enum class NekoDirection { up, down, left, right, upLeft, upRight, downLeft, downRight };

inline constexpr std::array<NekoDirection, 8> kAllNekoDirections = {
    NekoDirection::up,     NekoDirection::down,    NekoDirection::left,     NekoDirection::right,
    NekoDirection::upLeft, NekoDirection::upRight, NekoDirection::downLeft, NekoDirection::downRight};

QString nekoDirectionRawValue(NekoDirection direction);
std::optional<NekoDirection> nekoDirectionFromRawValue(const QString& rawValue);
// The raw value in lower case, as the sprite files are named.
QString nekoDirectionSpriteWord(NekoDirection direction);
// The direction of a movement of at least `minimumDistance` points; none for
// a shorter one. An angle that is no number gives `right`.
std::optional<NekoDirection> nekoDirectionForMovement(double dx, double dy, double minimumDistance);

// The 29 sprite names: 16 running frames, "awake", two scratch and two sleep
// frames, eight paw prints.
std::vector<QString> allNekoSpriteNames();

// The cat's tick-by-tick state (the view's timeline calls `advance` every
// `kAnimationTickIntervalSeconds`, except at its first date).
class NekoAnimationState {
public:
    static constexpr double kSpriteDisplaySize = 32;
    static constexpr double kAnimationTickIntervalSeconds = 0.2;
    static constexpr double kStationaryGraceSeconds = 1.2;
    static constexpr double kSleepTimeoutSeconds = 4.0;
    static constexpr double kMovementMinimumDistance = 1.5;

    void advance(Point position);
    QString currentSpriteName() const;

    Point previousPosition() const { return m_previousPosition; }
    NekoDirection currentDirection() const { return m_currentDirection; }
    int currentAnimationFrameIndex() const { return m_currentAnimationFrameIndex; }
    double secondsSinceLastMovement() const { return m_secondsSinceLastMovement; }

private:
    Point m_previousPosition;
    NekoDirection m_currentDirection = NekoDirection::right;
    int m_currentAnimationFrameIndex = 1;
    // Counted in ticks, so it is a sum of tick lengths.
    double m_secondsSinceLastMovement = 0;
};

struct NekoFootprint {
    Point point;
    NekoDirection direction = NekoDirection::right;
    friend bool operator==(const NekoFootprint&, const NekoFootprint&) = default;
};

// A print at trail points 1, 1 + stride, 1 + 2 stride, … facing the way the
// trail went there (`right` for a step under half a point). A stride below 1
// gives none: 0 would never advance.
std::vector<NekoFootprint> nekoFootprints(const std::vector<Point>& trailPoints, int spacingStride);
// Opacity of print `index` of `count` (oldest first): 0.15 up to 0.70.
double nekoFootprintOpacity(std::size_t index, std::size_t count);

// The sprite of `name` ("NekoSprites/<name>.png" in the bundle's resources,
// else "<name>.png" at their top level), decoded once and cached for the life
// of the process; none when no file is there or it does not decode (not
// remembered: looked for again next time). Any thread.
std::optional<QImage> loadNekoSprite(const QString& name);
// Where the loader looks (default: "resources" beside the executable); for
// tests, which also empty the cache with it.
void setNekoSpriteResourcesFolderForTesting(const QString& folder);

}  // namespace diruzu
