#pragma once

// The general pasteboard: items, each with data per type, and a change
// count that grows with every change (the application's own writes and the
// user's copies alike). Types are uniform type identifiers
// ("public.utf8-plain-text", …). No coordinates.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace diruzu {

namespace pasteboardtype {
inline const QString string = QStringLiteral("public.utf8-plain-text");
inline const QString url = QStringLiteral("public.url");
inline const QString fileUrl = QStringLiteral("public.file-url");
inline const QString html = QStringLiteral("public.html");
inline const QString rtf = QStringLiteral("public.rtf");
inline const QString png = QStringLiteral("public.png");
}  // namespace pasteboardtype

struct PasteboardItem {
    std::map<QString, QByteArray> dataByType;
    std::optional<QString> string(const QString& type = pasteboardtype::string) const;
    friend bool operator==(const PasteboardItem&, const PasteboardItem&) = default;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual std::int64_t changeCount() = 0;
    virtual std::vector<PasteboardItem> items() = 0;
    // The first item's value of that type.
    virtual std::optional<QString> string(const QString& type = pasteboardtype::string) = 0;
    virtual std::optional<QByteArray> data(const QString& type) = 0;
    // Empties the pasteboard; returns the new change count.
    virtual std::int64_t clearContents() = 0;
    virtual bool setString(const QString& text, const QString& type = pasteboardtype::string) = 0;
    virtual bool setData(const QByteArray& data, const QString& type) = 0;
    virtual bool writeItems(const std::vector<PasteboardItem>& items) = 0;
};

}  // namespace diruzu
