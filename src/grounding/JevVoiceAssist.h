#pragma once

// The main-thread service through which the voice flow and the element
// resolver put questions to JEV: next-step advice for the spoken task and
// target arbitration between candidate elements. A JEV call is an optional
// refinement: every entry point answers nothing, never an error, when JEV is
// slow, unreachable or unconfigured, and the callers carry on with their own
// rules.
//
// Events go to the injected recorder with the category "jev_assist"; console
// lines start with "[JEV assist] ".

#include "core/Clock.h"
#include "core/EventRecorder.h"
#include "core/Json.h"
#include "core/Task.h"
#include "grounding/JevClient.h"
#include "grounding/JevNextStepAdvice.h"
#include "grounding/JevTargetArbitration.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace diruzu {

class JevVoiceAssist {
public:
    static constexpr const char* kEventCategory = "jev_assist";
    static constexpr double deadlineSeconds = 1.5;

    struct VoiceTaskSnapshot {
        QString task;
        QStringList completedSteps;
        std::optional<QString> lastStepResult;
        friend bool operator==(const VoiceTaskSnapshot&, const VoiceTaskSnapshot&) = default;
    };
    using VoiceTaskSnapshotProvider = std::function<std::optional<VoiceTaskSnapshot>()>;

    struct AdviceAwaitingOutcome {
        QString topMarkLabel;
        std::optional<QString> runnerUpMarkLabel;
        friend bool operator==(const AdviceAwaitingOutcome&, const AdviceAwaitingOutcome&) = default;
    };

    struct Environment {
        Clock* clock = nullptr;
        EventRecorder* recorder = nullptr;
        JevClient* client = nullptr;
        // The provider and its stored key, read afresh for every check (the
        // same reading the client makes).
        JevClient::ConnectionProvider connectionProvider;
    };

    explicit JevVoiceAssist(Environment environment);

    // The process-wide assist, made at the first `shared()` from the
    // environment configured here; `shared()` throws a `GenericError` when
    // nothing was configured.
    static void configureShared(Environment environment);
    static JevVoiceAssist& shared();
    static bool isSharedConfigured();
    static void releaseShared();

    // Installed by the companion coordinator; nil until then.
    VoiceTaskSnapshotProvider voiceTaskSnapshotProvider;
    // The labels of the last advice given, until the model's next step is
    // compared with them.
    std::optional<AdviceAwaitingOutcome> adviceAwaitingOutcome;

    // ---- the frame

    // A non-empty key for the chosen provider is stored.
    bool hasStoredJevKey() const;
    // The running voice task, when a key is stored and the task is not blank
    // (returned untrimmed).
    std::optional<VoiceTaskSnapshot> currentVoiceTaskSnapshot() const;
    // One request through the client; its errors pass through unchanged.
    Task<JevClient::AskResult> ask(json::Json state, JevQuestions questions);
    // `ask` under a deadline: nothing, after a console line and a "warning"
    // event named after `label`, when it fails or does not answer in time.
    Task<std::optional<JevClient::AskResult>> withDeadline(json::Json state, JevQuestions questions, QString label,
                                                           double seconds);

    // ---- target arbitration

    // The step as JEV is to see it; nothing without a voice task or for a step
    // that is not a pointer or typing step.
    std::optional<JevTargetArbitration::StepContext> stepContext(const WorkflowStep* step, const WorkflowPlan* plan,
                                                                 const QString& targetLabel) const;
    Task<std::optional<JevTargetArbitration::Verdict>>
    arbitrateTarget(JevTargetArbitration::StepContext context, std::vector<JevTargetArbitration::Candidate> candidates,
                    std::optional<QString> rulesPick);

    // ---- next-step advice

    // The hint for the live model, or nothing.
    Task<std::optional<QString>> nextStepAdvice(std::vector<JevNextStepAdvice::Mark> marks,
                                                std::optional<QString> appName);
    // Records whether the model's next step followed the awaiting advice.
    void recordAdviceOutcome(const std::optional<QString>& nextStepLabel);

private:
    void record(const QString& name, const QString& status, const std::optional<QString>& message,
                const EventMetadata& metadata);

    Environment m_environment;
};

}  // namespace diruzu
