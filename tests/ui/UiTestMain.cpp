// The overlay, panel and settings tests make widgets, which need a QApplication (the
// shared test main makes a QGuiApplication): offscreen, as everywhere.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DIRUZU_SOURCE_DIR")) {
        qputenv("DIRUZU_SOURCE_DIR", DIRUZU_TEST_SOURCE_DIR);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
