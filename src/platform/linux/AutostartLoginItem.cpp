#include "platform/linux/AutostartLoginItem.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace diruzu {

namespace {

// Characters that must be backslash-escaped inside a quoted Exec argument.
bool needsQuoteEscape(QChar c)
{
    return c == u'"' || c == u'`' || c == u'$' || c == u'\\';
}

// The escapes of a desktop-entry string value.
QString escapeStringValue(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

std::optional<QString> unescapeStringValue(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar c = text[index];
        if (c != u'\\') {
            plain += c;
            continue;
        }
        if (++index == text.size())
            return std::nullopt;
        switch (text[index].unicode()) {
        case u's': plain += u' '; break;
        case u'n': plain += u'\n'; break;
        case u't': plain += u'\t'; break;
        case u'r': plain += u'\r'; break;
        case u'\\': plain += u'\\'; break;
        default: return std::nullopt;
        }
    }
    return plain;
}

// The entries of the [Desktop Entry] group (raw values, not unescaped).
std::map<QString, QString> desktopEntryGroup(const QString& text)
{
    std::map<QString, QString> entries;
    bool inGroup = false;
    for (const QString& rawLine : text.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inGroup && equals > 0)
            entries.emplace(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return entries;
}

}  // namespace

AutostartLoginItem::AutostartLoginItem(QString autostartFolder, QString bundleIdentifier, QString executablePath,
                                       QString applicationName)
    : m_autostartFolder(std::move(autostartFolder)), m_bundleIdentifier(std::move(bundleIdentifier)),
      m_executablePath(std::move(executablePath)), m_applicationName(std::move(applicationName))
{
}

QString AutostartLoginItem::defaultFolder(const AppPaths& paths)
{
    return QDir(paths.configFolder).filePath(QStringLiteral("autostart"));
}

QString AutostartLoginItem::entryPath() const
{
    return QDir(m_autostartFolder).filePath(m_bundleIdentifier + QStringLiteral(".desktop"));
}

QString AutostartLoginItem::execValue(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& argument : arguments) {
        QString inner;
        const QString fieldCodesEscaped = QString(argument).replace(u'%', QStringLiteral("%%"));
        for (const QChar c : fieldCodesEscaped) {
            if (needsQuoteEscape(c))
                inner += u'\\';
            inner += c;
        }
        quoted.append(u'"' + inner + u'"');
    }
    return escapeStringValue(quoted.join(u' '));
}

std::optional<QStringList> AutostartLoginItem::parseExecValue(const QString& value)
{
    const auto command = unescapeStringValue(value);
    if (!command)
        return std::nullopt;
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool inQuotes = false;
    for (qsizetype index = 0; index < command->size(); ++index) {
        const QChar c = (*command)[index];
        if (inQuotes) {
            if (c == u'"') {
                inQuotes = false;
            } else if (c == u'\\') {
                if (index + 1 == command->size() || !needsQuoteEscape((*command)[index + 1]))
                    return std::nullopt;
                current += (*command)[++index];
            } else {
                current += c;
            }
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
        } else if (c == u'"') {
            inQuotes = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inQuotes)
        return std::nullopt;
    if (inArgument)
        arguments.append(current);
    for (QString& argument : arguments)
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

QString AutostartLoginItem::entryText() const
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(escapeStringValue(m_applicationName), execValue({m_executablePath}));
}

LoginItemStatus AutostartLoginItem::status() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return LoginItemStatus::notRegistered;
    const auto entries = desktopEntryGroup(QString::fromUtf8(file.readAll()));
    const auto entry = [&](const char* key) {
        const auto found = entries.find(QString::fromLatin1(key));
        return found == entries.end() ? QString() : found->second;
    };
    if (entry("Hidden") == QStringLiteral("true") || entry("X-GNOME-Autostart-enabled") == QStringLiteral("false"))
        return LoginItemStatus::requiresApproval;
    const auto arguments = parseExecValue(entry("Exec"));
    if (!arguments || arguments->isEmpty() || arguments->first() != m_executablePath)
        return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

void AutostartLoginItem::registerItem()
{
    if (status() == LoginItemStatus::requiresApproval)
        throw LoginItemError(
            QStringLiteral("The login item is turned off in the desktop's startup settings (%1)").arg(entryPath()));
    if (!QDir().mkpath(m_autostartFolder))
        throw LoginItemError(QStringLiteral("The folder %1 cannot be created").arg(m_autostartFolder));
    QSaveFile file(entryPath());
    const QByteArray bytes = entryText().toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw LoginItemError(
            QStringLiteral("The login item %1 cannot be written: %2").arg(entryPath(), file.errorString()));
}

void AutostartLoginItem::unregisterItem()
{
    QFile file(entryPath());
    if (file.exists() && !file.remove())
        throw LoginItemError(
            QStringLiteral("The login item %1 cannot be removed: %2").arg(entryPath(), file.errorString()));
}

}  // namespace diruzu
