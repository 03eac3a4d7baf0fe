#pragma once

// What JEV is told about the step whose target it arbitrates: the spoken
// task, the step in words, and what the live model asked for. The runner
// only passes it from the voice assist to the resolver.

#include <QString>
#include <QStringList>

#include <optional>

namespace diruzu {

class JevTargetArbitration {
public:
    struct StepContext {
        QString task;
        QString stepDescription;
        QString actionWord;
        std::optional<QString> modelLabel;
        // The text a type step enters: JEV reads it, no log does.
        std::optional<QString> textToType;
        std::optional<QString> applicationName;
        QStringList recentCompletedSteps;

        friend bool operator==(const StepContext&, const StepContext&) = default;
    };
};

}  // namespace diruzu
