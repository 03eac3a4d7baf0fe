#include "eventlog/BuildInfo.h"

#include "platform/BundleInfo.h"

#include <QSysInfo>

namespace diruzu {

QString appVersionString(const BundleInfo& bundle)
{
    return bundle.stringValue(QString::fromLatin1(BundleInfo::kShortVersionKey)).value_or(QStringLiteral("unknown"));
}

QString appBuildString(const BundleInfo& bundle)
{
    return bundle.stringValue(QString::fromLatin1(BundleInfo::kVersionKey)).value_or(QStringLiteral("unknown"));
}

QString operatingSystemVersionString()
{
    return QStringLiteral("%1 (kernel %2 %3)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion());
}

PipelineLogMetadata buildInfoMetadata(const BundleInfo& bundle)
{
    return {
        {QStringLiteral("behavior_revision"), QString::fromLatin1(kBehaviorRevision)},
        {QStringLiteral("app_version"), appVersionString(bundle)},
        {QStringLiteral("app_build"), appBuildString(bundle)},
        {QStringLiteral("os_version"), operatingSystemVersionString()},
    };
}

}  // namespace diruzu
