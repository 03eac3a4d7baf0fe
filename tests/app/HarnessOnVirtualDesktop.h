#pragma once

// The launched application's harness over the real engine on a virtual
// desktop scenario, reached through loopback sockets, with the manual clock
// moved while an answer is awaited.

#include "ProcessWideObjects.h"
#include "TaskTestSupport.h"
#include "VirtualDesktopDelegateServices.h"
#include "app/CompanionAppDelegate.h"
#include "companion/CompanionManager.h"
#include "core/Console.h"
#include "core/Json.h"
#include "harness/DiruzuHarnessServer.h"
#include "perception/NativeElementDetector.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "ui/FloatingCompanionPanel.h"
#include "ui/MenuBarPanelManager.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace diruzu::testing {

namespace vd = diruzu::platform::virtualdesktop;
using namespace std::chrono_literals;

struct Reply {
    int status = 0;
    json::Json body;
};

class HarnessOnVirtualDesktop : public ::testing::Test, protected VirtualDesktopDelegateServices {
protected:
    // Starts the application on the scenario (a path below the source tree).
    void launch(const QString& scenario)
    {
        releaseProcessWideObjects();
        auto load = vd::loadDesktopScenario(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/") + scenario, clock);
        ASSERT_TRUE(load.desktop) << load.error.toStdString();
        desktop = std::move(load.desktop);
        // Grounding reads the on-device detector's targets, kept only while
        // the user has accurate grounding on.
        settings.setValue("isAccurateGroundingEnabled", PropertyValue(true));
        pumpEvents();
        // Installed as the application's main installs it (text recognition only).
        NativeElementDetector::installShared(std::make_unique<NativeElementDetector>(
            NativeElementDetector::Environment{&clock, &recognizer, nullptr, {}}));

        configureServices(clock, desktop->services());
        services.elementDetector = &NativeElementDetector::shared();
        port = static_cast<std::uint16_t>(services.harnessPort);
        delegate = std::make_unique<CompanionAppDelegate>(services);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(delegate->harnessServer());
        DiruzuHarnessServer* server = delegate->harnessServer();
        ASSERT_TRUE(pumpUntil([server] { return server->isListenerReady(); }));
        closeSetupPanel();
    }

    // Without keys the setup panel opens 0.3 s after launch and, being a key
    // panel over part of the desktop, would take the clicks and keys meant
    // for the apps: the user closes it with a click on the menu-bar icon.
    void closeSetupPanel()
    {
        MenuBarPanelManager* manager = delegate->menuBarPanelManager();
        ASSERT_TRUE(manager);
        advanceClock(clock, 300ms);
        ASSERT_TRUE(pumpUntil([manager] { return manager->panel() && manager->panel()->isPresented(); }));
        const auto items = desktop->control().statusItems();
        ASSERT_EQ(items.size(), 1u);
        desktop->control().userClicks(items.front().frameTopLeft.center());
        ASSERT_TRUE(pumpUntil([manager] { return !manager->panel()->isPresented(); }));
    }
    void TearDown() override
    {
        if (delegate) {
            delegate->applicationWillTerminate();
            delegate.reset();
        }
        NativeElementDetector::releaseShared();
        releaseProcessWideObjects();
    }

    // Screenshots are encoded and read on worker threads: each step of the
    // clock first gives the work already due a moment of real time.
    void runUntil(const std::function<bool()>& done, Nanoseconds limit)
    {
        for (Nanoseconds passed{}; !pumpUntil(done, 20ms) && passed < limit; passed += 10ms) {
            advanceClock(clock, 10ms);
        }
    }

    Reply send(const QByteArray& method, const QByteArray& path, const QByteArray& body = {})
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                     + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                     + "\r\n\r\n" + body);
        QByteArray bytes;
        runUntil(
            [&socket, &bytes] {
                bytes += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            60s);
        bytes += socket.readAll();
        Reply reply;
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
        if (!bytes.startsWith("HTTP/1.1 ") || headEnd < 0) {
            ADD_FAILURE() << "no answer to " << method.constData() << " " << path.constData() << ": "
                          << bytes.constData();
            return reply;
        }
        reply.status = bytes.mid(9, 3).toInt();
        reply.body = json::parseStrict(bytes.mid(headEnd + 4).toStdString());
        return reply;
    }

    // The 200 answer's body.
    json::Json answer(const QByteArray& method, const QByteArray& path, const QByteArray& body = {})
    {
        Reply reply = send(method, path, body);
        EXPECT_EQ(reply.status, 200) << method.constData() << " " << path.constData() << ": " << reply.body.dump();
        return reply.body;
    }

    QStringList targetLabels()
    {
        QStringList labels;
        const json::Json list = answer("GET", "/v1/targets");
        for (const json::Json& target : list["targets"]) {
            labels.append(json::toQString(target["label"].get<std::string>()));
        }
        return labels;
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> desktop;
    TesseractTextRecognizer recognizer;
    console::Capture console;
    std::uint16_t port = 0;
    std::unique_ptr<CompanionAppDelegate> delegate;
};

}  // namespace diruzu::testing
