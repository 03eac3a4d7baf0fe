#pragma once

// Reads the words of a rendered display with Tesseract, as the application's
// text recognition would, so tests check what a reader of the pixels sees;
// and places frames in points on the image.

#include "platform/virtual/render/DesktopRenderInput.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <vector>

namespace diruzu::platform::virtualdesktop::testing {

struct RecognisedWord {
    QString text;
    QRect boxInPixels;
};

// A frame in top-left global points as pixels of the display's image, with a
// little slack for glyphs that reach past their frame.
inline QRect pixelArea(const DesktopRenderInput& input, const QRectF& frameInPoints)
{
    const QRectF local = frameInPoints.translated(-input.displayTopLeftFrameInPoints().topLeft());
    const double scale = input.scaleFactor;
    return QRectF(local.topLeft() * scale, local.size() * scale).toAlignedRect().adjusted(-4, -4, 4, 4);
}

inline std::vector<RecognisedWord> recogniseWords(const QImage& image)
{
    std::vector<RecognisedWord> words;
    tesseract::TessBaseAPI api;
    if (api.Init("/usr/share/tesseract-ocr/5/tessdata", "eng") != 0) {
        ADD_FAILURE() << "Tesseract could not load its English data";
        return words;
    }
    // Screens are scattered labels, not a page of prose.
    api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, static_cast<int>(grey.bytesPerLine()));
    api.SetSourceResolution(144);
    if (api.Recognize(nullptr) != 0) {
        ADD_FAILURE() << "Tesseract failed to recognise the image";
        return words;
    }
    std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
    if (!iterator) {
        return words;
    }
    do {
        std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_WORD));
        int left = 0, top = 0, right = 0, bottom = 0;
        if (text && iterator->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) {
            words.push_back(
                {QString::fromUtf8(text.get()).trimmed(), QRect(QPoint(left, top), QPoint(right - 1, bottom - 1))});
        }
    } while (iterator->Next(tesseract::RIL_WORD));
    api.End();
    return words;
}

inline QString joinedWords(const std::vector<RecognisedWord>& words)
{
    QStringList texts;
    for (const RecognisedWord& word : words) {
        texts << word.text;
    }
    return texts.join(QLatin1Char(' '));
}

// True when every word of `label` was read, ignoring letter case (Tesseract
// confuses "s" and "S" at small sizes), with its box centre inside
// `areaInPixels` (a label drawn somewhere else does not count).
inline bool labelReadInArea(const std::vector<RecognisedWord>& words, const QString& label, const QRect& areaInPixels)
{
    const QStringList parts = label.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        bool found = false;
        for (const RecognisedWord& word : words) {
            QString text = word.text;
            while (!text.isEmpty() && !text.back().isLetterOrNumber() && !part.endsWith(text.back())) {
                text.chop(1);
            }
            if (text.compare(part, Qt::CaseInsensitive) == 0 && areaInPixels.contains(word.boxInPixels.center())) {
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return !parts.isEmpty();
}

inline bool labelReadAnywhere(const std::vector<RecognisedWord>& words, const QString& label)
{
    return labelReadInArea(words, label, QRect(-1000000, -1000000, 2000000, 2000000));
}

}  // namespace diruzu::platform::virtualdesktop::testing
