#include "ui/NekoCursor.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>

#include <cmath>
#include <mutex>
#include <numbers>

namespace diruzu {

QString nekoDirectionRawValue(NekoDirection direction)
{
    switch (direction) {
    case NekoDirection::up: return QStringLiteral("up");
    case NekoDirection::down: return QStringLiteral("down");
    case NekoDirection::left: return QStringLiteral("left");
    case NekoDirection::right: return QStringLiteral("right");
    case NekoDirection::upLeft: return QStringLiteral("upLeft");
    case NekoDirection::upRight: return QStringLiteral("upRight");
    case NekoDirection::downLeft: return QStringLiteral("downLeft");
    case NekoDirection::downRight: return QStringLiteral("downRight");
    }
    return QStringLiteral("right");
}

std::optional<NekoDirection> nekoDirectionFromRawValue(const QString& rawValue)
{
    for (NekoDirection direction : kAllNekoDirections) {
        if (nekoDirectionRawValue(direction) == rawValue) {
            return direction;
        }
    }
    return std::nullopt;
}

QString nekoDirectionSpriteWord(NekoDirection direction)
{
    return nekoDirectionRawValue(direction).toLower();
}

std::optional<NekoDirection> nekoDirectionForMovement(double dx, double dy, double minimumDistance)
{
    if (std::hypot(dx, dy) < minimumDistance) {
        return std::nullopt;
    }
    const double angle = std::fmod(std::atan2(dy, dx) * 180 / std::numbers::pi + 360, 360);
    if ((angle >= 337.5 && angle < 360) || (angle >= 0 && angle < 22.5)) {
        return NekoDirection::right;
    }
    if (angle >= 22.5 && angle < 67.5) {
        return NekoDirection::downRight;
    }
    if (angle >= 67.5 && angle < 112.5) {
        return NekoDirection::down;
    }
    if (angle >= 112.5 && angle < 157.5) {
        return NekoDirection::downLeft;
    }
    if (angle >= 157.5 && angle < 202.5) {
        return NekoDirection::left;
    }
    if (angle >= 202.5 && angle < 247.5) {
        return NekoDirection::upLeft;
    }
    if (angle >= 247.5 && angle < 292.5) {
        return NekoDirection::up;
    }
    if (angle >= 292.5 && angle < 337.5) {
        return NekoDirection::upRight;
    }
    return NekoDirection::right;
}

std::vector<QString> allNekoSpriteNames()
{
    std::vector<QString> names;
    for (NekoDirection direction : kAllNekoDirections) {
        for (int frame : {1, 2}) {
            names.push_back(nekoDirectionSpriteWord(direction) + QString::number(frame));
        }
    }
    names.push_back(QStringLiteral("awake"));
    for (const char* still : {"scratch", "sleep"}) {
        for (int frame : {1, 2}) {
            names.push_back(QString::fromLatin1(still) + QString::number(frame));
        }
    }
    for (NekoDirection direction : kAllNekoDirections) {
        names.push_back(QStringLiteral("fp_") + nekoDirectionSpriteWord(direction));
    }
    return names;
}

void NekoAnimationState::advance(Point position)
{
    const auto direction = nekoDirectionForMovement(position.x - m_previousPosition.x,
                                                    position.y - m_previousPosition.y, kMovementMinimumDistance);
    if (direction) {
        m_currentDirection = *direction;
        m_secondsSinceLastMovement = 0;
    } else {
        m_secondsSinceLastMovement += kAnimationTickIntervalSeconds;
    }
    m_currentAnimationFrameIndex = m_currentAnimationFrameIndex == 1 ? 2 : 1;
    m_previousPosition = position;
}

QString NekoAnimationState::currentSpriteName() const
{
    const QString frame = QString::number(m_currentAnimationFrameIndex);
    // The sum of 0.2 s ticks is not exact (six ticks sum to 1.2000000000000002,
    // twenty to 4.000000000000001): the thresholds are crossed at the sixth and
    // the twentieth still tick, as the tick count says.
    if (m_secondsSinceLastMovement >= kSleepTimeoutSeconds) {
        return QStringLiteral("sleep") + frame;
    }
    if (m_secondsSinceLastMovement >= kStationaryGraceSeconds) {
        return QStringLiteral("scratch") + frame;
    }
    if (m_secondsSinceLastMovement > 0) {
        return QStringLiteral("awake");
    }
    return nekoDirectionSpriteWord(m_currentDirection) + frame;
}

std::vector<NekoFootprint> nekoFootprints(const std::vector<Point>& trailPoints, int spacingStride)
{
    std::vector<NekoFootprint> footprints;
    if (trailPoints.size() < 2 || spacingStride < 1) {
        return footprints;
    }
    for (std::size_t index = 1; index < trailPoints.size(); index += static_cast<std::size_t>(spacingStride)) {
        const Point point = trailPoints[index];
        const Point previous = trailPoints[index - 1];
        const auto direction = nekoDirectionForMovement(point.x - previous.x, point.y - previous.y, 0.5);
        footprints.push_back({point, direction.value_or(NekoDirection::right)});
    }
    return footprints;
}

double nekoFootprintOpacity(std::size_t index, std::size_t count)
{
    const double last = double(std::max<std::size_t>(count, 2) - 1);
    return double(index) / last * 0.55 + 0.15;
}

namespace {

struct NekoSpriteCache {
    std::mutex mutex;
    QString resourcesFolder;
    QHash<QString, QImage> images;
};

NekoSpriteCache& nekoSpriteCache()
{
    static NekoSpriteCache cache;
    return cache;
}

QString nekoSpritesResourcesFolder(NekoSpriteCache& cache)
{
    std::lock_guard lock(cache.mutex);
    if (cache.resourcesFolder.isEmpty()) {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/resources");
    }
    return cache.resourcesFolder;
}

}  // namespace

std::optional<QImage> loadNekoSprite(const QString& name)
{
    NekoSpriteCache& cache = nekoSpriteCache();
    {
        std::lock_guard lock(cache.mutex);
        const auto found = cache.images.constFind(name);
        if (found != cache.images.constEnd()) {
            return *found;
        }
    }
    const QString folder = nekoSpritesResourcesFolder(cache);
    QString path = folder + QStringLiteral("/NekoSprites/") + name + QStringLiteral(".png");
    if (!QFileInfo(path).isFile()) {
        path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QFileInfo(path).isFile()) {
            return std::nullopt;
        }
    }
    QImage image(path, "PNG");
    if (image.isNull()) {
        return std::nullopt;
    }
    std::lock_guard lock(cache.mutex);
    cache.images.insert(name, image);
    return image;
}

void setNekoSpriteResourcesFolderForTesting(const QString& folder)
{
    NekoSpriteCache& cache = nekoSpriteCache();
    std::lock_guard lock(cache.mutex);
    cache.resourcesFolder = folder;
    cache.images.clear();
}

}  // namespace diruzu
