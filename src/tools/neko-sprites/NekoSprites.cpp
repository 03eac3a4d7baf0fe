// Paints the cat cursor's sprites: small pixel-art drawings, 32 by 32 pixels
// for the cat and 16 by 16 for the paw prints, drawn without antialiasing so
// they stay crisp when the overlay scales them without smoothing.
#include "ui/NekoCursor.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QTransform>

#include <cmath>
#include <numbers>

namespace {

using diruzu::NekoDirection;

const QColor kFur(255, 250, 244);
const QColor kOutline(40, 32, 30);
const QColor kEarInside(240, 127, 115);
const QColor kPaw(120, 92, 86);

// Screen angle of a direction in degrees (y down, 0 = right).
double directionDegrees(NekoDirection direction)
{
    switch (direction) {
    case NekoDirection::right: return 0;
    case NekoDirection::downRight: return 45;
    case NekoDirection::down: return 90;
    case NekoDirection::downLeft: return 135;
    case NekoDirection::left: return 180;
    case NekoDirection::upLeft: return 225;
    case NekoDirection::up: return 270;
    case NekoDirection::upRight: return 315;
    }
    return 0;
}

QImage blankImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

void prepare(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(kOutline, 1));
    painter.setBrush(kFur);
}

void drawHead(QPainter& painter, QPointF centre, bool eyesOpen)
{
    // Ears, then the round head over their base.
    painter.setBrush(kFur);
    QPolygonF leftEar({centre + QPointF(-6, -2), centre + QPointF(-5, -9), centre + QPointF(-1, -5)});
    QPolygonF rightEar({centre + QPointF(6, -2), centre + QPointF(5, -9), centre + QPointF(1, -5)});
    painter.drawPolygon(leftEar);
    painter.drawPolygon(rightEar);
    painter.drawEllipse(centre, 6, 5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kEarInside);
    painter.drawRect(QRectF(centre + QPointF(-5, -6), QSizeF(1, 2)));
    painter.drawRect(QRectF(centre + QPointF(4, -6), QSizeF(1, 2)));
    painter.setBrush(kOutline);
    if (eyesOpen) {
        painter.drawRect(QRectF(centre + QPointF(-3, -1), QSizeF(1, 2)));
        painter.drawRect(QRectF(centre + QPointF(2, -1), QSizeF(1, 2)));
    } else {
        painter.drawRect(QRectF(centre + QPointF(-4, 0), QSizeF(2, 1)));
        painter.drawRect(QRectF(centre + QPointF(2, 0), QSizeF(2, 1)));
    }
    painter.setBrush(kEarInside);
    painter.drawRect(QRectF(centre + QPointF(0, 1), QSizeF(1, 1)));
    painter.setPen(QPen(kOutline, 1));
}

QImage runningSprite(NekoDirection direction, int frame)
{
    QImage image = blankImage(32);
    QPainter painter(&image);
    prepare(painter);
    // The cat is drawn facing right and turned to its direction; the head
    // stays upright so it reads as a cat at every angle.
    const double radians = directionDegrees(direction) * std::numbers::pi / 180;
    const QPointF forward(std::cos(radians), std::sin(radians));
    const QPointF centre(16, 17);
    QTransform turn;
    turn.translate(centre.x(), centre.y());
    turn.rotate(directionDegrees(direction));
    painter.setTransform(turn);
    const double stride = frame == 1 ? 3 : -3;
    // Legs: front and back pairs swing opposite ways between the frames.
    painter.setPen(QPen(kOutline, 2));
    painter.drawLine(QPointF(5, 3), QPointF(5 + stride, 8));
    painter.drawLine(QPointF(-5, 3), QPointF(-5 - stride, 8));
    painter.drawLine(QPointF(5, -3), QPointF(5 - stride, -8));
    painter.drawLine(QPointF(-5, -3), QPointF(-5 + stride, -8));
    // Tail.
    painter.drawLine(QPointF(-9, 0), QPointF(-13, frame == 1 ? -3 : 3));
    painter.setPen(QPen(kOutline, 1));
    painter.setBrush(kFur);
    painter.drawEllipse(QPointF(0, 0), 9, 5);
    painter.resetTransform();
    drawHead(painter, centre + forward * 9 + QPointF(0, -1), true);
    return image;
}

QImage sittingSprite(bool eyesOpen, int pawRaise)
{
    QImage image = blankImage(32);
    QPainter painter(&image);
    prepare(painter);
    // Tail curled round the side, then the body and the head on top.
    painter.setPen(QPen(kOutline, 2));
    painter.drawLine(QPointF(23, 27), QPointF(27, 22));
    painter.setPen(QPen(kOutline, 1));
    painter.drawEllipse(QPointF(16, 22), 8, 7);
    drawHead(painter, QPointF(16, 12), eyesOpen);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPaw);
    painter.drawRect(QRectF(11, 28 - pawRaise, 3, 2));
    painter.drawRect(QRectF(18, 28, 3, 2));
    return image;
}

QImage sleepingSprite(int frame)
{
    QImage image = blankImage(32);
    QPainter painter(&image);
    prepare(painter);
    painter.drawEllipse(QPointF(15, 23), 11, 6);
    drawHead(painter, QPointF(10, 20), false);
    // A small "z" that rises between the frames.
    painter.setPen(QPen(kOutline, 1));
    const double rise = frame == 1 ? 0 : 3;
    const QPointF z(22, 9 - rise);
    painter.drawLine(z, z + QPointF(3, 0));
    painter.drawLine(z + QPointF(3, 0), z + QPointF(0, 3));
    painter.drawLine(z + QPointF(0, 3), z + QPointF(3, 3));
    return image;
}

QImage pawPrintSprite(NekoDirection direction)
{
    QImage image = blankImage(16);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPaw);
    QTransform turn;
    turn.translate(8, 8);
    // The toes point the way the cat went.
    turn.rotate(directionDegrees(direction) + 90);
    painter.setTransform(turn);
    painter.drawEllipse(QPointF(0, 2), 3, 3);
    painter.drawEllipse(QPointF(-4, -3), 1.5, 1.5);
    painter.drawEllipse(QPointF(-1.5, -5), 1.5, 1.5);
    painter.drawEllipse(QPointF(1.5, -5), 1.5, 1.5);
    painter.drawEllipse(QPointF(4, -3), 1.5, 1.5);
    return image;
}

QImage spriteNamed(const QString& name)
{
    if (name == QStringLiteral("awake")) {
        return sittingSprite(true, 0);
    }
    if (name.startsWith(QStringLiteral("scratch"))) {
        return sittingSprite(true, name.endsWith(QLatin1Char('1')) ? 4 : 1);
    }
    if (name.startsWith(QStringLiteral("sleep"))) {
        return sleepingSprite(name.endsWith(QLatin1Char('1')) ? 1 : 2);
    }
    for (NekoDirection direction : diruzu::kAllNekoDirections) {
        const QString word = diruzu::nekoDirectionSpriteWord(direction);
        if (name == QStringLiteral("fp_") + word) {
            return pawPrintSprite(direction);
        }
        for (int frame : {1, 2}) {
            if (name == word + QString::number(frame)) {
                return runningSprite(direction, frame);
            }
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: neko-sprites OUTDIR\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        err << "cannot make " << folder.path() << "\n";
        return 1;
    }
    for (const QString& name : diruzu::allNekoSpriteNames()) {
        const QImage image = spriteNamed(name);
        const QString path = folder.filePath(name + QStringLiteral(".png"));
        if (image.isNull() || !image.save(path, "PNG")) {
            err << "cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
