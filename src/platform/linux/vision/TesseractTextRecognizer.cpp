#include "platform/linux/vision/TesseractTextRecognizer.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>

namespace diruzu {

namespace {

// Tesseract believes resolutions only in this range and falls back to its
// minimum (with a warning on standard error) outside it.
constexpr int kMinimumCredibleDpi = 70;
constexpr int kMaximumCredibleDpi = 2400;

int sourceResolution(const QImage& image)
{
    const double dpi = std::round(image.dotsPerMeterX() * 0.0254);
    if (!(dpi >= kMinimumCredibleDpi && dpi <= kMaximumCredibleDpi)) {
        return kMinimumCredibleDpi;
    }
    return static_cast<int>(dpi);
}

// Tesseract's network asks OpenMP for four threads per layer whatever the
// thread count is set to. On a busy machine those threads spin against the
// workers already running recognitions, and one recognition took over a
// minute instead of a second; so the calling thread lets OpenMP size its
// teams by the machine's load (fewer threads when the cores are busy, down
// to one). The OpenMP runtime comes with Tesseract and is looked up at run
// time, so nothing else links it; the setting belongs to the calling thread.
void sizeThreadTeamsByLoad()
{
    using SetDynamic = void (*)(int);
    static const auto setDynamic = reinterpret_cast<SetDynamic>(::dlsym(RTLD_DEFAULT, "omp_set_dynamic"));
    if (setDynamic) {
        setDynamic(1);
    }
}

// Images up to this many pixels are captures at one pixel per point, where
// interface text is 10 to 14 pixels high: too small for Tesseract's network,
// which misses or garbles much of it. Scaled up twice it reads like print;
// larger images (captures at the display's full scale) already are.
constexpr qint64 kMaximumPixelsToScaleUp = 4'200'000;
constexpr int kScaleUpFactor = 2;

int scaleFor(const QImage& image)
{
    return qint64(image.width()) * image.height() <= kMaximumPixelsToScaleUp ? kScaleUpFactor : 1;
}

// Thin straight lines are the edges of controls (field and button borders,
// separators), a text field's caret and a link's underline, never letters:
// at interface sizes a letter's stroke is at most as tall as the text is
// high and no horizontal stroke runs longer than a few glyphs, and in larger
// text, whose strokes are longer, they are also thicker. Left in, the lines
// join the letters they touch (a caret reads as "l", a border as "|" or "[")
// or make Tesseract take the text they frame for a picture.
constexpr int kLongestVerticalStroke = 13;
constexpr int kLongestHorizontalStroke = 30;
// How much darker than the pixels two steps to either side a pixel must be
// to belong to a line one or two pixels thick.
constexpr int kLineContrast = 24;
// The most ink across a line (grey levels summed over its width): a black
// line one pixel wide has 255, a caret of the usual dark text colour about
// 225, a letter's stem in text large enough for long strokes more than 300.
constexpr int kMostInkAcrossALine = 280;

// Clears the runs of thin-line pixels along one direction that are longer
// than `longestStroke`, painting them with the background beside them.
template <typename At>
void clearThinRuns(QImage& grey, int length, int across, int longestStroke, bool vertical, At at)
{
    const auto value = [&](int along, int side) -> int {
        return vertical ? at(grey, side, along) : at(grey, along, side);
    };
    const auto isThin = [&](int along, int line) {
        const int pixel = value(along, line);
        const int after = value(along, line + 2);
        if (vertical) {
            const int before = value(along, line - 2);
            const int background = std::min(before, after);
            if (pixel + kLineContrast > background) {
                return false;
            }
            int ink = 0;
            for (int offset = -1; offset <= 1; ++offset) {
                ink += std::max(0, background - value(along, line + offset));
            }
            return ink <= kMostInkAcrossALine;
        }
        // An underline touches the letters above it: only the side away
        // from them is light all along.
        if (pixel + kLineContrast > after) {
            return false;
        }
        return std::max(0, after - pixel) + std::max(0, after - value(along, line + 1)) <= kMostInkAcrossALine;
    };
    for (int line = 2; line + 2 < across; ++line) {
        int runStart = -1;
        for (int along = 0; along <= length; ++along) {
            if (along < length && isThin(along, line)) {
                if (runStart < 0) {
                    runStart = along;
                }
                continue;
            }
            if (runStart >= 0 && along - runStart > longestStroke) {
                for (int position = runStart; position < along; ++position) {
                    const int fill = std::max(value(position, line - 2), value(position, line + 2));
                    uchar* pixel = vertical ? grey.scanLine(position) + line : grey.scanLine(line) + position;
                    *pixel = static_cast<uchar>(std::max<int>(*pixel, fill));
                }
            }
            runStart = -1;
        }
    }
}

void removeThinLines(QImage& grey)
{
    const auto at = [](const QImage& image, int x, int y) -> int { return image.constScanLine(y)[x]; };
    clearThinRuns(grey, grey.height(), grey.width(), kLongestVerticalStroke, true, at);
    clearThinRuns(grey, grey.width(), grey.height(), kLongestHorizontalStroke, false, at);
}

// Text is dark, and where it has a colour (links, prominent buttons) a dark
// one; bright saturated shapes are the window buttons, badges and the like,
// whose outlines read as "e", "o" or "0". They become background.
constexpr int kBrightestTextGrey = 110;
constexpr int kLeastIconSaturation = 128;

QImage greyWithoutBrightColours(const QImage& image)
{
    const QImage colour = image.convertToFormat(QImage::Format_RGB32);
    QImage grey(colour.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < colour.height(); ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(colour.constScanLine(y));
        uchar* target = grey.scanLine(y);
        for (int x = 0; x < colour.width(); ++x) {
            const int red = qRed(source[x]);
            const int green = qGreen(source[x]);
            const int blue = qBlue(source[x]);
            const int brightest = std::max({red, green, blue});
            const int saturation = brightest == 0 ? 0 : 255 * (brightest - std::min({red, green, blue})) / brightest;
            const int value = qGray(source[x]);
            target[x] =
                static_cast<uchar>(saturation >= kLeastIconSaturation && value > kBrightestTextGrey ? 255 : value);
        }
    }
    return grey;
}

// Grey, without thin lines, and scaled up when small: colour adds nothing
// to dark text on light controls, and the network reads larger glyphs much
// better.
QImage preparedImage(const QImage& image, int scale)
{
    QImage grey = greyWithoutBrightColours(image);
    removeThinLines(grey);
    if (scale > 1) {
        grey = grey.scaled(grey.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return grey;
}

// A box in pixels of the prepared image, right and bottom edges excluded.
struct PixelBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool intersects(const PixelBox& other) const
    {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
    bool contains(const PixelBox& other) const
    {
        return left <= other.left && top <= other.top && right >= other.right && bottom >= other.bottom;
    }
    void unite(const PixelBox& other)
    {
        left = std::min(left, other.left);
        top = std::min(top, other.top);
        right = std::max(right, other.right);
        bottom = std::max(bottom, other.bottom);
    }
};

// A word as Tesseract read it.
struct Word : PixelBox {
    QString text;
    float confidence = 0;
    int line = 0;
};

// The edges of controls (button and field borders, the focus ring, a caret)
// read as bars and brackets: they are not text a user reads.
bool isEdgeGlyph(QChar c)
{
    static const QString edges = QStringLiteral("|[]{}()!/\\_\u2014\u2013-~`'\".,:;");
    return edges.contains(c);
}

QString withoutEdgeGlyphs(const QString& word)
{
    const bool hasLetterOrNumber = std::any_of(word.begin(), word.end(), [](QChar c) { return c.isLetterOrNumber(); });
    if (!hasLetterOrNumber) {
        // Stops and commas are text (they join "example" and "org"); a lone
        // symbol is an icon's outline (the Apple menu reads as "@").
        static const QString stops = QStringLiteral(".,:;");
        if (std::all_of(word.begin(), word.end(), [](QChar c) { return stops.contains(c); })) {
            return word;
        }
        return word.size() == 1 || std::all_of(word.begin(), word.end(), isEdgeGlyph) ? QString() : word;
    }
    // Bars and brackets clinging to a word's ends are the control's edges.
    static const QString clinging = QStringLiteral("|[]{}");
    qsizetype first = 0;
    qsizetype last = word.size();
    while (first < last && clinging.contains(word[first])) {
        ++first;
    }
    while (last > first && clinging.contains(word[last - 1])) {
        --last;
    }
    return word.mid(first, last - first);
}

// A glyph as Tesseract placed it.
struct Glyph : PixelBox {
    QString text;
};

// Words of one line belong to one label while the gap between them is a
// space, not the margins of two neighbouring controls: at most one and a
// half times their mean character width (a space is about half of one, the
// margins of two controls several). Box heights would be a poorer measure:
// a word's box grows with whatever touches it.
constexpr double kMaximumWordGapPerCharacterWidth = 1.5;

// Tesseract sometimes reads glyphs of two neighbouring controls as one word
// (the one-letter buttons "B" and "R" side by side as "br"): a word splits
// where the gap between two of its glyphs is wider than that between words
// of one label.
std::vector<std::vector<Glyph>> piecesOf(std::vector<Glyph> glyphs)
{
    std::vector<std::vector<Glyph>> pieces;
    if (glyphs.empty()) {
        return pieces;
    }
    double widths = 0;
    for (const Glyph& glyph : glyphs) {
        widths += glyph.right - glyph.left;
    }
    const double widestGap = kMaximumWordGapPerCharacterWidth * widths / double(glyphs.size());
    pieces.emplace_back();
    for (std::size_t index = 0; index < glyphs.size(); ++index) {
        if (index > 0 && glyphs[index].left - glyphs[index - 1].right > widestGap) {
            pieces.emplace_back();
        }
        pieces.back().push_back(std::move(glyphs[index]));
    }
    return pieces;
}

// Reads the words of the last recognition, glyph by glyph, so that a word
// that spans two controls comes back as the pieces it is made of.
std::vector<Word> recognisedWords(tesseract::TessBaseAPI& api)
{
    std::vector<Word> words;
    std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
    if (!iterator) {
        return words;
    }
    struct ReadWord {
        Word whole;
        std::vector<Glyph> glyphs;
    };
    std::vector<ReadWord> read;
    int line = -1;
    do {
        if (iterator->Empty(tesseract::RIL_SYMBOL)) {
            continue;
        }
        if (line < 0 || iterator->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            ++line;
        }
        if (read.empty() || iterator->IsAtBeginningOf(tesseract::RIL_WORD)) {
            ReadWord word;
            iterator->BoundingBox(tesseract::RIL_WORD, &word.whole.left, &word.whole.top, &word.whole.right,
                                  &word.whole.bottom);
            const std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_WORD));
            word.whole.text = text ? QString::fromUtf8(text.get()).trimmed() : QString();
            word.whole.confidence = iterator->Confidence(tesseract::RIL_WORD) / 100.0f;
            word.whole.line = line;
            read.push_back(std::move(word));
        }
        Glyph glyph;
        if (!iterator->BoundingBox(tesseract::RIL_SYMBOL, &glyph.left, &glyph.top, &glyph.right, &glyph.bottom)) {
            continue;
        }
        const std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_SYMBOL));
        glyph.text = text ? QString::fromUtf8(text.get()) : QString();
        read.back().glyphs.push_back(std::move(glyph));
    } while (iterator->Next(tesseract::RIL_SYMBOL));

    for (ReadWord& word : read) {
        std::vector<std::vector<Glyph>> pieces = piecesOf(std::move(word.glyphs));
        if (pieces.size() <= 1) {
            word.whole.text = withoutEdgeGlyphs(word.whole.text);
            if (!word.whole.text.isEmpty()) {
                words.push_back(std::move(word.whole));
            }
            continue;
        }
        for (const std::vector<Glyph>& piece : pieces) {
            Word part = word.whole;
            part.text.clear();
            static_cast<PixelBox&>(part) = piece.front();
            for (const Glyph& glyph : piece) {
                part.text += glyph.text;
                part.unite(glyph);
            }
            part.text = withoutEdgeGlyphs(part.text.trimmed());
            if (!part.text.isEmpty()) {
                words.push_back(std::move(part));
            }
        }
    }
    return words;
}

// A glyph on its own (a one-letter toolbar button, "B" for bold) is often
// no text line to the sparse-text pass: it finds none, or joins the glyph
// with a neighbour's. Such glyphs are found among the ink the pass left
// unread: a blob of glyph size with clear space around it, each read again
// as one character. Sizes at one pixel per point, times the prepared scale.
constexpr int kShortestLoneGlyph = 7;
constexpr int kTallestLoneGlyph = 16;
constexpr double kWidestLoneGlyphPerHeight = 1.3;
// A glyph's strokes cover well under this share of its box; a filled shape
// (the arrow box of a pop-up button, a badge) more, and reads as "8".
constexpr double kMostLoneGlyphInk = 0.6;
constexpr int kDarkestBackgroundGrey = 128;
// The clear space around it, in glyph heights: a letter of a word has
// neighbours closer than this beside it, a control's edge or another line
// lies closer than this above or below it.
constexpr double kLoneGlyphClearanceBeside = 0.8;
constexpr double kLoneGlyphClearanceAbove = 0.25;
// The room around the glyph that the single-character read sees.
constexpr double kLoneGlyphReadMargin = 0.3;
// A lone glyph is read with less context than a word; only a confident
// letter or digit counts (the outline of an icon reads as a letter with
// little confidence).
constexpr float kLeastLoneGlyphConfidence = 0.6f;
// A bound on the extra reads of one image, each a few milliseconds.
constexpr int kMostLoneGlyphReads = 24;

// The connected blobs of ink in the image Tesseract read, as it thresholded it.
std::vector<PixelBox> inkBlobs(tesseract::TessBaseAPI& api)
{
    std::vector<PixelBox> blobs;
    Pix* binary = api.GetThresholdedImage();
    if (!binary) {
        return blobs;
    }
    Boxa* boxes = pixConnCompBB(binary, 8);
    const int count = boxes ? boxaGetCount(boxes) : 0;
    blobs.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        l_int32 x = 0;
        l_int32 y = 0;
        l_int32 w = 0;
        l_int32 h = 0;
        if (boxaGetBoxGeometry(boxes, index, &x, &y, &w, &h) == 0) {
            blobs.push_back({x, y, x + w, y + h});
        }
    }
    boxaDestroy(&boxes);
    pixDestroy(&binary);
    return blobs;
}

double inkShare(const QImage& grey, const PixelBox& box)
{
    int ink = 0;
    for (int y = box.top; y < box.bottom; ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = box.left; x < box.right; ++x) {
            ink += line[x] < kDarkestBackgroundGrey ? 1 : 0;
        }
    }
    return double(ink) / double(std::max(1, box.width() * box.height()));
}

// Blobs of glyph size and shape, away from every other blob and from every
// word read, in `grey` (the prepared image).
std::vector<PixelBox> loneGlyphBlobs(const std::vector<PixelBox>& blobs, const std::vector<Word>& words, int scale,
                                     const QImage& grey)
{
    const QSize imageSize = grey.size();
    std::vector<PixelBox> lone;
    for (const PixelBox& blob : blobs) {
        const int height = blob.height();
        if (height < kShortestLoneGlyph * scale || height > kTallestLoneGlyph * scale
            || blob.width() > kWidestLoneGlyphPerHeight * height) {
            continue;
        }
        const int beside = static_cast<int>(std::ceil(kLoneGlyphClearanceBeside * height));
        const int above = static_cast<int>(std::ceil(kLoneGlyphClearanceAbove * height));
        const PixelBox around{blob.left - beside, blob.top - above, blob.right + beside, blob.bottom + above};
        if (around.left < 0 || around.top < 0 || around.right > imageSize.width()
            || around.bottom > imageSize.height()) {
            continue;
        }
        const bool read =
            std::any_of(words.begin(), words.end(), [&](const Word& word) { return blob.intersects(word); });
        if (read) {
            continue;
        }
        // Ink whose box holds the glyph's is a frame around it (a window's
        // or a control's outline), not a neighbour.
        const bool crowded = std::any_of(blobs.begin(), blobs.end(), [&](const PixelBox& other) {
            return &other != &blob && other.intersects(around) && !other.contains(blob);
        });
        if (!crowded && inkShare(grey, blob) <= kMostLoneGlyphInk) {
            lone.push_back(blob);
        }
    }
    return lone;
}

// Reads each lone glyph as a single character; the confident letters and
// digits come back as words of their own lines, numbered from `nextLine`.
std::vector<Word> loneGlyphWords(tesseract::TessBaseAPI& api, const std::vector<PixelBox>& glyphs, int nextLine)
{
    std::vector<Word> words;
    api.SetPageSegMode(tesseract::PSM_SINGLE_CHAR);
    for (std::size_t index = 0; index < glyphs.size() && index < std::size_t(kMostLoneGlyphReads); ++index) {
        const PixelBox& glyph = glyphs[index];
        const int margin = static_cast<int>(std::ceil(kLoneGlyphReadMargin * glyph.height()));
        api.SetRectangle(glyph.left - margin, glyph.top - margin, glyph.width() + 2 * margin,
                         glyph.height() + 2 * margin);
        if (api.Recognize(nullptr) != 0) {
            continue;
        }
        std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
        if (!iterator || iterator->Empty(tesseract::RIL_SYMBOL)) {
            continue;
        }
        const std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_SYMBOL));
        const QString character = text ? QString::fromUtf8(text.get()).trimmed() : QString();
        const float confidence = iterator->Confidence(tesseract::RIL_SYMBOL) / 100.0f;
        if (character.size() != 1 || !character[0].isLetterOrNumber() || confidence < kLeastLoneGlyphConfidence) {
            continue;
        }
        words.push_back({glyph, character, confidence, nextLine++});
    }
    api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    return words;
}

// Closer than this share of a character, two words were one with a stop
// inside ("example" "." "org"): they join without a space.
constexpr double kMaximumJoinedGapPerCharacterWidth = 0.45;

double meanCharacterWidth(const Word& a, const Word& b)
{
    return double(a.right - a.left + b.right - b.left) / double(a.text.size() + b.text.size());
}

bool continuesLabel(const Word& previous, const Word& word)
{
    return previous.line == word.line && word.left >= previous.left
        && word.left - previous.right <= kMaximumWordGapPerCharacterWidth * meanCharacterWidth(previous, word);
}

bool isPunctuationOnly(const QString& text)
{
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

struct Label : PixelBox {
    QString text;
    int wordCount = 0;
    double confidenceSum = 0;
};

std::vector<Label> labelsOf(const std::vector<Word>& words)
{
    std::vector<Label> labels;
    const Word* previous = nullptr;
    for (const Word& word : words) {
        const bool continues = previous && continuesLabel(*previous, word);
        if (!continues) {
            labels.push_back({word, {}, 0, 0});
        }
        Label& label = labels.back();
        if (continues
            && word.left - previous->right > kMaximumJoinedGapPerCharacterWidth * meanCharacterWidth(*previous, word)) {
            label.text += QLatin1Char(' ');
        }
        label.text += word.text;
        ++label.wordCount;
        label.unite(word);
        label.confidenceSum += word.confidence;
        previous = &word;
    }
    return labels;
}

}  // namespace

struct TesseractTextRecognizer::Engine {
    EngineKey key;
    tesseract::TessBaseAPI api;
};

TesseractTextRecognizer::TesseractTextRecognizer(QString dataPath) : m_dataPath(std::move(dataPath))
{
}

TesseractTextRecognizer::~TesseractTextRecognizer() = default;

std::optional<QString> TesseractTextRecognizer::tesseractLanguage(const QStringList& recognitionLanguages)
{
    for (const QString& language : recognitionLanguages) {
        const QString primary = language.section(QLatin1Char('-'), 0, 0).toLower();
        if (primary == QLatin1String("en")) {
            return QStringLiteral("eng");
        }
    }
    return std::nullopt;
}

std::unique_ptr<TesseractTextRecognizer::Engine> TesseractTextRecognizer::takeEngine(const EngineKey& key)
{
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_idleEngines.begin(); it != m_idleEngines.end(); ++it) {
            if ((*it)->key == key) {
                std::unique_ptr<Engine> engine = std::move(*it);
                m_idleEngines.erase(it);
                return engine;
            }
        }
    }
    auto engine = std::make_unique<Engine>();
    engine->key = key;
    // The dictionaries are chosen when the engine starts and cannot change
    // afterwards, hence one engine per setting.
    std::vector<std::string> names;
    std::vector<std::string> values;
    if (!key.usesDictionaries) {
        names = {"load_system_dawg", "load_freq_dawg"};
        values = {"0", "0"};
    }
    // Sauvola's local threshold (method 2; 0 is Otsu's, one threshold for
    // the whole screen, which loses grey text on white such as placeholders
    // to the darker wallpaper and bars around it). Read when the engine starts.
    // A factor below Tesseract's 0.34 keeps the thin strokes of small grey
    // text (a 10-pixel status line on the window grey) as ink.
    names.insert(names.end(), {"thresholding_method", "thresholding_kfactor"});
    values.insert(values.end(), {"2", "0.2"});
    const QByteArray dataPath = m_dataPath.toLocal8Bit();
    const QByteArray language = key.language.toUtf8();
    if (engine->api.Init(m_dataPath.isEmpty() ? nullptr : dataPath.constData(), language.constData(),
                         tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false)
        != 0) {
        throw TextRecognitionError(
            QStringLiteral("Tesseract could not load the language data \"%1\"").arg(key.language));
    }
    engine->api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    return engine;
}

void TesseractTextRecognizer::giveBack(std::unique_ptr<Engine> engine)
{
    engine->api.Clear();
    const std::lock_guard lock(m_mutex);
    m_idleEngines.push_back(std::move(engine));
}

std::vector<RecognizedTextObservation> TesseractTextRecognizer::recognizeText(const QImage& image,
                                                                              const TextRecognitionRequest& request)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        throw TextRecognitionError(QStringLiteral("The image is empty."));
    }
    const auto language = tesseractLanguage(request.recognitionLanguages);
    if (!language) {
        throw TextRecognitionError(QStringLiteral("No text recognition for the languages \"%1\"")
                                       .arg(request.recognitionLanguages.join(QStringLiteral(", "))));
    }
    std::unique_ptr<Engine> engine = takeEngine(EngineKey{*language, request.usesLanguageCorrection});
    tesseract::TessBaseAPI& api = engine->api;

    const int scale = scaleFor(image);
    const QImage pixels = preparedImage(image, scale);
    api.SetImage(pixels.constBits(), pixels.width(), pixels.height(), 1, static_cast<int>(pixels.bytesPerLine()));
    api.SetSourceResolution(sourceResolution(image) * scale);
    sizeThreadTeamsByLoad();
    if (api.Recognize(nullptr) != 0) {
        giveBack(std::move(engine));
        throw TextRecognitionError(QStringLiteral("Tesseract could not recognise the image."));
    }
    std::vector<Word> words = recognisedWords(api);
    const std::vector<PixelBox> lone = loneGlyphBlobs(inkBlobs(api), words, scale, pixels);
    if (!lone.empty()) {
        const int nextLine = words.empty() ? 0 : words.back().line + 1;
        for (Word& glyph : loneGlyphWords(api, lone, nextLine)) {
            words.push_back(std::move(glyph));
        }
    }
    giveBack(std::move(engine));

    // Boxes and the minimum height are measured on the image as given.
    const double width = image.width();
    const double height = image.height();
    const double minimumHeight = request.minimumTextHeight * height;
    std::vector<RecognizedTextObservation> observations;
    for (const Label& label : labelsOf(words)) {
        if (isPunctuationOnly(label.text)) {
            continue;
        }
        const double left = double(label.left) / scale;
        const double top = double(label.top) / scale;
        const double right = double(label.right) / scale;
        const double bottom = double(label.bottom) / scale;
        if (bottom - top < minimumHeight) {
            continue;
        }
        RecognizedTextObservation observation;
        observation.boundingBox =
            Rect(left / width, 1.0 - bottom / height, (right - left) / width, (bottom - top) / height);
        observation.topCandidates.push_back({label.text, static_cast<float>(label.confidenceSum / label.wordCount)});
        observations.push_back(std::move(observation));
    }
    return observations;
}

}  // namespace diruzu
