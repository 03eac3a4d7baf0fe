#pragma once

// The numbered-marks texts a spoken task has seen, per application, so that
// the finish-evidence check can also accept text that was on screen a few
// steps ago in the same app. At most 12 entries of at most 6000 characters;
// a text seen again right after itself is kept once.

#include <QString>

#include <optional>
#include <vector>

namespace diruzu {

class ObservedScreenTextHistory {
public:
    struct Entry {
        QString applicationName;
        QString screenText;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static constexpr std::size_t maximumEntries = 12;
    static constexpr int maximumTextLength = 6000;

    // Names are compared by this key: format characters removed, trimmed,
    // lower-cased ("" for a blank name).
    static QString applicationKey(const QString& name);

    // Ignores a blank name or text; cuts the text to 6000 characters (no
    // mark); ignores a repeat of the last entry.
    void record(const std::optional<QString>& applicationName, const std::optional<QString>& screenText);
    // Every text seen in that application, oldest first, joined by "\n";
    // empty for a blank name.
    QString textForApplication(const std::optional<QString>& name) const;

    const std::vector<Entry>& entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

}  // namespace diruzu
