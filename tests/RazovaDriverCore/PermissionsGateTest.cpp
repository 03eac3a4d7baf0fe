#include "RazovaDriverCore/PermissionsGate.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include <QThreadPool>

#include <tesseract/baseapi.h>

#include <memory>

namespace diruzu {
namespace {

using testing::advanceClock;
using testing::pumpEvents;
using testing::pumpUntil;
using testing::runTask;

// The window's words as Tesseract reads them, on one line.
QString gateTestRecognisedText(const QImage& image)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    tesseract::TessBaseAPI api;
    if (api.Init("/usr/share/tesseract-ocr/5/tessdata", "eng") != 0) {
        ADD_FAILURE() << "Tesseract could not load its English data";
        return {};
    }
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    api.End();
    return QString::fromUtf8(text.get()).simplified();
}

class PermissionsGateOnDesktop : public testing::DriverDesktop {
protected:
    // The status checks' accessibility reads run on workers: let them finish
    // and their results reach the main thread.
    void settleWorkers()
    {
        pumpUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
        pumpEvents();
    }
    void advance(Nanoseconds duration)
    {
        advanceClock(clock, duration);
        settleWorkers();
    }
    std::vector<QUrl> panes() const { return control.openedURLs(); }

    PermissionsGate gate{environment};
};

TEST_F(PermissionsGateOnDesktop, bothGrantedAnswersAtOnceWithoutAWindow)
{
    EXPECT_TRUE(runTask(gate.ensureGranted(false)));
    EXPECT_EQ(gate.window(), nullptr);
}

TEST(PermissionsStatusJson, twoKeysInOrderBothRequired)
{
    EXPECT_EQ(json::encodeCompact((PermissionsStatus{true, true}).toJson()),
              R"({"accessibility":true,"screen_recording":true})");
    EXPECT_EQ(
        PermissionsStatus::fromJson(json::parseStrict(R"({"screen_recording":false,"accessibility":true,"x":1})")),
        (PermissionsStatus{true, false}));
    EXPECT_THROW(PermissionsStatus::fromJson(json::parseStrict(R"({"accessibility":true,"screenRecording":true})")),
                 json::JsonDecodeError);
    EXPECT_THROW(PermissionsStatus::fromJson(json::parseStrict(R"({"accessibility":1,"screen_recording":true})")),
                 json::JsonDecodeError);
}

TEST_F(PermissionsGateOnDesktop, aFailingProbeCountsAsNoScreenRecording)
{
    control.failShareableContentRequests({QStringLiteral("SCStreamErrorDomain"), -3801, QStringLiteral("no")});
    EXPECT_EQ(runTask(RazovaDriverCore::Permissions::currentStatus(environment)), (PermissionsStatus{true, false}));
    control.setAccessibilityTrusted(false);
    EXPECT_EQ(runTask(RazovaDriverCore::Permissions::currentStatus(environment)), (PermissionsStatus{false, true}));
}

TEST_F(PermissionsGateOnDesktop, theWindowShowsItsThreeStatesAndTheTitlesRead)
{
    struct StateCase {
        PermissionsStatus status;
        const char* title;
    };
    const StateCase cases[] = {{{false, false}, "RazovaDriver needs your permission"},
                               {{true, false}, "One more permission"},
                               {{true, true}, "RazovaDriver is ready"}};
    PermissionsWindow window(nullptr, nullptr);
    for (const StateCase& state : cases) {
        window.setStatus(state.status);
        const QString read = gateTestRecognisedText(window.renderImage());
        EXPECT_TRUE(read.contains(QString::fromLatin1(state.title))) << read.toStdString();
        EXPECT_EQ(read.contains(QStringLiteral("All set")), state.status.allGranted()) << read.toStdString();
    }
}

TEST_F(PermissionsGateOnDesktop, redRowsOpenTheirPanesAndGreenRowsDoNothing)
{
    PermissionsWindow window([this] { desktop.services().workspace->openURL(PermissionsGate::kAccessibilityPane); },
                             [this] { desktop.services().workspace->openURL(PermissionsGate::kScreenRecordingPane); });
    window.setStatus({true, false});
    window.clickAt(window.rowRect(0).center());
    window.clickAt(window.rowRect(1).center());
    window.clickAt(QPointF(2, 2));
    EXPECT_EQ(panes(), std::vector<QUrl>{PermissionsGate::kScreenRecordingPane});
}

TEST_F(PermissionsGateOnDesktop, grantingOneThenTheOtherOpensTheNextPaneOnceAndClosesWithTrue)
{
    control.setAccessibilityTrusted(false);
    control.setScreenRecordingGranted(false);
    Task<bool> granted = gate.ensureGranted(false);
    ASSERT_TRUE(pumpUntil([&] { return gate.window() != nullptr; }));
    EXPECT_EQ(gate.window()->status(), (PermissionsStatus{false, false}));
    EXPECT_TRUE(gate.isPolling());

    advance(1s);
    EXPECT_EQ(gate.lastPolledStatus(), (PermissionsStatus{false, false}));
    control.setAccessibilityTrusted(true);
    advance(1s);
    EXPECT_EQ(gate.window()->status(), (PermissionsStatus{true, false}));
    EXPECT_EQ(panes(), std::vector<QUrl>{PermissionsGate::kScreenRecordingPane});
    advance(1s);
    EXPECT_EQ(panes().size(), 1u);

    control.setScreenRecordingGranted(true);
    advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return granted.isDone(); }));
    EXPECT_TRUE(granted.result());
    EXPECT_EQ(gate.window(), nullptr);
    EXPECT_FALSE(gate.isPolling());
    EXPECT_EQ(panes().size(), 1u);
}

TEST_F(PermissionsGateOnDesktop, aGrantAlreadyThereAtTheFirstPollOpensNoPane)
{
    control.setScreenRecordingGranted(false);
    control.setAccessibilityTrusted(false);
    Task<bool> granted = gate.ensureGranted(false);
    ASSERT_TRUE(pumpUntil([&] { return gate.window() != nullptr; }));
    control.setAccessibilityTrusted(true);
    advance(1s);
    EXPECT_EQ(gate.lastPolledStatus(), (PermissionsStatus{true, false}));
    EXPECT_TRUE(panes().empty());
    gate.window()->close();
    ASSERT_TRUE(pumpUntil([&] { return granted.isDone(); }));
    EXPECT_FALSE(granted.result());
}

TEST_F(PermissionsGateOnDesktop, theUserClosingAnsweresFalseToEveryCallerAndStopsPolling)
{
    Task<bool> first = gate.ensureGranted(true);
    ASSERT_TRUE(pumpUntil([&] { return gate.window() != nullptr; }));
    // Both granted but a window was asked for: it stays open.
    advance(2s);
    ASSERT_NE(gate.window(), nullptr);
    Task<bool> second = gate.ensureGranted(false);
    pumpEvents();
    EXPECT_FALSE(second.isDone());
    gate.window()->close();
    ASSERT_TRUE(pumpUntil([&] { return first.isDone() && second.isDone(); }));
    EXPECT_FALSE(first.result());
    EXPECT_FALSE(second.result());
    EXPECT_FALSE(gate.isPolling());
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

// A poll still waiting for its screen-recording answer when the window
// closed used to land afterwards: it set the previous status that the next
// window's first poll then compared with, and opened a pane nobody asked for.
TEST_F(PermissionsGateOnDesktop, aSlowPollLandingAfterCloseLeavesTheNextWindowWithoutAPreviousStatus)
{
    control.setAccessibilityTrusted(false);
    control.setScreenRecordingGranted(false);
    Task<bool> first = gate.ensureGranted(false);
    ASSERT_TRUE(pumpUntil([&] { return gate.window() != nullptr; }));
    control.delayShareableContent(1400ms);
    advance(1s);
    gate.window()->close();
    ASSERT_TRUE(pumpUntil([&] { return first.isDone(); }));
    EXPECT_FALSE(first.result());

    advance(500ms);
    control.setAccessibilityTrusted(true);
    Task<bool> second = gate.ensureGranted(false);
    ASSERT_TRUE(pumpUntil([&] { return gate.window() != nullptr; }));
    // The slow poll lands at 2.4 s, the new window's first poll at 2.5 s.
    advance(900ms);
    EXPECT_FALSE(gate.lastPolledStatus().has_value());
    EXPECT_EQ(gate.window()->status(), (PermissionsStatus{true, false}));
    advance(100ms);
    EXPECT_EQ(gate.lastPolledStatus(), (PermissionsStatus{true, false}));
    EXPECT_TRUE(panes().empty());
    gate.window()->close();
    ASSERT_TRUE(pumpUntil([&] { return second.isDone(); }));
}

}  // namespace
}  // namespace diruzu
