#include "actions/TypedTextMask.h"

#include "core/Text.h"

namespace diruzu {

QString maskedTypedText(const QString& text)
{
    const int count = text::graphemeCount(text);
    return QStringLiteral("•••• (%1 %2)")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("character") : QStringLiteral("characters"));
}

}  // namespace diruzu
