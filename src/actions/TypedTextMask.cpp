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

QString withQuotedTypedTextMasked(const QString& message, const QString& typedText)
{
    QString masked = message;
    for (const QString& form : {typedText, text::trimmingWhitespaceAndNewlines(typedText)}) {
        if (!form.isEmpty()) {
            masked.replace(QLatin1Char('"') + form + QLatin1Char('"'),
                           QLatin1Char('"') + maskedTypedText(form) + QLatin1Char('"'));
        }
    }
    return masked;
}

}  // namespace diruzu
