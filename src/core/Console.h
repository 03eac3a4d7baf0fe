#pragma once

// Console lines: each call writes one whole line to standard output, safe
// from any thread (lines never interleave). Tests can capture the lines.

#include <QString>
#include <QStringList>

#include <functional>

namespace diruzu::console {

void writeLine(const QString& line);

// Replaces the output sink (tests); returns the previous one. A null sink
// restores standard output.
using Sink = std::function<void(const QString&)>;
Sink setSink(Sink sink);

// Captures console lines for the lifetime of the object (tests).
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    QStringList lines() const;
    bool contains(const QString& fragment) const;

private:
    Sink m_previous;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace diruzu::console
