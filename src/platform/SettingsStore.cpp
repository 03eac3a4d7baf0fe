#include "platform/SettingsStore.h"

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

bool isValidSettingsDomainName(const QString& name)
{
    return !name.isEmpty() && !name.startsWith(u'.') && !name.contains(u'/') && !name.contains(u'\\')
        && !name.contains(QChar(u'\0'));
}

}  // namespace diruzu
