// Text recognition accuracy on rendered desktops whose truth is the scenario
// itself: the default desktop and the recognition fixtures (a toolbar, a
// form, lists), and a painted scene of light titles on fills. Each display is captured for detection as the detector
// sees it, read by the host recogniser with the detector's request and its confidence cut, and compared with every text
// the desktop draws:
// - recall: the share of drawn texts (labels, values, placeholders, menu and
//   window titles, one per line) with an observation whose case-, accent- and
//   space-folded text equals it and whose box centre lies in its element's
//   frame;
// - precision: the share of observations that are such a match (those centred
//   on a partly covered element count neither way);
// - merged: observations that cover two elements (a quarter of the box or more
//   on each), which grounding would read as one target.
// Beside it, one `tesseract` command pass over the same capture in the same
// run, the yardstick for the time per display: sparse text on the PNG as
// captured, and a uniform block on the PNG scaled 2× in grey.
// DIRUZU_BENCH_VERBOSE=1 prints the missed texts and the wrong observations.
#include "core/Clock.h"
#include "core/Text.h"
#include "perception/CompanionScreenCapture.h"
#include "perception/NativeElementDetector.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/VirtualDesktopModel.h"
#include "platform/virtual/VirtualMac.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

const QString kOwnBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
const QString kOwnName = QStringLiteral("Diruzu");

// Case, accents, compatibility forms ("…" is "...") and runs of spaces folded.
QString folded(const QString& text)
{
    return text::collapsingWhitespace(
        text::lowercased(text::foldingDiacritics(text.normalized(QString::NormalizationForm_KC))));
}

struct TruthText {
    QString shown;
    // Top-left global points.
    QRectF frame;
};

struct Truth {
    std::vector<TruthText> texts;
    // Elements partly covered or clipped: what is read there counts neither way.
    std::vector<QRectF> partlyVisible;
};

QFont rendererFont(int pixelSize, bool bold = false)
{
    QFont font(vd::DesktopRenderer::fontFamily());
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Bullets stand for a secret's characters: not text a user reads.
bool isOnlyBullets(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == QChar(0x2022); });
}

class TruthCollector {
public:
    TruthCollector(Truth& truth, QRectF display) : m_truth(truth), m_display(display) {}

    void setOccluders(std::vector<QRectF> occluders) { m_occluders = std::move(occluders); }

    void add(const QString& text, const QRectF& frame, const QRectF& clip)
    {
        const QRectF visible = frame.intersected(clip).intersected(m_display);
        if (visible.isEmpty()) {
            return;
        }
        const bool covered = std::any_of(m_occluders.begin(), m_occluders.end(),
                                         [&](const QRectF& occluder) { return occluder.intersects(visible); });
        if (covered || visible != frame) {
            m_truth.partlyVisible.push_back(visible);
            return;
        }
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            if (!folded(line).isEmpty()) {
                m_truth.texts.push_back({line, frame});
            }
        }
    }

    void addElements(const std::vector<vd::RenderElement>& elements, const QRectF& clip, QPointF offset)
    {
        for (const vd::RenderElement& element : elements) {
            if (element.isHidden) {
                continue;
            }
            vd::RenderElement placed = element;
            placed.frameInPoints.translate(offset);
            const QString text = vd::DesktopRenderer::shownText(placed);
            if (!text.isEmpty() && !isOnlyBullets(text)) {
                add(text, placed.frameInPoints, clip);
            }
            if (element.role == QLatin1String("AXScrollArea")) {
                addElements(element.children, clip.intersected(placed.frameInPoints),
                            offset - element.scrollOffsetInPoints);
            } else {
                addElements(element.children, clip, offset);
            }
        }
    }

private:
    Truth& m_truth;
    QRectF m_display;
    std::vector<QRectF> m_occluders;
};

// Every text the display shows, from what the renderer draws. Diruzu's own
// windows are left out, as the capture leaves them out.
Truth truthOf(const vd::DesktopRenderInput& input)
{
    Truth truth;
    const QRectF display = input.displayTopLeftFrameInPoints();
    TruthCollector collector(truth, display);

    std::vector<const vd::RenderWindow*> painted;
    for (const vd::RenderWindow& window : input.windows) {
        if (window.isOnScreen && !window.isMinimised && window.alpha > 0 && window.ownerName != kOwnName
            && window.frameInPoints.intersects(display)) {
            painted.push_back(&window);
        }
    }
    // Paint order: windows below the menu bar's level, the bar, the rest.
    std::stable_partition(painted.begin(), painted.end(),
                          [](const vd::RenderWindow* window) { return window->layer < vd::kMainMenuWindowLevel; });
    const QRectF menuBar(display.left(), display.top(), display.width(),
                         input.menuBar.isVisible ? input.menuBar.heightInPoints : 0);
    for (std::size_t index = 0; index < painted.size(); ++index) {
        const vd::RenderWindow& window = *painted[index];
        std::vector<QRectF> occluders;
        for (std::size_t later = index + 1; later < painted.size(); ++later) {
            occluders.push_back(painted[later]->frameInPoints);
        }
        if (window.layer < vd::kMainMenuWindowLevel && input.menuBar.isVisible) {
            occluders.push_back(menuBar);
        }
        collector.setOccluders(std::move(occluders));
        const QRectF frame = window.frameInPoints;
        if (window.chrome == vd::RenderWindowChrome::titled && !window.title.isEmpty()) {
            const QRectF titleBar(frame.left(), frame.top(), frame.width(),
                                  vd::DesktopRenderer::kTitleBarHeightInPoints);
            const bool fits =
                QFontMetricsF(rendererFont(14, true)).horizontalAdvance(window.title) <= frame.width() - 160;
            if (fits) {
                collector.add(window.title, titleBar, frame);
            }
        }
        collector.addElements(window.elements, frame, {});
    }

    if (input.menuBar.isVisible) {
        std::vector<QRectF> above;
        for (const vd::RenderWindow* window : painted) {
            if (window->layer >= vd::kMainMenuWindowLevel) {
                above.push_back(window->frameInPoints);
            }
        }
        collector.setOccluders(above);
        const std::vector<QRectF> frames = vd::DesktopRenderer::menuBarItemFrames(input);
        for (std::size_t index = 0; index < frames.size(); ++index) {
            collector.add(index == 0 ? input.menuBar.applicationName : input.menuBar.menus[index - 1].title,
                          frames[index], menuBar);
        }
        // The clock and the status items, right to left from the edge.
        const QFontMetricsF metrics(rendererFont(13));
        double right = menuBar.right() - 10;
        auto addRightAligned = [&](const QString& text, const std::optional<QRectF>& itemFrame) {
            const double width = metrics.horizontalAdvance(text) + 20;
            const QRectF item = itemFrame ? *itemFrame : QRectF(right - width, menuBar.top(), width, menuBar.height());
            collector.add(text, item, menuBar);
            right = item.left();
        };
        if (!input.menuBar.clockText.isEmpty()) {
            addRightAligned(input.menuBar.clockText, std::nullopt);
        }
        for (const vd::RenderMenuBarItem& item : input.menuBar.statusItems) {
            addRightAligned(item.title, item.frameInPoints);
        }
    }
    return truth;
}

struct Scored {
    double recall = 0;
    double precision = 0;
    int merged = 0;
    int truthCount = 0;
    int observationCount = 0;
    QStringList missed;
    QStringList wrong;
};

Scored score(const Truth& truth, const std::vector<NativeElementDetector::DetectedElement>& observations,
             const QRectF& display, double pixelsPerPoint)
{
    struct Placed {
        QString text;
        QRectF box;
    };
    std::vector<Placed> placed;
    for (const auto& observation : observations) {
        const Rect& box = observation.bbox;
        placed.push_back(
            {folded(observation.label),
             QRectF(display.left() + box.origin.x / pixelsPerPoint, display.top() + box.origin.y / pixelsPerPoint,
                    box.size.width / pixelsPerPoint, box.size.height / pixelsPerPoint)});
    }
    const auto matches = [](const Placed& observation, const TruthText& text) {
        return observation.text == folded(text.shown) && text.frame.contains(observation.box.center());
    };

    Scored scored;
    scored.truthCount = static_cast<int>(truth.texts.size());
    int found = 0;
    for (const TruthText& text : truth.texts) {
        if (std::any_of(placed.begin(), placed.end(), [&](const Placed& o) { return matches(o, text); })) {
            ++found;
        } else {
            scored.missed << text.shown;
        }
    }
    int counted = 0;
    int correct = 0;
    for (const Placed& observation : placed) {
        const double area = observation.box.width() * observation.box.height();
        std::vector<QRectF> covered;
        for (const TruthText& text : truth.texts) {
            const QRectF overlap = observation.box.intersected(text.frame);
            if (area > 0 && overlap.width() * overlap.height() >= area / 4
                && std::find(covered.begin(), covered.end(), text.frame) == covered.end()) {
                covered.push_back(text.frame);
            }
        }
        if (covered.size() >= 2) {
            ++scored.merged;
        }
        if (std::any_of(truth.texts.begin(), truth.texts.end(),
                        [&](const TruthText& t) { return matches(observation, t); })) {
            ++counted;
            ++correct;
            continue;
        }
        const bool onPartlyVisible =
            std::any_of(truth.partlyVisible.begin(), truth.partlyVisible.end(),
                        [&](const QRectF& frame) { return frame.contains(observation.box.center()); });
        if (!onPartlyVisible) {
            ++counted;
            scored.wrong << QStringLiteral("\"%1\" at (%2, %3)")
                                .arg(observation.text)
                                .arg(observation.box.center().x(), 0, 'f', 0)
                                .arg(observation.box.center().y(), 0, 'f', 0);
        }
    }
    scored.observationCount = static_cast<int>(placed.size());
    scored.recall = truth.texts.empty() ? 1.0 : double(found) / double(truth.texts.size());
    scored.precision = counted == 0 ? 1.0 : double(correct) / double(counted);
    return scored;
}

struct RenderedDesktop {
    QImage capture;
    Truth truth;
    QRectF display;
};

QString desktopPath(const QString& name)
{
    if (name == QLatin1String("default")) {
        return QStringLiteral(DIRUZU_BENCH_SOURCE_DIR "/resources/desktops/default.json");
    }
    return QStringLiteral(DIRUZU_BENCH_SOURCE_DIR "/tests/fixtures/desktops/%1.json").arg(name);
}

// Light titles on fills, which no scenario desktop draws: filled buttons as
// the companion panel draws them (white on the accent, on green, on red), a
// dark bar with its labels and a button, and filled buttons beside dark text
// on light, each within reach of the other.
RenderedDesktop filledScene()
{
    RenderedDesktop rendered;
    rendered.display = QRectF(0, 0, 720, 200);
    rendered.capture = QImage(720, 200, QImage::Format_RGB32);
    rendered.capture.fill(QColor(0xEC, 0xEC, 0xEC));
    QPainter painter(&rendered.capture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(rendererFont(13));
    const auto text = [&](const QRectF& frame, const QColor& colour, const QString& title) {
        painter.setPen(colour);
        painter.drawText(frame, Qt::AlignCenter | Qt::TextSingleLine, title);
        rendered.truth.texts.push_back({title, frame});
    };
    const auto button = [&](const QRectF& frame, const QColor& fill, const QString& title) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(frame, 6, 6);
        text(frame, Qt::white, title);
    };
    const QColor accent(0, 122, 255);
    button({16, 16, 120, 28}, accent, QStringLiteral("Continue"));
    button({152, 16, 130, 28}, QColor(10, 132, 255), QStringLiteral("Get Started"));
    button({298, 16, 120, 28}, QColor(0x2F, 0x8A, 0x63), QStringLiteral("Install Now"));
    button({434, 16, 100, 28}, QColor(0xD7, 0x00, 0x15), QStringLiteral("Delete"));
    text({560, 16, 140, 28}, QColor(0x1D, 0x1D, 0x1F), QStringLiteral("Skip for now"));

    painter.fillRect(QRectF(0, 64, 720, 40), QColor(0x3A, 0x3A, 0x3C));
    text({16, 72, 170, 24}, Qt::white, QStringLiteral("Downloads finished"));
    text({300, 72, 80, 24}, QColor(0xC7, 0xC7, 0xCC), QStringLiteral("3 items"));
    button({600, 70, 100, 28}, QColor(0x63, 0x63, 0x66), QStringLiteral("Show All"));

    painter.fillRect(QRectF(0, 120, 720, 80), Qt::white);
    text({16, 136, 130, 28}, QColor(0x1D, 0x1D, 0x1F), QStringLiteral("Ready to install"));
    button({156, 136, 110, 28}, accent, QStringLiteral("Continue"));
    text({280, 136, 60, 28}, QColor(0x1D, 0x1D, 0x1F), QStringLiteral("Back"));
    text({420, 136, 150, 28}, QColor(0x86, 0x86, 0x8B), QStringLiteral("Step 2 of 3"));
    button({580, 136, 120, 28}, QColor(0x2F, 0x8A, 0x63), QStringLiteral("Done"));
    return rendered;
}

const RenderedDesktop& renderedDesktop(const QString& name)
{
    static std::map<QString, RenderedDesktop> made;
    if (const auto found = made.find(name); found != made.end()) {
        return found->second;
    }
    if (name == QLatin1String("filled")) {
        return made.emplace(name, filledScene()).first->second;
    }
    RenderedDesktop rendered;
    ManualClock clock;
    auto load = vd::loadDesktopScenario(desktopPath(name), clock);
    if (load.desktop) {
        CompanionScreenCapturer::Environment environment;
        environment.screenCapturer = load.desktop->services().screenCapturer;
        environment.displays = load.desktop->services().displays;
        environment.clock = &clock;
        environment.ownBundleIdentifier = kOwnBundleIdentifier;
        CompanionScreenCapturer capturer(environment);
        auto task = capturer.captureCursorScreen();
        while (!task.isDone()) {
            QCoreApplication::processEvents();
            clock.advance(std::chrono::milliseconds(10));
        }
        rendered.capture = task.result().image;
        const DisplayId display = load.desktop->services().displays->mainDisplayId();
        if (const auto input = vd::RenderInputBuilder::build(load.desktop->model(), display)) {
            rendered.truth = truthOf(*input);
            rendered.display = input->displayTopLeftFrameInPoints();
        }
    }
    return made.emplace(name, std::move(rendered)).first->second;
}

const std::vector<QString>& desktopNames()
{
    static const std::vector<QString> names = {QStringLiteral("default"), QStringLiteral("recognition-toolbar"),
                                               QStringLiteral("recognition-form"), QStringLiteral("recognition-lists"),
                                               QStringLiteral("filled")};
    return names;
}

void BM_RecognitionAccuracy(benchmark::State& state)
{
    const QString name = desktopNames().at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(name.toStdString());
    const RenderedDesktop& desktop = renderedDesktop(name);
    if (desktop.capture.isNull() || desktop.truth.texts.empty()) {
        state.SkipWithError("the desktop could not be loaded or captured");
        return;
    }
    TesseractTextRecognizer recognizer;
    // The first call starts the engines, as the detector's warm-up does.
    (void)recognizer.recognizeText(desktop.capture, NativeElementDetector::textRecognitionRequest());
    std::vector<NativeElementDetector::DetectedElement> observations;
    for (auto _ : state) {
        observations = NativeElementDetector::decodeOCRResults(
            recognizer.recognizeText(desktop.capture, NativeElementDetector::textRecognitionRequest()),
            desktop.capture.width(), desktop.capture.height());
    }
    const Scored scored =
        score(desktop.truth, observations, desktop.display, desktop.capture.width() / desktop.display.width());
    state.counters["recall"] = scored.recall;
    state.counters["precision"] = scored.precision;
    state.counters["merged"] = scored.merged;
    state.counters["texts"] = scored.truthCount;
    state.counters["observations"] = scored.observationCount;
    if (qEnvironmentVariableIntValue("DIRUZU_BENCH_VERBOSE") != 0) {
        std::fprintf(stderr, "%s\n  missed: %s\n  wrong: %s\n", qPrintable(name),
                     qPrintable(scored.missed.join(QStringLiteral(" | "))),
                     qPrintable(scored.wrong.join(QStringLiteral(" | "))));
    }
}
BENCHMARK(BM_RecognitionAccuracy)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// One command pass over the same capture: range(1) 0 is sparse text on the
// PNG as captured, 1 a uniform block on the PNG scaled 2× in grey.
void BM_TesseractCommandPass(benchmark::State& state)
{
    const QString name = desktopNames().at(static_cast<std::size_t>(state.range(0)));
    const bool scaledGrey = state.range(1) == 1;
    state.SetLabel((name + (scaledGrey ? QStringLiteral(" 2x grey psm 6") : QStringLiteral(" psm 11"))).toStdString());
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    const RenderedDesktop& desktop = renderedDesktop(name);
    QTemporaryDir folder;
    const QString png = folder.filePath(QStringLiteral("capture.png"));
    QImage image = desktop.capture;
    if (scaledGrey && !image.isNull()) {
        image = image.convertToFormat(QImage::Format_Grayscale8)
                    .scaled(image.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (tesseract.isEmpty() || image.isNull() || !image.save(png)) {
        state.SkipWithError("tesseract (tesseract-ocr) or the capture is missing");
        return;
    }
    const QStringList arguments = {png,
                                   QStringLiteral("-"),
                                   QStringLiteral("-l"),
                                   QStringLiteral("eng"),
                                   QStringLiteral("--psm"),
                                   scaledGrey ? QStringLiteral("6") : QStringLiteral("11"),
                                   QStringLiteral("-c"),
                                   QStringLiteral("load_system_dawg=0"),
                                   QStringLiteral("-c"),
                                   QStringLiteral("load_freq_dawg=0")};
    for (auto _ : state) {
        QProcess process;
        process.start(tesseract, arguments);
        process.waitForFinished(120'000);
        benchmark::DoNotOptimize(process.readAllStandardOutput().size());
    }
}
BENCHMARK(BM_TesseractCommandPass)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

}  // namespace
