// desktop-snapshot SCENARIO OUTDIR
//
// Loads a virtual desktop scenario and writes one PNG per display into
// OUTDIR ("display-1.png" for the first display in screen order, and so on),
// drawn as a screenshot would show it. Prints each file written. Exits 0 on
// success, 1 when the scenario is refused or a file cannot be written, 2 on
// wrong usage; a failed write leaves no partial file behind.

#include "core/Clock.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

using namespace diruzu;
using namespace diruzu::platform::virtualdesktop;

void printError(const QString& message)
{
    QTextStream(stderr) << "desktop-snapshot: " << message << Qt::endl;
}

// Writes the whole file or nothing.
bool writePng(const QImage& image, const QString& path, QString& error)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        error = QStringLiteral("could not encode %1").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("could not write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

int run(const QString& scenarioPath, const QString& outputFolder)
{
    // A still clock: the snapshot is of one moment, and the same scenario
    // always gives the same pictures.
    ManualClock clock;
    DesktopScenarioLoad load = loadDesktopScenario(scenarioPath, clock);
    if (!load.desktop) {
        printError(load.error);
        return 1;
    }
    if (!QDir().mkpath(outputFolder)) {
        printError(QStringLiteral("could not create the folder %1").arg(outputFolder));
        return 1;
    }

    VirtualMac& desktop = *load.desktop;
    const std::vector<VirtualDisplay> displays = desktop.control().displaysInOrder();
    if (displays.empty()) {
        printError(QStringLiteral("%1 describes no display").arg(scenarioPath));
        return 1;
    }
    // Diruzu's own windows stay out of its screenshots; a snapshot shows the
    // desktop as the user sees it, so nothing is left out here.
    const DesktopRenderer renderer;
    int index = 0;
    for (const VirtualDisplay& display : displays) {
        ++index;
        const std::optional<DesktopRenderInput> input = RenderInputBuilder::build(desktop.model(), display.id);
        if (!input) {
            continue;
        }
        const QImage image = renderer.renderDisplay(*input, input->displayPixelSize());
        if (image.isNull()) {
            printError(QStringLiteral("display %1 has no area to draw").arg(display.id));
            return 1;
        }
        const QString path = QDir(outputFolder).filePath(QStringLiteral("display-%1.png").arg(index));
        QString error;
        if (!writePng(image, path, error)) {
            printError(error);
            return 1;
        }
        QTextStream(stdout) << path << Qt::endl;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // No display is needed: the pictures are drawn in memory.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3 || arguments[1].isEmpty() || arguments[2].isEmpty()) {
        QTextStream(stderr) << "usage: desktop-snapshot SCENARIO OUTDIR" << Qt::endl;
        return 2;
    }
    return run(arguments[1], arguments[2]);
}
