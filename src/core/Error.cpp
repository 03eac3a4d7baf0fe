#include "core/Error.h"

namespace diruzu {

QString Error::platformDescription() const
{
    return QStringLiteral("The operation couldn’t be completed.");
}

const char* Error::what() const noexcept
{
    try {
        m_whatCache = describeError(*this).toStdString();
    } catch (...) {
        return "error";
    }
    return m_whatCache.c_str();
}

GenericError::GenericError(QString domain, QString description, int code)
    : m_domain(std::move(domain)), m_description(std::move(description)), m_code(code)
{
}

QString GenericError::selfDescription() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(m_domain).arg(m_code).arg(m_description);
}

QString CancelledError::platformDescription() const
{
    return QStringLiteral("cancelled");
}

QString describeError(const std::exception& error)
{
    if (const auto* typed = dynamic_cast<const Error*>(&error)) {
        if (auto own = typed->errorDescription(); own && !own->isEmpty()) {
            return *own;
        }
        if (auto self = typed->selfDescription(); !self.isEmpty()) {
            return self;
        }
        return typed->platformDescription();
    }
    return QString::fromUtf8(error.what());
}

namespace {
QString describeStored(const std::exception_ptr& error, QString (*describe)(const std::exception&))
{
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
}  // namespace

QString describeError(const std::exception_ptr& error)
{
    return describeStored(error, &describeError);
}

QString localizedDescription(const std::exception& error)
{
    if (const auto* typed = dynamic_cast<const Error*>(&error)) {
        if (auto own = typed->errorDescription(); own && !own->isEmpty()) {
            return *own;
        }
        return typed->platformDescription();
    }
    return QString::fromUtf8(error.what());
}

QString localizedDescription(const std::exception_ptr& error)
{
    return describeStored(error, &localizedDescription);
}

}  // namespace diruzu
