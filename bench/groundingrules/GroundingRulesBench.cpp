// Cost of the grounding rules on realistic inputs: scoring one step label
// against every element of a 500-element accessibility snapshot, and
// choosing an application among 500 running applications and names.
#include "groundingrules/GroundingRules.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using diruzu::GroundingRules;

struct Element {
    QString role;
    GroundingRules::ElementTexts texts;
};

std::vector<Element> snapshot()
{
    static const char* roles[] = {"AXButton", "AXStaticText", "AXTextField", "AXMenuItem", "AXCell",
                                  "AXLink",   "AXImage",      "AXCheckBox",  "AXGroup",    "AXRow"};
    static const char* words[] = {"Save",   "Open",    "Export",  "Settings", "Message", "Inbox",  "Archive",
                                  "Reply",  "Forward", "Delete",  "Search",   "Filter",  "Sort",   "Share",
                                  "Layers", "Preview", "Profile", "Account",  "Sign",    "Upload", "Download"};
    std::vector<Element> elements;
    elements.reserve(500);
    for (int i = 0; i < 500; ++i) {
        Element element;
        element.role = QString::fromLatin1(roles[i % 10]);
        const QString first = QString::fromLatin1(words[i % 21]);
        const QString second = QString::fromLatin1(words[(i * 7 + 3) % 21]);
        switch (i % 4) {
        case 0: element.texts.title = first; break;
        case 1: element.texts.title = first + QLatin1Char(' ') + second.toLower() + QStringLiteral("…"); break;
        case 2: element.texts.description = first + QStringLiteral(" (⌘") + QChar(u'A' + i % 26) + u')'; break;
        default:
            element.texts.value = QStringLiteral("Re: %1 %2 notes for the weekly review").arg(first, second);
            element.texts.help = QStringLiteral("Opens the %1 panel").arg(second.toLower());
        }
        elements.push_back(std::move(element));
    }
    return elements;
}

void BM_LabelMatchScoreOverSnapshot(benchmark::State& state)
{
    const auto elements = snapshot();
    const QString rawLabel = QStringLiteral("Export (⌘E) button");
    const QString query = GroundingRules::searchableLabel(rawLabel);
    const auto contentWords = GroundingRules::labelContentWords(query);
    const QString parenthetical = GroundingRules::parentheticalText(rawLabel);
    for (auto _ : state) {
        int best = 0;
        for (const auto& element : elements) {
            const auto match = GroundingRules::labelMatchScore(query, contentWords, parenthetical, element.role,
                                                               element.texts, {}, false);
            best = std::max(best, match.score);
        }
        benchmark::DoNotOptimize(best);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(elements.size()));
}
BENCHMARK(BM_LabelMatchScoreOverSnapshot)->Unit(benchmark::kMicrosecond);

std::vector<GroundingRules::RunningApplicationDescription> runningApplications()
{
    std::vector<GroundingRules::RunningApplicationDescription> apps;
    apps.reserve(500);
    for (int i = 0; i < 499; ++i) {
        apps.push_back(
            {QStringLiteral("Helper Agent %1").arg(i), QStringLiteral("com.example.helper%1").arg(i), i % 5 == 0});
    }
    // The one the spoken name means is last and only matches by its alias.
    apps.push_back({QStringLiteral("Visual Studio Code"), QStringLiteral("com.microsoft.VSCode"), true});
    return apps;
}

void BM_BestRunningApplicationMatch(benchmark::State& state)
{
    const auto apps = runningApplications();
    for (auto _ : state) {
        benchmark::DoNotOptimize(GroundingRules::bestRunningApplicationMatch(QStringLiteral("vs code"), apps));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(apps.size()));
}
BENCHMARK(BM_BestRunningApplicationMatch)->Unit(benchmark::kMicrosecond);

void BM_MatchingApplicationName(benchmark::State& state)
{
    QStringList names;
    for (const auto& app : runningApplications()) {
        names.append(app.localizedName);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(GroundingRules::matchingApplicationName(QStringLiteral("vs code"), names));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_MatchingApplicationName)->Unit(benchmark::kMicrosecond);

}  // namespace
