#pragma once

// Text recognition (Vision's text request's place): the lines of text of an
// image, each with its box and its best candidate strings.
//
// Coordinates: boxes are normalised to the image (0…1 on both axes) with the
// origin at the image's bottom-left corner and y up, as Vision reports them;
// callers turn them into pixels of the image they passed.

#include "core/Error.h"
#include "core/Geometry.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <vector>

namespace diruzu {

struct RecognizedTextCandidate {
    QString string;
    // 0…1.
    float confidence = 0;
    friend bool operator==(const RecognizedTextCandidate&, const RecognizedTextCandidate&) = default;
};

// One line of text.
struct RecognizedTextObservation {
    // Normalised, bottom-left origin.
    Rect boundingBox;
    // Best first; may be empty.
    std::vector<RecognizedTextCandidate> topCandidates;
    friend bool operator==(const RecognizedTextObservation&, const RecognizedTextObservation&) = default;
};

enum class TextRecognitionLevel { fast, accurate };

struct TextRecognitionRequest {
    TextRecognitionLevel recognitionLevel = TextRecognitionLevel::accurate;
    bool usesLanguageCorrection = true;
    // Language tags ("en-US"); a recogniser that has none of them fails.
    QStringList recognitionLanguages{QStringLiteral("en-US")};
    // Lines lower than this fraction of the image height are not reported.
    double minimumTextHeight = 0;
};

// A recognition that could not run (no language data, an unusable image).
class TextRecognitionError : public Error {
public:
    explicit TextRecognitionError(QString description) : m_description(std::move(description)) {}
    std::optional<QString> errorDescription() const override { return m_description; }
    QString selfDescription() const override
    {
        return QStringLiteral("TextRecognitionError(\"%1\")").arg(m_description);
    }

private:
    QString m_description;
};

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;

    // The lines of `image` in reading order. Safe to call from several worker
    // threads at once; blocks the calling thread. Throws `TextRecognitionError`.
    virtual std::vector<RecognizedTextObservation> recognizeText(const QImage& image,
                                                                 const TextRecognitionRequest& request) = 0;

    // Parts of `image` (pixels, top-left origin) that hold all of its text,
    // each line whole inside one part: read one by one with
    // `recognizeTextInRegion`, they give what `recognizeText` gives. A
    // recogniser that reads only whole images answers the whole image.
    virtual std::vector<QRect> textRegions(const QImage& image) { return {image.rect()}; }
    // The lines of `region` of `image`, read on their own, as `recognizeText`
    // reports the lines of the whole image: boxes normalised to the whole
    // image, the minimum height a share of its height.
    virtual std::vector<RecognizedTextObservation> recognizeTextInRegion(const QImage& image, const QRect& region,
                                                                         const TextRecognitionRequest& request);
    // Makes ready, without reading, what `readers` reads at once need
    // (Tesseract: as many engines): a pass's helpers call it before they
    // take regions, so that no region waits for a start-up.
    virtual void prepareReaders(const TextRecognitionRequest& request, int readers)
    {
        (void)request;
        (void)readers;
    }
};

}  // namespace diruzu
