#include "RazovaDriverCore/AXPageReader.h"

#include "RazovaDriverCore/DriverText.h"

#include <QStringList>

#include <map>

namespace diruzu {

namespace {

// An optional sign, then decimal digits only; nothing on overflow.
std::optional<std::int64_t> decimalInteger(const QString& text)
{
    qsizetype position = 0;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        position = 1;
    }
    if (position == text.size()) {
        return std::nullopt;
    }
    for (qsizetype i = position; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(number) : std::nullopt;
}

// The text between the double quote at the front of `rest` and the next
// one, taken out of `rest` (the remainder trimmed); nothing, with `rest`
// unchanged, when no quote closes it.
std::optional<QString> takeQuoted(QString& rest)
{
    const qsizetype closing = rest.indexOf(QLatin1Char('"'), 1);
    if (closing < 0) {
        return std::nullopt;
    }
    QString quoted = rest.mid(1, closing - 1);
    rest = trimmedOf(QStringView(rest).sliced(closing + 1), isSpaceOrTab);
    return quoted;
}

const std::map<QString, std::set<QString>>& rolesByTag()
{
    static const std::map<QString, std::set<QString>> table = [] {
        std::map<QString, std::set<QString>> result;
        const auto add = [&result](std::initializer_list<const char*> tags, std::initializer_list<const char*> roles) {
            std::set<QString> roleSet;
            for (const char* role : roles) {
                roleSet.insert(QString::fromLatin1(role));
            }
            for (const char* tag : tags) {
                result[QString::fromLatin1(tag)] = roleSet;
            }
        };
        add({"a", "link"}, {"AXLink"});
        add({"button"}, {"AXButton"});
        add({"input"},
            {"AXTextField", "AXCheckBox", "AXRadioButton", "AXSlider", "AXComboBox", "AXSearchField",
             "AXSecureTextField"});
        add({"select"}, {"AXComboBox", "AXPopUpButton"});
        add({"textarea"}, {"AXTextArea"});
        add({"img", "image"}, {"AXImage"});
        add({"h1", "h2", "h3", "h4", "h5", "h6"}, {"AXHeading"});
        add({"p", "span", "div", "section", "article", "main", "header", "footer"}, {"AXStaticText", "AXGroup"});
        add({"li"}, {"AXCell", "AXStaticText"});
        add({"table"}, {"AXTable"});
        add({"tr"}, {"AXRow"});
        add({"td", "th"}, {"AXCell"});
        add({"nav"}, {"AXToolbar"});
        add({"form"}, {"AXGroup"});
        return result;
    }();
    return table;
}

bool isTextRole(const QString& role)
{
    return role == QLatin1String("AXStaticText") || role == QLatin1String("AXHeading")
        || role == QLatin1String("AXWebArea");
}

bool isLeftOutRole(const QString& role)
{
    static const std::set<QString> leftOut{
        QStringLiteral("AXWindow"),     QStringLiteral("AXApplication"), QStringLiteral("AXGroup"),
        QStringLiteral("AXScrollArea"), QStringLiteral("AXSplitGroup"),  QStringLiteral("AXSplitter"),
        QStringLiteral("AXMenuBar"),    QStringLiteral("AXMenu"),        QStringLiteral("AXMenuBarItem"),
        QStringLiteral("AXUnknown"),
    };
    return leftOut.contains(role);
}

std::vector<AXPageReader::Element> parseAll(const QString& treeText)
{
    std::vector<AXPageReader::Element> elements;
    for (const QString& line : treeText.split(QLatin1Char('\n'))) {
        if (auto element = AXPageReader::parseLine(line)) {
            elements.push_back(std::move(*element));
        }
    }
    return elements;
}

}  // namespace

std::optional<AXPageReader::Element> AXPageReader::parseLine(const QString& line)
{
    const qsizetype bullet = line.indexOf(QLatin1String("- "));
    if (bullet < 0) {
        return std::nullopt;
    }
    QString rest = line.mid(bullet + 2);
    Element element;
    if (rest.startsWith(QLatin1Char('['))) {
        if (const qsizetype closing = rest.indexOf(QLatin1Char(']')); closing >= 0) {
            element.index = decimalInteger(rest.mid(1, closing - 1));
            rest = trimmedOf(QStringView(rest).sliced(closing + 1), isSpace);
        }
    }
    const qsizetype space = rest.indexOf(QLatin1Char(' '));
    element.role = space < 0 ? rest : rest.left(space);
    if (element.role.isEmpty()) {
        return std::nullopt;
    }
    rest = trimmedOf(QStringView(rest).sliced(element.role.size()), isSpaceOrTab);
    if (rest.startsWith(QLatin1Char('"'))) {
        element.title = takeQuoted(rest).value_or(QString());
    }
    if (rest.startsWith(QLatin1String("= \""))) {
        QString afterEquals = rest.mid(2);
        if (auto value = takeQuoted(afterEquals)) {
            element.value = std::move(*value);
            rest = std::move(afterEquals);
        }
    }
    if (rest.startsWith(QLatin1Char('('))) {
        const qsizetype closing = rest.indexOf(QLatin1Char(')'));
        if (closing >= 0) {
            element.description = rest.mid(1, closing - 1);
        }
    }
    return element;
}

QString AXPageReader::pageText(const QString& treeText)
{
    QStringList lines;
    for (const Element& element : parseAll(treeText)) {
        const QString& text = !element.title.isEmpty() ? element.title
            : !element.value.isEmpty()                 ? element.value
                                                       : element.description;
        if (text.isEmpty() || (!isTextRole(element.role) && isLeftOutRole(element.role))) {
            continue;
        }
        if (!lines.isEmpty() && lines.last() == text) {
            continue;
        }
        lines << text;
    }
    return lines.join(QLatin1Char('\n'));
}

std::vector<AXPageReader::Element> AXPageReader::query(const QString& selector, const QString& treeText)
{
    const std::set<QString> wanted = roles(selector);
    std::vector<Element> elements = parseAll(treeText);
    if (!wanted.empty()) {
        std::erase_if(elements, [&wanted](const Element& element) { return !wanted.contains(element.role); });
    }
    return elements;
}

std::set<QString> AXPageReader::roles(const QString& selector)
{
    qsizetype cut = selector.size();
    for (const QChar character :
         {QLatin1Char(':'), QLatin1Char('>'), QLatin1Char('+'), QLatin1Char('~'), QLatin1Char('[')}) {
        if (const qsizetype at = selector.indexOf(character); at >= 0 && at < cut) {
            cut = at;
        }
    }
    // White space here is what the system trims: spaces, tabs and line ends.
    const QString part = selector.left(cut).trimmed();
    if (part.isEmpty() || part == QLatin1String("*") || part.startsWith(QLatin1Char('.'))
        || part.startsWith(QLatin1Char('#'))) {
        return {};
    }
    qsizetype tagEnd = part.size();
    for (const QChar character : {QLatin1Char('.'), QLatin1Char('#')}) {
        if (const qsizetype at = part.indexOf(character); at >= 0 && at < tagEnd) {
            tagEnd = at;
        }
    }
    const auto found = rolesByTag().find(part.left(tagEnd).toLower());
    return found == rolesByTag().end() ? std::set<QString>{} : found->second;
}

}  // namespace diruzu
