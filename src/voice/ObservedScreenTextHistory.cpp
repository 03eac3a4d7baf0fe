#include "voice/ObservedScreenTextHistory.h"

#include "core/Text.h"

#include <QStringList>

namespace diruzu {

QString ObservedScreenTextHistory::applicationKey(const QString& name)
{
    return text::lowercased(text::trimmingWhitespaceAndNewlines(text::removingFormatCharacters(name)));
}

void ObservedScreenTextHistory::record(const std::optional<QString>& applicationName,
                                       const std::optional<QString>& screenText)
{
    const QString name = text::trimmingWhitespaceAndNewlines(applicationName.value_or(QString()));
    QString seen = text::trimmingWhitespaceAndNewlines(screenText.value_or(QString()));
    if (name.isEmpty() || seen.isEmpty()) {
        return;
    }
    // A text of at most 6000 code units has at most 6000 clusters.
    if (seen.size() > maximumTextLength) {
        seen = text::graphemePrefix(seen, maximumTextLength);
    }
    if (!m_entries.empty()) {
        const Entry& last = m_entries.back();
        if (last.screenText == seen && applicationKey(last.applicationName) == applicationKey(name)) {
            return;
        }
    }
    m_entries.push_back(Entry{name, seen});
    if (m_entries.size() > maximumEntries) {
        m_entries.erase(m_entries.begin(), m_entries.end() - static_cast<std::ptrdiff_t>(maximumEntries));
    }
}

QString ObservedScreenTextHistory::textForApplication(const std::optional<QString>& name) const
{
    const QString key = applicationKey(name.value_or(QString()));
    if (key.isEmpty()) {
        return {};
    }
    QStringList texts;
    for (const Entry& entry : m_entries) {
        if (applicationKey(entry.applicationName) == key) {
            texts.append(entry.screenText);
        }
    }
    return texts.join(QLatin1Char('\n'));
}

}  // namespace diruzu
