// What rewriting a submitted plan costs before it runs: 24 steps for Notes
// (a New Note click, spoken key names, runs of typing into one field and
// into two, scrolls and clicks between them) through the whole rewrite —
// Notes, key names with a skill that has an alias, typing — as the engine's
// provider runs it. The goal is under 100 µs. The rewrite's console lines are
// dropped so that the terminal is not measured.
#include "Skills/MarkdownAppSkillRegistry.h"
#include "companion/CompanionPlanAdjustments.h"
#include "core/Console.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace diruzu;
using StepType = WorkflowStep::StepType;

WorkflowStep makeStep(int index, StepType type, std::optional<QString> label, std::optional<QString> value = {})
{
    WorkflowStep step;
    step.id = QStringLiteral("step_%1").arg(index);
    step.type = type;
    step.label = std::move(label);
    step.value = std::move(value);
    step.hint = QStringLiteral("hint %1").arg(index);
    return step;
}

std::vector<WorkflowStep> twentyFourSteps()
{
    std::vector<WorkflowStep> steps;
    int index = 0;
    const auto add = [&](StepType type, std::optional<QString> label, std::optional<QString> value = {}) {
        steps.push_back(makeStep(index++, type, std::move(label), std::move(value)));
    };
    for (int round = 0; round < 3; ++round) {
        add(StepType::click, QStringLiteral("New Note"));
        add(StepType::keyboardShortcut, QStringLiteral("Select All"));
        add(StepType::type, QStringLiteral("Title"), QStringLiteral("Shopping list"));
        add(StepType::type, QStringLiteral("Title"), QStringLiteral(" for the weekend"));
        add(StepType::type, std::nullopt, QStringLiteral("Milk, eggs and bread"));
        add(StepType::type, QStringLiteral("Body"), QStringLiteral("Call the bakery before noon"));
        add(StepType::pressKey, QStringLiteral("Copy"));
        add(StepType::scroll, std::nullopt, QStringLiteral("down"));
    }
    return steps;
}

MarkdownAppSkillRegistry notesSkills()
{
    MarkdownAppSkill skill;
    skill.name = QStringLiteral("Notes");
    MarkdownAppSkillRuntimeHints::AppMatchers matchers;
    matchers.names = {QStringLiteral("Notes")};
    skill.runtimeHints.appMatchers = matchers;
    skill.runtimeHints.commandAliases.push_back(
        {{QStringLiteral("new folder")}, QStringLiteral("keyboardShortcut"), QStringLiteral("Cmd+Shift+N")});
    return MarkdownAppSkillRegistry({skill});
}

void BM_NormalizeWorkflowStepsOf24(benchmark::State& state)
{
    const console::Sink previous = console::setSink([](const QString&) {});
    const std::vector<WorkflowStep> steps = twentyFourSteps();
    const MarkdownAppSkillRegistry skills = notesSkills();
    const QString app = QStringLiteral("Notes");
    for (auto _ : state) {
        std::vector<WorkflowStep> result = planadjustments::normalizeWorkflowSteps(steps, app, &skills);
        benchmark::DoNotOptimize(result);
    }
    console::setSink(previous);
}
BENCHMARK(BM_NormalizeWorkflowStepsOf24)->Unit(benchmark::kMicrosecond);

}  // namespace
