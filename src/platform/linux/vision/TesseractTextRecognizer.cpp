#include "platform/linux/vision/TesseractTextRecognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QByteArray>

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

QString withoutTrailingLineBreaks(QString text)
{
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) {
        text.chop(1);
    }
    return text;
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

    const QImage pixels = image.convertToFormat(QImage::Format_RGBA8888);
    const double width = pixels.width();
    const double height = pixels.height();
    api.SetImage(pixels.constBits(), pixels.width(), pixels.height(), 4, static_cast<int>(pixels.bytesPerLine()));
    api.SetSourceResolution(sourceResolution(image));
    sizeThreadTeamsByLoad();
    if (api.Recognize(nullptr) != 0) {
        giveBack(std::move(engine));
        throw TextRecognitionError(QStringLiteral("Tesseract could not recognise the image."));
    }

    std::vector<RecognizedTextObservation> observations;
    const double minimumHeight = request.minimumTextHeight * height;
    std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
    if (iterator) {
        constexpr auto level = tesseract::RIL_TEXTLINE;
        do {
            int left = 0;
            int top = 0;
            int right = 0;
            int bottom = 0;
            if (iterator->Empty(level) || !iterator->BoundingBox(level, &left, &top, &right, &bottom)) {
                continue;
            }
            if (bottom - top < minimumHeight) {
                continue;
            }
            const std::unique_ptr<char[]> text(iterator->GetUTF8Text(level));
            const QString string = text ? withoutTrailingLineBreaks(QString::fromUtf8(text.get())) : QString();
            if (string.trimmed().isEmpty()) {
                continue;
            }
            RecognizedTextObservation observation;
            observation.boundingBox =
                Rect(left / width, 1.0 - bottom / height, (right - left) / width, (bottom - top) / height);
            observation.topCandidates.push_back({string, iterator->Confidence(level) / 100.0f});
            observations.push_back(std::move(observation));
        } while (iterator->Next(level));
    }
    iterator.reset();
    giveBack(std::move(engine));
    return observations;
}

}  // namespace diruzu
