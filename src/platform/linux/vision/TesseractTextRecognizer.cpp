#include "platform/linux/vision/TesseractTextRecognizer.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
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
// thread count is set to. On a busy machine those threads spun against the
// workers already running recognitions (one recognition took over a minute
// instead of a second), and sizing the teams by the machine's load asks for
// the load at every layer of every glyph, which cost a third of a read. The
// parallel work is the regions of a pass, each read on a worker of its
// own: the calling thread runs the network's layers alone, without a team.
// The OpenMP runtime comes with Tesseract and is looked up at run time, so
// nothing else links it; the setting belongs to the calling thread.
void readWithoutThreadTeams()
{
    using SetMaxActiveLevels = void (*)(int);
    static const auto setMaxActiveLevels =
        reinterpret_cast<SetMaxActiveLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setMaxActiveLevels) {
        setMaxActiveLevels(0);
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
constexpr int kWidestCrossingStroke = 6;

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
        int lastThin = -1;
        int background = 0;
        for (int along = 0; along <= length; ++along) {
            if (along < length && isThin(along, line)) {
                runStart = runStart < 0 ? along : runStart;
                lastThin = along;
                background = std::max(background, value(along, line + 2));
                continue;
            }
            // An underline runs on through the strokes that cross it (the
            // descender of a "g" or a "p"): pixels as dark as a line, at
            // most a stroke wide. Short links are no longer than a few
            // glyphs: broken there, their underline was never a line.
            if (!vertical && runStart >= 0 && along < length && along - lastThin <= kWidestCrossingStroke
                && value(along, line) + kLineContrast <= background) {
                continue;
            }
            if (runStart >= 0 && lastThin + 1 - runStart > longestStroke) {
                for (int position = runStart; position <= lastThin; ++position) {
                    // The strokes that cross an underline or stand on it
                    // stay whole: under a dark pixel, the line is theirs.
                    if (!isThin(position, line)
                        || (!vertical && value(position, line - 1) + kLineContrast <= background)) {
                        continue;
                    }
                    const int fill = std::max(value(position, line - 2), value(position, line + 2));
                    uchar* pixel = vertical ? grey.scanLine(position) + line : grey.scanLine(line) + position;
                    *pixel = static_cast<uchar>(std::max<int>(*pixel, fill));
                }
            }
            runStart = -1;
            background = 0;
        }
    }
}

void removeThinLines(QImage& grey)
{
    // The rows looked up once: the passes read five pixels around each one.
    std::vector<const uchar*> rows(static_cast<std::size_t>(grey.height()));
    for (int y = 0; y < grey.height(); ++y) {
        rows[std::size_t(y)] = grey.scanLine(y);
    }
    const auto at = [&rows](const QImage&, int x, int y) -> int { return rows[std::size_t(y)][x]; };
    clearThinRuns(grey, grey.height(), grey.width(), kLongestVerticalStroke, true, at);
    clearThinRuns(grey, grey.width(), grey.height(), kLongestHorizontalStroke, false, at);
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

// Text is dark, and where it has a colour (links, prominent buttons) a dark
// one. Coloured shapes that are not text become background:
// - bright saturated shapes (the window buttons, a focus ring, badges),
//   whose outlines read as "e", "o", "0" or ":", with the tinted rim where
//   their colour thins into the background: every tinted area that holds a
//   bright saturated block of 3 × 3 pixels and no dark saturated pixel;
// - small filled shapes of a dark colour (the blue box of a pop-up button's
//   arrows, a ticked check box) with whatever light mark they carry.
// A tinted area that holds dark saturated pixels is coloured text (a link's
// blue, its smoothed edges and its underline, which may be all a thin
// stroke has: the stem of a "T" between two pixel columns): it stays.
constexpr int kBrightestTextGrey = 110;
constexpr int kLeastIconSaturation = 128;
constexpr int kLeastTintSaturation = 24;
// A dark coloured icon: a shape of at most this side that fills at least
// this share of its box. Coloured text never fills a box that large; a
// coloured button with a light title is wider.
constexpr int kWidestColouredIcon = 24;
constexpr int kNarrowestColouredIcon = 8;
constexpr double kLeastIconFill = 0.5;
// The widest stroke of a light title on a fill, at twice the interface size.
constexpr int kWidestFillStroke = 5;

enum class Tint : uchar { neutral, tinted, bright, dark };

Tint tintOf(QRgb pixel)
{
    const int brightest = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
    const int chroma = brightest - std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
    // The saturation, 255 × chroma ÷ brightest, against each bound.
    if (255 * chroma < kLeastTintSaturation * brightest) {
        return Tint::neutral;
    }
    if (255 * chroma < kLeastIconSaturation * brightest) {
        return Tint::tinted;
    }
    return qGray(pixel) > kBrightestTextGrey ? Tint::bright : Tint::dark;
}

// The 8-connected areas of the pixels `joins` accepts, found as runs along
// the rows (a screen's areas are mostly long runs): each area's runs, row
// by row from the top.
struct AreaRun {
    int row = 0;
    int left = 0;
    int right = 0;  // excluded
};

template <typename Joins>
std::vector<std::vector<AreaRun>> areasOf(int width, int height, Joins joins)
{
    std::vector<AreaRun> runs;
    std::vector<std::size_t> rowStart(std::size_t(height) + 1, 0);
    for (int y = 0; y < height; ++y) {
        rowStart[std::size_t(y)] = runs.size();
        for (int x = 0; x < width;) {
            if (!joins(std::size_t(y) * std::size_t(width) + std::size_t(x))) {
                ++x;
                continue;
            }
            const int left = x;
            while (x < width && joins(std::size_t(y) * std::size_t(width) + std::size_t(x))) {
                ++x;
            }
            runs.push_back({y, left, x});
        }
    }
    rowStart[std::size_t(height)] = runs.size();
    std::vector<int> parents(runs.size());
    for (std::size_t index = 0; index < runs.size(); ++index) {
        parents[index] = static_cast<int>(index);
    }
    const auto root = [&](int index) {
        while (parents[std::size_t(index)] != index) {
            parents[std::size_t(index)] = parents[std::size_t(parents[std::size_t(index)])];
            index = parents[std::size_t(index)];
        }
        return index;
    };
    for (int y = 1; y < height; ++y) {
        std::size_t above = rowStart[std::size_t(y) - 1];
        for (std::size_t here = rowStart[std::size_t(y)]; here < rowStart[std::size_t(y) + 1]; ++here) {
            // Runs of the row above that touch this one, corners included.
            while (above < rowStart[std::size_t(y)] && runs[above].right < runs[here].left) {
                ++above;
            }
            for (std::size_t other = above; other < rowStart[std::size_t(y)] && runs[other].left <= runs[here].right;
                 ++other) {
                parents[std::size_t(root(int(here)))] = root(int(other));
            }
        }
    }
    std::vector<std::vector<AreaRun>> areas;
    std::vector<int> areaOfRoot(runs.size(), -1);
    for (std::size_t index = 0; index < runs.size(); ++index) {
        int& area = areaOfRoot[std::size_t(root(int(index)))];
        if (area < 0) {
            area = static_cast<int>(areas.size());
            areas.emplace_back();
        }
        areas[std::size_t(area)].push_back(runs[index]);
    }
    return areas;
}

QImage greyWithoutBrightColours(const QImage& image)
{
    const QImage colour = image.convertToFormat(QImage::Format_RGB32);
    const int width = colour.width();
    const int height = colour.height();
    QImage grey(colour.size(), QImage::Format_Grayscale8);
    std::vector<Tint> tint(std::size_t(width) * std::size_t(height), Tint::neutral);
    bool anyColour = false;
    for (int y = 0; y < height; ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(colour.constScanLine(y));
        uchar* target = grey.scanLine(y);
        Tint* tints = tint.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            target[x] = static_cast<uchar>(qGray(source[x]));
            tints[x] = tintOf(source[x]);
            anyColour = anyColour || tints[x] == Tint::bright || tints[x] == Tint::dark;
        }
    }
    if (!anyColour) {
        return grey;
    }
    const auto clear = [&](const AreaRun& run) {
        std::fill(grey.scanLine(run.row) + run.left, grey.scanLine(run.row) + run.right, uchar(255));
    };
    const auto at = [&](std::size_t index) { return tint[index]; };
    // The inside of a light glyph on a filled button (the bowl of a "D" in
    // a title at twice the size) is a small shape of the fill's colour too,
    // but the fill lies a stroke beyond it; around an icon, none does.
    const auto liesInAFill = [&](const PixelBox& box) {
        const PixelBox around{std::max(0, box.left - kWidestFillStroke), std::max(0, box.top - kWidestFillStroke),
                              std::min(width, box.right + kWidestFillStroke),
                              std::min(height, box.bottom + kWidestFillStroke)};
        for (int y = around.top; y < around.bottom; ++y) {
            const Tint* tints = tint.data() + std::size_t(y) * std::size_t(width);
            for (int x = around.left; x < around.right; ++x) {
                const bool inside = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
                if (!inside && tints[x] == Tint::dark) {
                    return true;
                }
            }
        }
        return false;
    };
    // Dark coloured icons, with their marks and rims.
    for (const std::vector<AreaRun>& area :
         areasOf(width, height, [&](std::size_t index) { return at(index) == Tint::dark; })) {
        PixelBox box{width, height, 0, 0};
        std::size_t count = 0;
        for (const AreaRun& run : area) {
            box.unite({run.left, run.row, run.right, run.row + 1});
            count += std::size_t(run.right - run.left);
        }
        if (box.width() > kWidestColouredIcon || box.height() > kWidestColouredIcon
            || box.width() < kNarrowestColouredIcon || box.height() < kNarrowestColouredIcon
            || double(count) < kLeastIconFill * box.width() * box.height() || liesInAFill(box)) {
            continue;
        }
        const PixelBox withRim{std::max(0, box.left - 1), std::max(0, box.top - 1), std::min(width, box.right + 1),
                               std::min(height, box.bottom + 1)};
        for (int y = withRim.top; y < withRim.bottom; ++y) {
            clear({y, withRim.left, withRim.right});
            std::fill_n(tint.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(width) + std::size_t(withRim.left)),
                        withRim.width(), Tint::neutral);
        }
    }
    // A shape has area: a bright pixel with bright ones all around it. A
    // thin stroke of a link drawn between two pixel columns (an "i") is
    // bright alone, without a core.
    const auto isBrightCore = [&](int x, int y) {
        if (x < 1 || y < 1 || x + 1 >= width || y + 1 >= height) {
            return false;
        }
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (tint[std::size_t(y + dy) * std::size_t(width) + std::size_t(x + dx)] != Tint::bright) {
                    return false;
                }
            }
        }
        return true;
    };
    for (const std::vector<AreaRun>& area :
         areasOf(width, height, [&](std::size_t index) { return at(index) != Tint::neutral; })) {
        bool hasDark = false;
        bool hasCore = false;
        for (const AreaRun& run : area) {
            const Tint* tints = tint.data() + std::size_t(run.row) * std::size_t(width);
            for (int x = run.left; x < run.right && !hasDark; ++x) {
                hasDark = tints[x] == Tint::dark;
                hasCore = hasCore || (tints[x] == Tint::bright && isBrightCore(x, run.row));
            }
            if (hasDark) {
                break;
            }
        }
        if (hasDark || !hasCore) {
            continue;
        }
        for (const AreaRun& run : area) {
            clear(run);
        }
    }
    return grey;
}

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
// of one label. It also misses the space of short small words ("Sign in"
// and "Log in" at 12 or 13 pixels read as "Signin", "Login"): a word splits
// too where one gap is at least twice every other and half a glyph wide,
// which the gaps between the letters of a word never are.
constexpr double kMissedSpacePerOtherGap = 2.0;
constexpr double kMissedSpacePerGlyphWidth = 0.5;

std::vector<std::vector<Glyph>> piecesOf(std::vector<Glyph> glyphs)
{
    std::vector<std::vector<Glyph>> pieces;
    if (glyphs.empty()) {
        return pieces;
    }
    std::vector<int> widths;
    double widthSum = 0;
    for (const Glyph& glyph : glyphs) {
        widths.push_back(glyph.right - glyph.left);
        widthSum += glyph.right - glyph.left;
    }
    const double widestGap = kMaximumWordGapPerCharacterWidth * widthSum / double(glyphs.size());
    std::optional<std::size_t> missedSpace;
    if (glyphs.size() >= 3) {
        std::vector<int> gaps;
        for (std::size_t index = 1; index < glyphs.size(); ++index) {
            gaps.push_back(glyphs[index].left - glyphs[index - 1].right);
        }
        const auto widest = std::max_element(gaps.begin(), gaps.end());
        int nextWidest = std::numeric_limits<int>::min();
        for (auto gap = gaps.begin(); gap != gaps.end(); ++gap) {
            nextWidest = gap == widest ? nextWidest : std::max(nextWidest, *gap);
        }
        std::nth_element(widths.begin(), widths.begin() + std::ptrdiff_t(widths.size() / 2), widths.end());
        const double medianWidth = widths[widths.size() / 2];
        if (*widest >= kMissedSpacePerOtherGap * std::max(nextWidest, 1)
            && *widest >= kMissedSpacePerGlyphWidth * medianWidth) {
            missedSpace = std::size_t(widest - gaps.begin()) + 1;
        }
    }
    pieces.emplace_back();
    for (std::size_t index = 0; index < glyphs.size(); ++index) {
        if (index > 0 && (glyphs[index].left - glyphs[index - 1].right > widestGap || missedSpace == index)) {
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
// A glyph's strokes cover at most this share of its box (a bold capital
// about two thirds); a filled shape (the arrow box of a pop-up button, a
// badge) more, and reads as "8".
constexpr double kMostLoneGlyphInk = 0.72;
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

// One letter or digit, whatever punctuation clings to it ("6)"): an icon's
// outline reads so as readily as a one-letter button does, so such a label
// counts only from the confidence asked of a glyph read on its own.
bool isOneCharacter(const QString& text)
{
    return std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }) == 1;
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
    std::unique_ptr<Engine> engine = makeEngine(key);
    const std::lock_guard lock(m_mutex);
    ++engineCount(key);
    return engine;
}

int& TesseractTextRecognizer::engineCount(const EngineKey& key)
{
    for (auto& [countedKey, count] : m_engineCounts) {
        if (countedKey == key) {
            return count;
        }
    }
    return m_engineCounts.emplace_back(key, 0).second;
}

void TesseractTextRecognizer::prepareReaders(const TextRecognitionRequest& request, int readers)
{
    const EngineKey key = engineKey(request);
    {
        const std::lock_guard lock(m_mutex);
        if (engineCount(key) >= readers) {
            return;
        }
        // Counted before it is made, so that helpers preparing at once make
        // one each, not one too many.
        ++engineCount(key);
    }
    std::unique_ptr<Engine> engine;
    try {
        engine = makeEngine(key);
    } catch (...) {
        const std::lock_guard lock(m_mutex);
        --engineCount(key);
        throw;
    }
    giveBack(std::move(engine));
}

std::unique_ptr<TesseractTextRecognizer::Engine> TesseractTextRecognizer::makeEngine(const EngineKey& key) const
{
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

namespace {

// ---- where the text is ---------------------------------------------------------

// Ink is a stroke: a pixel darker (or lighter) by this much than pixels on
// both sides of it, along a row or a column, within a few pixels. Edges of
// wider shapes (a window against the wallpaper, a field against the window)
// have a different side each way and are no ink; glyphs, icons and the
// short lines left beside them are.
constexpr int kLeastStrokeContrast = 40;
constexpr int kWidestStroke = 4;
// Pixels closer than this in grey are alike: flat screen, not ink.
constexpr int kFlatInk = kLeastStrokeContrast / 4;
// Unbroken ink longer than any stroke of a glyph is a line (a window's edge
// in its shadow, a separator the line removal left): no text.
constexpr int kLongestInkRunAcross = 64;
constexpr int kLongestInkRunAlong = 48;
// Ink this close belongs to one region (pixels at one pixel per point):
// across a line, more than the widest gap that joins two words of one label
// and than the clear space a lone glyph needs beside it; above and below,
// more than the clear space it needs there. A region is read with this much
// room around its ink, so that the room holds no ink of another region.
constexpr int kRegionGapAcross = 40;
constexpr int kRegionGapAlong = 6;
// Ink lower than this holds no text a user reads.
constexpr int kLowestTextInk = 4;
// The pixels beside the ink kept as they are when a region's room is
// cleared: a glyph's smoothed edge.
constexpr int kInkEdge = 2;

// What the ink search tells a pixel of the prepared image is: part of a
// stroke (darker or lighter than both sides of it), of a line (a run of one
// kind of stroke longer than a glyph's), or neither.
enum InkFlag : uchar { noInk = 0, darkStroke = 1, lightStroke = 2, darkLine = 3, lightLine = 4 };

bool isStroke(uchar flag)
{
    return flag == darkStroke || flag == lightStroke;
}

bool isLine(uchar flag)
{
    return flag == darkLine || flag == lightLine;
}

// One `InkFlag` per pixel of `grey` (the prepared image at one pixel per
// point), row by row.
std::vector<uchar> inkFlags(const QImage& grey)
{
    const int width = grey.width();
    const int height = grey.height();
    std::vector<uchar> ink(std::size_t(width) * std::size_t(height), 0);
    std::vector<const uchar*> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        rows[std::size_t(y)] = grey.constScanLine(y);
    }
    const auto at = [&](int x, int y) -> int { return rows[std::size_t(y)][x]; };
    // A stroke across direction (dx, dy): the nearest pixels on both sides,
    // up to the widest stroke away, hold a lighter one each (a dark stroke)
    // or a darker one each (a light stroke).
    const auto stroke = [&](int x, int y, int dx, int dy) -> uchar {
        const int value = at(x, y);
        int lightest[2] = {value, value};
        int darkest[2] = {value, value};
        for (int side = 0; side < 2; ++side) {
            const int sign = side == 0 ? -1 : 1;
            for (int step = 1; step <= kWidestStroke; ++step) {
                const int px = x + sign * step * dx;
                const int py = y + sign * step * dy;
                if (px < 0 || py < 0 || px >= width || py >= height) {
                    break;
                }
                const int other = at(px, py);
                lightest[side] = std::max(lightest[side], other);
                darkest[side] = std::min(darkest[side], other);
            }
        }
        if (std::min(lightest[0], lightest[1]) - value >= kLeastStrokeContrast) {
            return darkStroke;
        }
        return value - std::max(darkest[0], darkest[1]) >= kLeastStrokeContrast ? lightStroke : noInk;
    };
    // Most of a screen is flat: a pixel like its four neighbours is no ink.
    for (int y = 0; y < height; ++y) {
        const uchar* line = grey.constScanLine(y);
        const uchar* above = y > 0 ? grey.constScanLine(y - 1) : line;
        const uchar* below = y + 1 < height ? grey.constScanLine(y + 1) : line;
        uchar* flags = ink.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            const int value = line[x];
            const int left = x > 0 ? line[x - 1] : value;
            const int right = x + 1 < width ? line[x + 1] : value;
            if (std::abs(value - left) < kFlatInk && std::abs(value - right) < kFlatInk
                && std::abs(value - above[x]) < kFlatInk && std::abs(value - below[x]) < kFlatInk) {
                continue;
            }
            const uchar across = stroke(x, y, 1, 0);
            const uchar along = stroke(x, y, 0, 1);
            flags[x] = across == darkStroke || along == darkStroke ? uchar(darkStroke) : std::max(across, along);
        }
    }
    const auto flagAt = [&](int x, int y) -> uchar& {
        return ink[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    };
    // Runs of one kind of stroke: text alternates dark strokes with the
    // light gaps between them, a line is one kind all along.
    const auto clearLongRuns = [&](int length, int across, int longest, bool vertical) {
        const auto polarity = [](uchar flag) { return flag == darkStroke || flag == darkLine ? 1 : (flag ? 2 : 0); };
        for (int line = 0; line < across; ++line) {
            int start = -1;
            int runPolarity = 0;
            for (int along = 0; along <= length; ++along) {
                const int here = along < length ? polarity(vertical ? flagAt(line, along) : flagAt(along, line)) : 0;
                if (here != 0 && here == runPolarity) {
                    continue;
                }
                if (start >= 0 && along - start > longest) {
                    // Marked apart from ink, so that the other direction
                    // still sees the line whole.
                    for (int position = start; position < along; ++position) {
                        uchar& flag = vertical ? flagAt(line, position) : flagAt(position, line);
                        flag = runPolarity == 1 ? darkLine : lightLine;
                    }
                }
                start = here != 0 ? along : -1;
                runPolarity = here;
            }
        }
    };
    clearLongRuns(width, height, kLongestInkRunAcross, false);
    clearLongRuns(height, width, kLongestInkRunAlong, true);
    return ink;
}

// One flag per pixel of `grey` (the prepared image at one pixel per point),
// row by row: whether it is ink.
std::vector<uchar> inkMask(const QImage& grey)
{
    std::vector<uchar> ink = inkFlags(grey);
    for (uchar& flag : ink) {
        flag = isStroke(flag) ? 1 : 0;
    }
    return ink;
}

// Strokes wider than the search reaches (large text, a crop enlarged for
// reading: a stem 8 pixels wide) show only bits of their edges as ink; at a
// half or a quarter of the size they are ink whole, and their pixels as dark
// as the stroke (or as light) are taken from there, where no line was found
// at a larger size. Only strokes of the kind most of the full size's ink is
// count: at a smaller size, the ground between a line of dark text and a
// dark edge below it is a light stroke too.
constexpr int kSmallerInkSizes = 2;

std::vector<uchar> inkMaskOfAnySize(const QImage& grey)
{
    const int width = grey.width();
    const std::vector<uchar> flags = inkFlags(grey);
    std::vector<uchar> ink(flags.size(), 0);
    std::vector<uchar> lines(flags.size(), 0);
    std::size_t darkCount = 0;
    std::size_t lightCount = 0;
    for (std::size_t index = 0; index < flags.size(); ++index) {
        ink[index] = isStroke(flags[index]) ? 1 : 0;
        lines[index] = isLine(flags[index]) ? 1 : 0;
        darkCount += flags[index] == darkStroke ? 1 : 0;
        lightCount += flags[index] == lightStroke ? 1 : 0;
    }
    const uchar textStroke = darkCount >= lightCount ? darkStroke : lightStroke;
    QImage larger = grey;
    for (int size = 1, factor = 2; size <= kSmallerInkSizes; ++size, factor *= 2) {
        const int smallWidth = larger.width() / 2;
        const int smallHeight = larger.height() / 2;
        if (smallWidth <= 2 * kWidestStroke || smallHeight <= 2 * kWidestStroke) {
            break;
        }
        // Each pixel the mean of two by two, and marked when any of them
        // lies on a line.
        QImage small(smallWidth, smallHeight, QImage::Format_Grayscale8);
        std::vector<uchar> smallLines(std::size_t(smallWidth) * std::size_t(smallHeight), 0);
        for (int y = 0; y < smallHeight; ++y) {
            const uchar* top = larger.constScanLine(2 * y);
            const uchar* bottom = larger.constScanLine(2 * y + 1);
            const uchar* topLines = lines.data() + std::size_t(2 * y) * std::size_t(larger.width());
            const uchar* bottomLines = topLines + larger.width();
            uchar* target = small.scanLine(y);
            uchar* targetLines = smallLines.data() + std::size_t(y) * std::size_t(smallWidth);
            for (int x = 0; x < smallWidth; ++x) {
                target[x] =
                    static_cast<uchar>((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) / 4);
                targetLines[x] = topLines[2 * x] | topLines[2 * x + 1] | bottomLines[2 * x] | bottomLines[2 * x + 1];
            }
        }
        const std::vector<uchar> smallFlags = inkFlags(small);
        for (int y = 0; y < smallHeight; ++y) {
            for (int x = 0; x < smallWidth; ++x) {
                const std::size_t index = std::size_t(y) * std::size_t(smallWidth) + std::size_t(x);
                smallLines[index] |= isLine(smallFlags[index]) ? 1 : 0;
                if (smallFlags[index] != textStroke || smallLines[index]) {
                    continue;
                }
                // Of the pixels the small one stands for, those as dark as
                // it is (or as light): the others are the ground between
                // the glyphs of smaller text, smeared into one stroke.
                const int mean = small.constScanLine(y)[x];
                const bool dark = textStroke == darkStroke;
                for (int row = y * factor; row < (y + 1) * factor; ++row) {
                    const uchar* values = grey.constScanLine(row);
                    uchar* flagsOfRow = ink.data() + std::size_t(row) * std::size_t(width);
                    for (int column = x * factor; column < (x + 1) * factor; ++column) {
                        const int value = values[column];
                        if (dark ? value <= mean + kFlatInk : value + kFlatInk >= mean) {
                            flagsOfRow[column] = 1;
                        }
                    }
                }
            }
        }
        larger = small;
        lines = std::move(smallLines);
    }
    return ink;
}

int findRoot(std::vector<int>& parents, int index)
{
    while (parents[std::size_t(index)] != index) {
        parents[std::size_t(index)] = parents[std::size_t(parents[std::size_t(index)])];
        index = parents[std::size_t(index)];
    }
    return index;
}

// The boxes of the ink of `grey` (the prepared image at one pixel per point):
// ink closer than the region gaps in one box, and boxes whose room reaches
// into another joined, top to bottom, then left to right.
std::vector<PixelBox> inkBoxes(const QImage& grey)
{
    const int width = grey.width();
    const int height = grey.height();
    const std::vector<uchar> ink = inkMask(grey);
    // Runs of ink along each row, bridging gaps narrower than a region gap.
    struct Run {
        int left = 0;
        int right = 0;
        int row = 0;
    };
    std::vector<Run> runs;
    std::vector<int> rowStart(std::size_t(height) + 1, 0);
    for (int y = 0; y < height; ++y) {
        rowStart[std::size_t(y)] = static_cast<int>(runs.size());
        const uchar* flags = ink.data() + std::size_t(y) * std::size_t(width);
        int runLeft = -1;
        int lastInk = -1;
        for (int x = 0; x < width; ++x) {
            if (!flags[x]) {
                continue;
            }
            if (runLeft >= 0 && x - lastInk > kRegionGapAcross) {
                runs.push_back({runLeft, lastInk + 1, y});
                runLeft = -1;
            }
            runLeft = runLeft < 0 ? x : runLeft;
            lastInk = x;
        }
        if (runLeft >= 0) {
            runs.push_back({runLeft, lastInk + 1, y});
        }
    }
    rowStart[std::size_t(height)] = static_cast<int>(runs.size());

    // Runs of rows less than a region gap apart that overlap or come closer
    // than a region gap across belong to one box.
    std::vector<int> parents(runs.size());
    for (std::size_t index = 0; index < runs.size(); ++index) {
        parents[index] = static_cast<int>(index);
    }
    for (int y = 0; y < height; ++y) {
        for (int other = y + 1; other <= std::min(height - 1, y + kRegionGapAlong + 1); ++other) {
            for (int a = rowStart[std::size_t(y)]; a < rowStart[std::size_t(y) + 1]; ++a) {
                for (int b = rowStart[std::size_t(other)]; b < rowStart[std::size_t(other) + 1]; ++b) {
                    const Run& first = runs[std::size_t(a)];
                    const Run& second = runs[std::size_t(b)];
                    if (second.left <= first.right + kRegionGapAcross
                        && first.left <= second.right + kRegionGapAcross) {
                        parents[std::size_t(findRoot(parents, a))] = findRoot(parents, b);
                    }
                }
            }
        }
    }
    std::vector<PixelBox> boxes;
    std::vector<int> boxOfRoot(runs.size(), -1);
    for (std::size_t index = 0; index < runs.size(); ++index) {
        const Run& run = runs[index];
        const PixelBox box{run.left, run.row, run.right, run.row + 1};
        int& slot = boxOfRoot[std::size_t(findRoot(parents, static_cast<int>(index)))];
        if (slot < 0) {
            slot = static_cast<int>(boxes.size());
            boxes.push_back(box);
        } else {
            boxes[std::size_t(slot)].unite(box);
        }
    }
    // A box is wider than its ink: one whose room reaches into another's box
    // joins it, until none does.
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t a = 0; a < boxes.size(); ++a) {
            for (std::size_t b = a + 1; b < boxes.size();) {
                const PixelBox room{boxes[a].left - kRegionGapAcross, boxes[a].top - kRegionGapAlong,
                                    boxes[a].right + kRegionGapAcross, boxes[a].bottom + kRegionGapAlong};
                if (room.intersects(boxes[b])) {
                    boxes[a].unite(boxes[b]);
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(b));
                    joined = true;
                } else {
                    ++b;
                }
            }
        }
    }
    boxes.erase(
        std::remove_if(boxes.begin(), boxes.end(), [](const PixelBox& box) { return box.height() < kLowestTextInk; }),
        boxes.end());
    std::sort(boxes.begin(), boxes.end(),
              [](const PixelBox& a, const PixelBox& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
    return boxes;
}

QRect withRoom(const PixelBox& ink, const QSize& imageSize)
{
    return QRect(QPoint(ink.left - kRegionGapAcross, ink.top - kRegionGapAlong),
                 QPoint(ink.right - 1 + kRegionGapAcross, ink.bottom - 1 + kRegionGapAlong))
        .intersected(QRect(QPoint(0, 0), imageSize));
}

// The flags dilated by `radius` pixels (a square around each set one).
std::vector<uchar> dilated(const std::vector<uchar>& flags, int width, int height, int radius)
{
    std::vector<uchar> across(flags.size(), 0);
    for (int y = 0; y < height; ++y) {
        const uchar* row = flags.data() + std::size_t(y) * std::size_t(width);
        uchar* out = across.data() + std::size_t(y) * std::size_t(width);
        int lastSet = -radius - 1;
        for (int x = 0; x < width + radius; ++x) {
            if (x < width && row[x]) {
                lastSet = x;
            }
            // Set from the last flag up to `radius` right of it, and left of
            // the next one (filled when that one is met).
            if (x - lastSet <= radius && x < width) {
                out[x] = 1;
            }
            if (x < width && row[x]) {
                for (int back = std::max(0, x - radius); back < x; ++back) {
                    out[back] = 1;
                }
            }
        }
    }
    std::vector<uchar> result(flags.size(), 0);
    for (int x = 0; x < width; ++x) {
        int lastSet = -radius - 1;
        for (int y = 0; y < height; ++y) {
            if (across[std::size_t(y) * std::size_t(width) + std::size_t(x)]) {
                lastSet = y;
                for (int back = std::max(0, y - radius); back <= y; ++back) {
                    result[std::size_t(back) * std::size_t(width) + std::size_t(x)] = 1;
                }
            } else if (y - lastSet <= radius) {
                result[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 1;
            }
        }
    }
    return result;
}

// Clears all of a region's prepared pixels but its ink and the glyph edges
// beside it (the edge of the bar or window the text sits in, the wallpaper
// beyond it, a corner of a shape) to the grey just around the ink, which the
// text is read against. False when the region holds no ink.
//
// Light text on a fill (a filled button's title, a dark bar's labels) comes
// out dark on light: cleared to its fill, a region of it would be one dark
// page with light holes, in which Tesseract finds no line; amid the rest of
// a whole screen, it read such a title inside its small dark shape. Each
// piece of kept ink is judged against its own surroundings, so that a filled
// button beside dark text on light reads as well as that text.
bool clearAroundInk(QImage& grey)
{
    const int width = grey.width();
    const int height = grey.height();
    const std::vector<uchar> ink = inkMaskOfAnySize(grey);
    if (std::none_of(ink.begin(), ink.end(), [](uchar flag) { return flag != 0; })) {
        return false;
    }
    const std::vector<uchar> kept = dilated(ink, width, height, kInkEdge);
    const std::vector<uchar> near = dilated(kept, width, height, 1);
    const auto valueAt = [&](std::size_t index) {
        return int(grey.constScanLine(int(index / std::size_t(width)))[index % std::size_t(width)]);
    };
    // The pieces of kept ink, and the pixels just around each.
    const std::vector<std::vector<AreaRun>> pieces =
        areasOf(width, height, [&](std::size_t index) { return kept[index] != 0; });
    std::vector<int> pieceAt(kept.size(), -1);
    for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
        for (const AreaRun& run : pieces[piece]) {
            std::fill_n(pieceAt.begin()
                            + std::ptrdiff_t(std::size_t(run.row) * std::size_t(width) + std::size_t(run.left)),
                        run.right - run.left, int(piece));
        }
    }
    // Calls `visit(value, pieces, count)` for each pixel just around kept
    // ink, with the pieces it touches.
    const auto forEachRingPixel = [&](auto visit) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::size_t index = std::size_t(y) * std::size_t(width) + std::size_t(x);
                if (!near[index] || kept[index]) {
                    continue;
                }
                int touched[9];
                int count = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (x + dx < 0 || y + dy < 0 || x + dx >= width || y + dy >= height) {
                            continue;
                        }
                        const int piece = pieceAt[std::size_t(y + dy) * std::size_t(width) + std::size_t(x + dx)];
                        if (piece >= 0 && std::find(touched, touched + count, piece) == touched + count) {
                            touched[count++] = piece;
                        }
                    }
                }
                visit(valueAt(index), touched, count);
            }
        }
    };
    std::vector<std::vector<int>> rings(pieces.size());
    forEachRingPixel([&](int value, const int* touched, int count) {
        for (int at = 0; at < count; ++at) {
            rings[std::size_t(touched[at])].push_back(value);
        }
    });
    const auto median = [](std::vector<int>& values) {
        std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    // Each piece's ground, and whether the piece is lighter than its ground
    // on the whole.
    std::vector<int> grounds(pieces.size(), 0);
    std::vector<bool> light(pieces.size(), false);
    for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
        if (rings[piece].empty()) {
            continue;
        }
        std::int64_t sum = 0;
        std::int64_t count = 0;
        for (const AreaRun& run : pieces[piece]) {
            const uchar* line = grey.constScanLine(run.row);
            sum = std::accumulate(line + run.left, line + run.right, sum);
            count += run.right - run.left;
        }
        grounds[piece] = median(rings[piece]);
        light[piece] = sum > std::int64_t(grounds[piece]) * count;
    }
    std::vector<int> darkTextRing;
    std::vector<int> lightTextRing;
    forEachRingPixel([&](int value, const int* touched, int count) {
        const bool besideDarkText =
            std::any_of(touched, touched + count, [&](int piece) { return !light[std::size_t(piece)]; });
        (besideDarkText ? darkTextRing : lightTextRing).push_back(value);
    });
    if (darkTextRing.empty() && lightTextRing.empty()) {
        return true;
    }
    // The ground of dark text as it is; where all text is light, its ground
    // turned over.
    const int background = darkTextRing.empty() ? 255 - median(lightTextRing) : median(darkTextRing);
    for (int y = 0; y < height; ++y) {
        uchar* line = grey.scanLine(y);
        const std::size_t rowStart = std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            const int piece = pieceAt[rowStart + std::size_t(x)];
            if (piece < 0) {
                line[x] = static_cast<uchar>(background);
            } else if (light[std::size_t(piece)]) {
                // Turned over and stretched: the piece's ground becomes the
                // region's, the lightest text black.
                const int ground = grounds[std::size_t(piece)];
                const int value = background - (line[x] - ground) * background / std::max(1, 255 - ground);
                line[x] = static_cast<uchar>(std::clamp(value, 0, 255));
            }
        }
    }
    return true;
}

}  // namespace

std::vector<QRect> TesseractTextRecognizer::textRegions(const QImage& image)
{
    if (image.isNull()) {
        return {};
    }
    QImage grey = greyWithoutBrightColours(image);
    removeThinLines(grey);
    std::vector<QRect> regions;
    for (const PixelBox& ink : inkBoxes(grey)) {
        regions.push_back(withRoom(ink, image.size()));
    }
    return regions;
}

std::vector<RecognizedTextObservation> TesseractTextRecognizer::recognizeText(const QImage& image,
                                                                              const TextRecognitionRequest& request)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        throw TextRecognitionError(QStringLiteral("The image is empty."));
    }
    // An image without text still needs the language.
    giveBack(takeEngine(engineKey(request)));
    std::vector<RecognizedTextObservation> observations;
    for (const QRect& region : textRegions(image)) {
        for (RecognizedTextObservation& observation : recognizeTextInRegion(image, region, request)) {
            observations.push_back(std::move(observation));
        }
    }
    return observations;
}

std::vector<RecognizedTextObservation>
TesseractTextRecognizer::recognizeTextInRegion(const QImage& image, const QRect& region,
                                               const TextRecognitionRequest& request)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        throw TextRecognitionError(QStringLiteral("The image is empty."));
    }
    const EngineKey key = engineKey(request);
    const QRect part = region.intersected(image.rect());
    // Only the region's own pixels count: read alone, it reads the same
    // whatever lies around it, in a full pass or after a change elsewhere.
    QImage grey = part.isEmpty() ? QImage() : greyWithoutBrightColours(image.copy(part));
    if (!grey.isNull()) {
        removeThinLines(grey);
    }
    if (grey.isNull() || !clearAroundInk(grey)) {
        // Nothing to read, but the engine is made all the same: a missing
        // language fails here as it would on text, and a warm-up on a
        // blank image starts the engine the first reads need.
        giveBack(takeEngine(key));
        return {};
    }
    return readPrepared(key, grey, part.topLeft(), image, request);
}

TesseractTextRecognizer::EngineKey TesseractTextRecognizer::engineKey(const TextRecognitionRequest& request)
{
    const auto language = tesseractLanguage(request.recognitionLanguages);
    if (!language) {
        throw TextRecognitionError(QStringLiteral("No text recognition for the languages \"%1\"")
                                       .arg(request.recognitionLanguages.join(QStringLiteral(", "))));
    }
    return EngineKey{*language, request.usesLanguageCorrection};
}

std::vector<RecognizedTextObservation> TesseractTextRecognizer::readPrepared(const EngineKey& key, const QImage& grey,
                                                                             QPoint origin, const QImage& image,
                                                                             const TextRecognitionRequest& request)
{
    // The scale follows the whole image, so that every region of it is read
    // at the same size.
    const int scale = scaleFor(image);
    const QImage pixels =
        scale > 1 ? grey.scaled(grey.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : grey;
    std::unique_ptr<Engine> engine = takeEngine(key);
    tesseract::TessBaseAPI& api = engine->api;
    api.SetImage(pixels.constBits(), pixels.width(), pixels.height(), 1, static_cast<int>(pixels.bytesPerLine()));
    api.SetSourceResolution(sourceResolution(image) * scale);
    readWithoutThreadTeams();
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

    // Boxes and the minimum height are measured on the whole image as given.
    const double width = image.width();
    const double height = image.height();
    const double minimumHeight = request.minimumTextHeight * height;
    std::vector<RecognizedTextObservation> observations;
    for (const Label& label : labelsOf(words)) {
        if (isPunctuationOnly(label.text)) {
            continue;
        }
        const double confidence = label.confidenceSum / label.wordCount;
        if (isOneCharacter(label.text) && confidence < kLeastLoneGlyphConfidence) {
            continue;
        }
        const double left = origin.x() + double(label.left) / scale;
        const double top = origin.y() + double(label.top) / scale;
        const double right = origin.x() + double(label.right) / scale;
        const double bottom = origin.y() + double(label.bottom) / scale;
        if (bottom - top < minimumHeight) {
            continue;
        }
        RecognizedTextObservation observation;
        observation.boundingBox =
            Rect(left / width, 1.0 - bottom / height, (right - left) / width, (bottom - top) / height);
        observation.topCandidates.push_back({label.text, static_cast<float>(confidence)});
        observations.push_back(std::move(observation));
    }
    return observations;
}

}  // namespace diruzu
