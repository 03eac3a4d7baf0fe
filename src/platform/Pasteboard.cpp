#include "platform/Pasteboard.h"

namespace diruzu {

std::optional<QString> PasteboardItem::string(const QString& type) const
{
    const auto found = dataByType.find(type);
    if (found == dataByType.end())
        return std::nullopt;
    return QString::fromUtf8(found->second);
}

}  // namespace diruzu
