#pragma once

// Text recognition with Tesseract: labels of sparse text (a screen is
// scattered labels, not a page), the words of one line grouped by the gaps
// between them, a word split where its glyphs lie as far apart as two
// controls, and glyphs standing alone (one-letter buttons) read once more
// one character at a time; dictionaries off when language correction is
// off, confidences ÷ 100, labels lower than the request's minimum height
// left out. English is the only language ("en", "en-US", ... → "eng").
//
// An image is read region by region: its ink (strokes, not the edges of
// windows and fields) grouped into boxes far enough apart that no label
// spans two, each read alone with the room around it cleared, so that blank
// screen costs nothing and a region reads the same whatever changes
// elsewhere. Regions of one image may be read on several threads at once.
//
// An engine serves one call at a time: a call takes an idle engine of its
// settings or makes one, and gives it back when done, so concurrent calls
// each get their own and later calls skip the start-up cost.

#include "platform/TextRecognizer.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace diruzu {

class TesseractTextRecognizer final : public TextRecognizer {
public:
    // `dataPath`: the folder holding "eng.traineddata"; empty means
    // Tesseract's own default folder.
    explicit TesseractTextRecognizer(QString dataPath = {});
    ~TesseractTextRecognizer() override;
    TesseractTextRecognizer(const TesseractTextRecognizer&) = delete;
    TesseractTextRecognizer& operator=(const TesseractTextRecognizer&) = delete;

    std::vector<RecognizedTextObservation> recognizeText(const QImage& image,
                                                         const TextRecognitionRequest& request) override;
    std::vector<QRect> textRegions(const QImage& image) override;
    std::vector<RecognizedTextObservation> recognizeTextInRegion(const QImage& image, const QRect& region,
                                                                 const TextRecognitionRequest& request) override;
    void prepareReaders(const TextRecognitionRequest& request, int readers) override;

    // The Tesseract language for the request's languages ("eng"), or nothing
    // when none of them is one it has.
    static std::optional<QString> tesseractLanguage(const QStringList& recognitionLanguages);

private:
    struct Engine;
    struct EngineKey {
        QString language;
        bool usesDictionaries = true;
        friend bool operator==(const EngineKey&, const EngineKey&) = default;
    };
    static EngineKey engineKey(const TextRecognitionRequest& request);
    // Reads `grey`, the prepared pixels of the part of `image` at `origin`.
    std::vector<RecognizedTextObservation> readPrepared(const EngineKey& key, const QImage& grey, QPoint origin,
                                                        const QImage& image, const TextRecognitionRequest& request);
    std::unique_ptr<Engine> takeEngine(const EngineKey& key);
    void giveBack(std::unique_ptr<Engine> engine);

    std::unique_ptr<Engine> makeEngine(const EngineKey& key) const;
    // Under the lock.
    int& engineCount(const EngineKey& key);

    QString m_dataPath;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Engine>> m_idleEngines;
    // Engines made so far, busy or idle, by their settings.
    std::vector<std::pair<EngineKey, int>> m_engineCounts;
};

}  // namespace diruzu
