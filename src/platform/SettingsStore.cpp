#include "platform/SettingsStore.h"

#include "core/Numeric.h"
#include "core/Text.h"
#include "platform/PropertyListJson.h"

namespace diruzu {

std::optional<QString> settingValueProblem(const PropertyValue& value)
{
    try {
        (void)PropertyListJson::toJson(value);
    } catch (const PropertyListJson::DecodeError& error) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

IntegerSetting readIntegerSetting(const SettingsStore* settings, const QString& key)
{
    IntegerSetting setting;
    const auto stored = settings ? settings->value(key) : std::nullopt;
    if (!stored) {
        return setting;
    }
    if (auto integer = stored->toInteger()) {
        setting.value = *integer;
    } else if (auto number = stored->toDouble()) {
        if (const auto whole = numeric::truncatedInteger<std::int64_t>(*number)) {
            setting.value = *whole;
        } else {
            setting.unusableNumber = *number;
        }
    } else if (auto flag = stored->toBool()) {
        setting.value = *flag ? 1 : 0;
    } else if (auto textValue = stored->toString()) {
        setting.value = text::parseInteger(text::trimmingWhitespaceAndNewlines(*textValue)).value_or(0);
    }
    return setting;
}

bool isValidSettingsDomainName(const QString& name)
{
    return !name.isEmpty() && !name.startsWith(u'.') && !name.contains(u'/') && !name.contains(u'\\')
        && !name.contains(QChar(u'\0'));
}

}  // namespace diruzu
