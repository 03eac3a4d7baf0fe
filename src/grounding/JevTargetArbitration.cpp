#include "grounding/JevTargetArbitration.h"

#include "core/Text.h"
#include "grounding/JevText.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace diruzu::JevTargetArbitration {

namespace {

const QString kNone = QString::fromLatin1(kNoneKey);

std::string utf8(const QString& text)
{
    return text.toStdString();
}

json::Json textArray(const QStringList& texts)
{
    json::Json array = json::Json::array();
    for (const QString& text : texts) {
        array.push_back(utf8(text));
    }
    return array;
}

QString actionPhrase(const QString& actionName)
{
    if (actionName == QLatin1String("type")) {
        return QStringLiteral("type text into");
    }
    if (actionName == QLatin1String("double_click")) {
        return QStringLiteral("double-click");
    }
    if (actionName == QLatin1String("right_click")) {
        return QStringLiteral("right-click");
    }
    return QStringLiteral("click");
}

bool isProbability(double value)
{
    return value >= 0.0 && value <= 1.0;
}

[[noreturn]] void reject()
{
    throw JevError::malformed(QStringLiteral("incomplete or invalid target arbitration"));
}

}  // namespace

std::optional<StepContext> stepContext(const WorkflowStep* step, const WorkflowPlan* plan, const QString& targetLabel,
                                       const QString& task, const QStringList& completedSteps)
{
    if (!step) {
        return std::nullopt;
    }
    QString actionName;
    switch (step->type) {
    case WorkflowStep::StepType::click: actionName = QStringLiteral("click"); break;
    case WorkflowStep::StepType::rightClick: actionName = QStringLiteral("right_click"); break;
    case WorkflowStep::StepType::doubleClick: actionName = QStringLiteral("double_click"); break;
    case WorkflowStep::StepType::tripleClick: actionName = QStringLiteral("triple_click"); break;
    case WorkflowStep::StepType::hover: actionName = QStringLiteral("hover"); break;
    case WorkflowStep::StepType::drag: actionName = QStringLiteral("drag"); break;
    case WorkflowStep::StepType::type:
    case WorkflowStep::StepType::setValue: actionName = QStringLiteral("type"); break;
    default: return std::nullopt;
    }
    StepContext context;
    context.task = task;
    context.actionName = actionName;
    context.stepDescription = !step->hint.isEmpty() ? step->hint : (plan ? plan->goal : targetLabel);
    context.targetLabelFromGemini = targetLabel;
    if (actionName == QLatin1String("type")) {
        context.textToType = step->value;
    }
    context.applicationName = plan ? plan->app : std::nullopt;
    context.recentCompletedSteps = completedSteps;
    return context;
}

QString placementRawValue(Placement placement)
{
    switch (placement) {
    case Placement::insideWebPage: return QStringLiteral("insideWebPage");
    case Placement::browserChromeOutsideWebPage: return QStringLiteral("browserChromeOutsideWebPage");
    case Placement::menuBar: return QStringLiteral("menuBar");
    case Placement::appWindow: return QStringLiteral("appWindow");
    case Placement::notKnown: return QStringLiteral("notKnown");
    }
    return QStringLiteral("notKnown");
}

QString roleWord(const QString& accessibilityRole)
{
    static const QMap<QString, QString> words = {
        {QStringLiteral("AXTextField"), QStringLiteral("text field")},
        {QStringLiteral("AXTextArea"), QStringLiteral("multi-line text area")},
        {QStringLiteral("AXSearchField"), QStringLiteral("search field")},
        {QStringLiteral("AXComboBox"), QStringLiteral("combo box")},
        {QStringLiteral("AXSecureTextField"), QStringLiteral("password field")},
        {QStringLiteral("AXButton"), QStringLiteral("button")},
        {QStringLiteral("AXMenuButton"), QStringLiteral("menu button")},
        {QStringLiteral("AXPopUpButton"), QStringLiteral("pop-up menu")},
        {QStringLiteral("AXLink"), QStringLiteral("link")},
        {QStringLiteral("AXMenuBarItem"), QStringLiteral("menu bar item")},
        {QStringLiteral("AXMenuItem"), QStringLiteral("menu item")},
        {QStringLiteral("AXCheckBox"), QStringLiteral("checkbox")},
        {QStringLiteral("AXRadioButton"), QStringLiteral("radio button")},
        {QStringLiteral("AXTab"), QStringLiteral("tab")},
        {QStringLiteral("AXSlider"), QStringLiteral("slider")},
        {QStringLiteral("AXRow"), QStringLiteral("list row")},
        {QStringLiteral("AXCell"), QStringLiteral("cell")},
        {QStringLiteral("AXStaticText"), QStringLiteral("text")},
        {QStringLiteral("AXImage"), QStringLiteral("image")},
        {QStringLiteral("AXHeading"), QStringLiteral("heading")},
        {QStringLiteral("AXDisclosureTriangle"), QStringLiteral("disclosure triangle")},
        {QStringLiteral("AXIncrementor"), QStringLiteral("stepper")},
        {QString(), QStringLiteral("element")},
    };
    const auto it = words.constFind(accessibilityRole);
    if (it != words.cend()) {
        return it.value();
    }
    QString rest = accessibilityRole.startsWith(QLatin1String("AX")) ? accessibilityRole.mid(2) : accessibilityRole;
    rest = text::lowercased(rest);
    return rest.isEmpty() ? QStringLiteral("element") : rest;
}

QString Candidate::promptDescription() const
{
    QStringList parts;
    const QString words = roleWord(accessibilityRole);
    const QString clippedLabel = clippedText(label, 80);
    parts.append(clippedLabel.isEmpty() ? QStringLiteral("unlabeled ") + words
                                        : words + QStringLiteral(" \"") + clippedLabel + QLatin1Char('"'));
    const QString clippedPlaceholder = clippedText(placeholder, 80);
    if (!clippedPlaceholder.isEmpty() && clippedPlaceholder != clippedLabel) {
        parts.append(QStringLiteral("placeholder \"") + clippedPlaceholder + QLatin1Char('"'));
    }
    const QString clippedValue = clippedText(currentValue, 60);
    if (!clippedValue.isEmpty() && clippedValue != clippedLabel && clippedValue != clippedPlaceholder) {
        parts.append(QStringLiteral("currently contains \"") + clippedValue + QLatin1Char('"'));
    }
    QStringList position;
    switch (placement) {
    case Placement::insideWebPage: position.append(QStringLiteral("inside the web page")); break;
    case Placement::browserChromeOutsideWebPage:
        position.append(QStringLiteral("in the browser's own toolbar or tabs, outside the web page"));
        break;
    case Placement::menuBar: position.append(QStringLiteral("in the menu bar")); break;
    case Placement::appWindow: position.append(QStringLiteral("in the app window")); break;
    case Placement::notKnown: break;
    }
    if (!regionName.isEmpty()) {
        position.append(regionName + QStringLiteral(" of the screen"));
    }
    if (!position.isEmpty()) {
        parts.append(position.join(QStringLiteral(", ")));
    }
    if (hasKeyboardFocus) {
        parts.append(QStringLiteral("has keyboard focus"));
    }
    if (relationToGeminiPoint == RelationToGeminiPoint::underThePoint) {
        parts.append(QStringLiteral("this is exactly where Gemini pointed"));
    } else if (relationToGeminiPoint == RelationToGeminiPoint::nearThePoint) {
        parts.append(QStringLiteral("close to where Gemini pointed"));
    }
    return parts.join(QStringLiteral("; "));
}

bool shouldArbitrate(const std::vector<Candidate>& candidates, int scoreMargin)
{
    if (candidates.size() < 2) {
        return false;
    }
    std::optional<int> best;
    for (const Candidate& candidate : candidates) {
        if (candidate.labelMatchScore && (!best || *candidate.labelMatchScore > *best)) {
            best = candidate.labelMatchScore;
        }
    }
    if (!best) {
        return true;
    }
    std::vector<const Candidate*> close;
    for (const Candidate& candidate : candidates) {
        // Widened so that a margin near the integer limits cannot overflow.
        if (candidate.labelMatchScore
            && static_cast<long long>(*candidate.labelMatchScore) >= static_cast<long long>(*best) - scoreMargin) {
            close.push_back(&candidate);
        }
    }
    if (close.size() > 1) {
        return true;
    }
    const bool noPointAnywhere = std::all_of(candidates.begin(), candidates.end(), [](const Candidate& candidate) {
        return candidate.relationToGeminiPoint == RelationToGeminiPoint::noPointGiven;
    });
    if (noPointAnywhere) {
        return false;
    }
    std::vector<const Candidate*> underThePoint;
    for (const Candidate& candidate : candidates) {
        if (candidate.relationToGeminiPoint == RelationToGeminiPoint::underThePoint) {
            underThePoint.push_back(&candidate);
        }
    }
    if (underThePoint.size() == 1) {
        return underThePoint.front()->id != close.front()->id;
    }
    return true;
}

std::optional<Question> question(const StepContext& context, const std::vector<Candidate>& candidates)
{
    QSet<QString> seenIDs;
    QSet<QString> seenDescriptions;
    std::vector<Candidate> remaining;
    std::vector<QString> descriptions;
    for (const Candidate& candidate : candidates) {
        if (candidate.id.isEmpty() || candidate.id == kNone || seenIDs.contains(candidate.id)) {
            continue;
        }
        // The id is spent even when the description turns out a repeat.
        seenIDs.insert(candidate.id);
        const QString description = candidate.promptDescription();
        if (seenDescriptions.contains(description)) {
            continue;
        }
        seenDescriptions.insert(description);
        remaining.push_back(candidate);
        descriptions.push_back(description);
    }
    if (remaining.size() < 2) {
        return std::nullopt;
    }
    const std::size_t offeredCount = std::min<std::size_t>(remaining.size(), kMaximumCandidatesOffered);
    remaining.resize(offeredCount);
    descriptions.resize(offeredCount);

    const QString phrase = actionPhrase(context.actionName);
    json::Json step = json::Json::object();
    step["action"] = utf8(phrase);
    step["target_named_by_gemini"] = utf8(clippedText(context.targetLabelFromGemini, 80));
    step["step_description"] = utf8(clippedText(context.stepDescription, 160));
    if (context.textToType && !context.textToType->isEmpty()) {
        step["text_to_type"] = utf8(clippedText(*context.textToType, 120));
    }

    QStringList earlier;
    const qsizetype first = std::max<qsizetype>(0, context.recentCompletedSteps.size() - 5);
    for (qsizetype i = first; i < context.recentCompletedSteps.size(); ++i) {
        earlier.append(clippedText(context.recentCompletedSteps[i], 120));
    }
    json::Json offeredJson = json::Json::array();
    QMap<QString, QString> criteria;
    for (std::size_t i = 0; i < offeredCount; ++i) {
        offeredJson.push_back({{"id", utf8(remaining[i].id)}, {"describes", utf8(descriptions[i])}});
        criteria.insert(remaining[i].id, descriptions[i]);
    }
    criteria.insert(kNone, QStringLiteral("None of these elements is the one this step means"));

    json::Json state = json::Json::object();
    state["task"] = utf8(clippedText(context.task, 240));
    state["this_step"] = std::move(step);
    state["steps_already_done"] = textArray(earlier);
    state["candidates"] = std::move(offeredJson);
    if (context.applicationName && !context.applicationName->isEmpty()) {
        state["app"] = utf8(*context.applicationName);
    }

    const QString instructions = context.actionName == QLatin1String("type")
        ? QStringLiteral("Which candidate is the text input where `this_step.text_to_type` should be typed for "
                         "`this_step.step_description`? Gemini called it `this_step.target_named_by_gemini`.")
        : QStringLiteral("Which candidate is the element Gemini means by `this_step.target_named_by_gemini`, the "
                         "one to ")
            + phrase + QStringLiteral(" for `this_step.step_description`?");
    JevQuestions questions;
    questions.insert(QStringLiteral("pick"), JevQuestion::choice(instructions, criteria));
    for (std::size_t i = 0; i < offeredCount; ++i) {
        questions.insert(QStringLiteral("fits::") + remaining[i].id,
                         JevQuestion::noul(QStringLiteral("The ") + descriptions[i]
                                           + QStringLiteral(" is the element this step should ") + phrase
                                           + QLatin1Char('.')));
    }
    return Question{std::move(state), std::move(questions), std::move(remaining)};
}

Verdict Verdict::parse(const JevAnswers& answers, const std::vector<Candidate>& offered)
{
    const auto isOffered = [&](const QString& key) {
        return std::any_of(offered.begin(), offered.end(), [&](const Candidate& c) { return c.id == key; });
    };
    if (answers.isEmpty()) {
        reject();
    }
    const auto pickIt = answers.constFind(QStringLiteral("pick"));
    if (pickIt == answers.cend() || !pickIt->choice) {
        reject();
    }
    const JevAnswer& pick = *pickIt;
    const QString choice = *pick.choice;
    if (choice != kNone && !isOffered(choice)) {
        reject();
    }
    if (!pick.probabilities || pick.probabilities->isEmpty()) {
        reject();
    }
    const QMap<QString, double>& probabilities = *pick.probabilities;
    double highest = 0;
    for (auto it = probabilities.cbegin(); it != probabilities.cend(); ++it) {
        if (!isProbability(it.value())) {
            reject();
        }
        highest = std::max(highest, it.value());
    }
    for (auto it = probabilities.cbegin(); it != probabilities.cend(); ++it) {
        if (it.key() != kNone && !isOffered(it.key())) {
            reject();
        }
    }
    if (!probabilities.contains(choice)) {
        reject();
    }
    const double p = probabilities.value(choice);
    if (p != highest) {
        reject();
    }

    Verdict verdict;
    verdict.chosenKey = choice;
    verdict.chosenProbability = p;
    verdict.probabilityByKey = probabilities;
    for (const Candidate& candidate : offered) {
        const auto fit = answers.constFind(QStringLiteral("fits::") + candidate.id);
        if (fit != answers.cend() && fit->noul && std::isfinite(*fit->noul) && isProbability(*fit->noul)) {
            verdict.fitByCandidateID.insert(candidate.id, *fit->noul);
        }
    }
    verdict.confidence = pick.confidence.value_or(p);
    for (auto it = probabilities.cbegin(); it != probabilities.cend(); ++it) {
        if (it.key() != kNone) {
            verdict.rankedCandidateIDs.append(it.key());
        }
    }
    // The map gives the keys in ascending order; a stable sort keeps that
    // order among equal probabilities.
    std::stable_sort(
        verdict.rankedCandidateIDs.begin(), verdict.rankedCandidateIDs.end(),
        [&](const QString& a, const QString& b) { return probabilities.value(a) > probabilities.value(b); });
    if (choice == kNone) {
        verdict.outcome = p >= 0.7 ? Outcome::noneFits() : Outcome::undecided();
    } else {
        const auto fit = verdict.fitByCandidateID.constFind(choice);
        const bool fits = fit != verdict.fitByCandidateID.cend() && *fit >= 0.4;
        verdict.outcome = (p >= 0.6 && fits) || p >= 0.85 ? Outcome::pick(choice) : Outcome::undecided();
    }
    return verdict;
}

QString Verdict::summary() const
{
    QStringList entries;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, rankedCandidateIDs.size()); ++i) {
        const QString& id = rankedCandidateIDs[i];
        QString entry = id + QLatin1Char(' ') + text::formatFixed(probabilityByKey.value(id, 0.0), 2);
        const auto fit = fitByCandidateID.constFind(id);
        if (fit != fitByCandidateID.cend()) {
            entry += QStringLiteral(" fit ") + text::formatFixed(*fit, 2);
        }
        entries.append(entry);
    }
    return QStringLiteral("chose ") + chosenKey + QStringLiteral(" p=") + text::formatFixed(chosenProbability, 2)
        + QStringLiteral(" confidence=") + text::formatFixed(confidence, 2) + QStringLiteral(" none=")
        + text::formatFixed(probabilityByKey.value(kNone, 0.0), 2) + QStringLiteral(" [")
        + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString Verdict::outcomeWord() const
{
    switch (outcome.kind) {
    case Outcome::Kind::pick: return QStringLiteral("pick ") + outcome.candidateID;
    case Outcome::Kind::noneFits: return QStringLiteral("none fits");
    case Outcome::Kind::undecided: return QStringLiteral("undecided");
    }
    return QStringLiteral("undecided");
}

}  // namespace diruzu::JevTargetArbitration
