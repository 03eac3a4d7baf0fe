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
};

}  // namespace diruzu
