// Every test program runs with a Qt application object (offscreen, so images,
// fonts and painting work without a display) and GoogleTest.
#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DIRUZU_SOURCE_DIR")) {
        qputenv("DIRUZU_SOURCE_DIR", DIRUZU_TEST_SOURCE_DIR);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
