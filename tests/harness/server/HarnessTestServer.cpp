// A harness server on a free loopback port over a scripted engine, for the
// checks that reach it from other processes (curl, Python, wrk). Prints
// "port N" once it listens; then, one line each, the harness events it
// records ("event NAME STATUS"), the engine operations called ("engine OP")
// and the activity captions ("caption TEXT").
//
//   harness_test_server [--pipeline-log DIR]
//
// With --pipeline-log the events go to a real pipeline log in DIR instead
// of standard output, as in the application.

#include "ScriptedHarnessEngine.h"
#include "core/Clock.h"
#include "eventlog/PipelineLogStore.h"
#include "harness/DiruzuHarnessServer.h"
#include "platform/inmemory/InMemorySettingsStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace diruzu {
namespace {

void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

class PrintedEvents final : public EventRecorder {
public:
    void record(const QString&, const QString& name, const QString& status, const std::optional<QString>&,
                const EventMetadata&) override
    {
        printLine(QStringLiteral("event %1 %2").arg(name, status));
    }
};

// A goal starting with "slow" is answered after 300 ms, so that a client can
// have two requests in flight and see them answered out of order.
class EchoingEngine final : public testing::ScriptedHarnessEngine {
public:
    explicit EchoingEngine(Clock& clock) : m_clock(clock) {}

    Task<json::OrderedJson> planNextAction(PointerActionRequest request) override
    {
        called("act");
        return answerAct(request.goal, request.goal.startsWith(QLatin1String("slow")));
    }

private:
    Task<json::OrderedJson> answerAct(QString goal, bool slow)
    {
        if (slow) {
            co_await m_clock.pauseFor(std::chrono::milliseconds(300));
        }
        co_return json::OrderedJson{{"ok", true}, {"goal", json::toStd(goal)}, {"targets", json::OrderedJson::array()}};
    }

    Clock& m_clock;
};

}  // namespace
}  // namespace diruzu

int main(int argc, char** argv)
{
    using namespace diruzu;
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const qsizetype logOption = arguments.indexOf(QStringLiteral("--pipeline-log"));

    SystemClock clock;
    EchoingEngine engine(clock);
    engine.onCall = [](const QString& operation) { printLine(QStringLiteral("engine ") + operation); };
    InMemorySettingsStore settings;
    PrintedEvents printed;
    std::unique_ptr<PipelineLogStore> pipelineLog;
    EventRecorder* recorder = &printed;
    if (logOption >= 0 && logOption + 1 < arguments.size()) {
        PipelineLogStore::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.logDirectoryPath = arguments.at(logOption + 1);
        pipelineLog = std::make_unique<PipelineLogStore>(environment);
        recorder = pipelineLog.get();
    }
    DiruzuHarnessServer server(
        engine, 0, [](const QString& caption) { printLine(QStringLiteral("caption ") + caption); }, clock, *recorder);
    server.start();
    if (!server.isListening()) {
        printLine(QStringLiteral("failed to listen"));
        return 1;
    }
    printLine(QStringLiteral("port %1").arg(server.listeningPort()));
    return application.exec();
}
