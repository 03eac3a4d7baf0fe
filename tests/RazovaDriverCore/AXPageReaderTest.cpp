#include "RazovaDriverCore/AXPageReader.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using PageElement = AXPageReader::Element;

TEST(AXPageReaderParse, readsTheFourFieldsAndTheIndex)
{
    const struct {
        const char* line;
        std::optional<PageElement> expected;
    } cases[] = {
        {"  - [12] AXButton \"Save\" (Save the file)",
         PageElement{QStringLiteral("AXButton"), QStringLiteral("Save"), {}, QStringLiteral("Save the file"), 12}},
        {"- [x] AXButton \"Go\"", PageElement{QStringLiteral("AXButton"), QStringLiteral("Go"), {}, {}, std::nullopt}},
        {"- [] AXLink", PageElement{QStringLiteral("AXLink"), {}, {}, {}, std::nullopt}},
        {"- [-3] AXLink", PageElement{QStringLiteral("AXLink"), {}, {}, {}, -3}},
        {"- [+4] AXLink", PageElement{QStringLiteral("AXLink"), {}, {}, {}, 4}},
        {"- [99999999999999999999] AXLink", PageElement{QStringLiteral("AXLink"), {}, {}, {}, std::nullopt}},
        {"- [3 AXLink", PageElement{QStringLiteral("[3"), {}, {}, {}, std::nullopt}},
        {"    - AXTextField = \"hello\" (Name) help=\"x\" id=name",
         PageElement{QStringLiteral("AXTextField"), {}, QStringLiteral("hello"), QStringLiteral("Name"), {}}},
        {"- AXStaticText \"Say \"hi\"\"",
         PageElement{QStringLiteral("AXStaticText"), QStringLiteral("Say "), {}, {}, {}}},
        {"- AXButton \"open", PageElement{QStringLiteral("AXButton"), {}, {}, {}, {}}},
        {"- AXButton = \"open (d)", PageElement{QStringLiteral("AXButton"), {}, {}, {}, {}}},
        {"- AXImage (a (b) c)", PageElement{QStringLiteral("AXImage"), {}, {}, QStringLiteral("a (b"), {}}},
        {"- AXImage (open", PageElement{QStringLiteral("AXImage"), {}, {}, {}, {}}},
        {"- [4] AXButton DISABLED actions=[AXShowMenu]", PageElement{QStringLiteral("AXButton"), {}, {}, {}, 4}},
        {"", std::nullopt},
        {"AXButton \"Save\"", std::nullopt},
        {"-  AXButton", std::nullopt},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(AXPageReader::parseLine(QString::fromUtf8(entry.line)), entry.expected) << entry.line;
    }
}

TEST(AXPageReaderSelectors, mapTagsToRoles)
{
    const std::set<QString> button{QStringLiteral("AXButton")};
    const struct {
        const char* selector;
        std::set<QString> expected;
    } cases[] = {
        {"button", button},
        {"BUTTON", button},
        {"button.primary", button},
        {"button:hover", button},
        {"button[type=submit]", button},
        {"  button  ", button},
        {"a", {QStringLiteral("AXLink")}},
        {"select#country", {QStringLiteral("AXComboBox"), QStringLiteral("AXPopUpButton")}},
        {"h3", {QStringLiteral("AXHeading")}},
        {"li", {QStringLiteral("AXCell"), QStringLiteral("AXStaticText")}},
        {"#main", {}},
        {".note", {}},
        {"*", {}},
        {"", {}},
        {"video", {}},
        {"div p", {}},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(AXPageReader::roles(QString::fromUtf8(entry.selector)), entry.expected) << entry.selector;
    }
}

TEST(AXPageReaderText, collectsReadableLinesWithoutConsecutiveRepeats)
{
    const QString tree = QStringLiteral("- AXApplication \"Safari\"\n"
                                        "  - [0] AXWindow \"Docs\" actions=[AXRaise]\n"
                                        "    - AXGroup \"Sidebar\"\n"
                                        "      - AXWebArea \"Welcome\"\n"
                                        "        - AXHeading \"Welcome\"\n"
                                        "        - AXStaticText \"A\"\n"
                                        "        - AXStaticText \"B\"\n"
                                        "        - AXStaticText \"A\"\n"
                                        "        - [1] AXButton (Close the banner)\n"
                                        "        - [2] AXTextField = \"query\"\n"
                                        "        - AXMenu \"File\"\n"
                                        "        - AXStaticText\n"
                                        "not a line\n");
    EXPECT_EQ(AXPageReader::pageText(tree), QStringLiteral("Welcome\nA\nB\nA\nClose the banner\nquery"));

    std::vector<QString> titles;
    for (const PageElement& element : AXPageReader::query(QStringLiteral("p"), tree)) {
        titles.push_back(element.title);
    }
    EXPECT_EQ(titles,
              (std::vector<QString>{QStringLiteral("Sidebar"), QStringLiteral("A"), QStringLiteral("B"),
                                    QStringLiteral("A"), QString()}));
    EXPECT_EQ(AXPageReader::query(QStringLiteral("#any"), tree).size(), 12u);
    ASSERT_EQ(AXPageReader::query(QStringLiteral("input"), tree).size(), 1u);
    EXPECT_EQ(AXPageReader::query(QStringLiteral("input"), tree)[0].index, 2);
}

}  // namespace
}  // namespace diruzu
