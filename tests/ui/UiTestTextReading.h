#pragma once

// Reading the text of a grabbed widget back, as a user would see it: a crop,
// upscaled, laid on white, read by Tesseract.

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <gtest/gtest.h>
#include <tesseract/baseapi.h>

#include <memory>

namespace diruzu::testing {

// Tesseract's reading of the text inside `area` of `image` (clear of any
// border, which it would take for letters), laid on white with a margin and
// upscaled `scale` times: text 12 or 13 pixels tall (at ratio 1) reads best
// four times as large; text drawn at two pixels a point needs less.
inline QString readUiTestText(const QImage& image, const QRectF& area, int scale = 4)
{
    constexpr int margin = 24;
    const QImage crop = image.copy(area.toAlignedRect());
    QImage page(crop.size() * scale + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRect(QPoint(margin, margin), crop.size() * scale), crop);
    }
    const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    tesseract::TessBaseAPI api;
    if (api.Init("/usr/share/tesseract-ocr/5/tessdata", "eng") != 0) {
        ADD_FAILURE() << "Tesseract could not load its English data";
        return {};
    }
    api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    api.SetSourceResolution(300);
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    api.End();
    return text ? QString::fromUtf8(text.get()).simplified().replace(QChar(0x2019), QLatin1Char('\'')) : QString();
}

}  // namespace diruzu::testing
