#pragma once

// Small text helpers the driver's readers and bridges share.

#include "core/Error.h"

#include <QString>
#include <QStringView>

#include <cstddef>

namespace diruzu {

inline bool isSpaceOrTab(QChar character)
{
    return character == QLatin1Char(' ') || character == QLatin1Char('\t');
}

inline bool isSpace(QChar character)
{
    return character == QLatin1Char(' ');
}

// `text` without the characters `isTrimmed` accepts at either end.
template <typename Predicate>
QString trimmedOf(QStringView text, Predicate isTrimmed)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin])) {
        ++begin;
    }
    while (end > begin && isTrimmed(text[end - 1])) {
        --end;
    }
    return text.sliced(begin, end - begin).toString();
}

// A text error of the driver: a case and the text it carries, printed as
// "case(\"text\")". The subclass gives the cases their descriptions.
template <typename Kind>
class DriverCaseError : public Error {
public:
    Kind kind() const { return m_kind; }
    const QString& payload() const { return m_payload; }
    QString selfDescription() const override
    {
        return QStringLiteral("%1(\"%2\")")
            .arg(QLatin1String(m_caseNames[static_cast<std::size_t>(m_kind)]), m_payload);
    }

protected:
    // `caseNames`: one name per case, in the cases' order, living for good.
    DriverCaseError(Kind kind, QString payload, const char* const* caseNames)
        : m_kind(kind), m_payload(std::move(payload)), m_caseNames(caseNames)
    {
    }

private:
    Kind m_kind;
    QString m_payload;
    const char* const* m_caseNames;
};

}  // namespace diruzu
