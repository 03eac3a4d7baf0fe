// Setting sliders, incrementors and two-state controls through accessibility.

#include "actions/ActionExecutorError.h"
#include "actions/RazovaActionDriver.h"

#include <QSet>
#include "core/Console.h"
#include "core/Text.h"
#include "RazovaDriverCore/AXInput.h"

#include <cmath>

namespace diruzu {

namespace {

const QString kValue = QStringLiteral("AXValue");
const QString kMinValue = QStringLiteral("AXMinValue");
const QString kMaxValue = QStringLiteral("AXMaxValue");

constexpr auto kSettlePause = std::chrono::milliseconds(150);
constexpr auto kStepPause = std::chrono::milliseconds(15);
constexpr int kMaximumSteps = 200;

const QString kUnreadableValue = QStringLiteral("The control's value cannot be read through accessibility, so it "
                                                "cannot be set this way. Click or drag it instead.");
const QString kNotAccepted = QStringLiteral(
    "The control did not accept a new value through accessibility. Click or drag it, or use its keyboard keys.");
const QString kRadioOff = QStringLiteral("A radio button is turned off by choosing another option in its group.");
const QString kPressFailed =
    QStringLiteral("The control could not be pressed through accessibility. Click it instead.");

QString badRequest(const QString& trimmedRequest)
{
    return QLatin1Char('"') + trimmedRequest
        + QStringLiteral(
               "\" is not a value this control understands. Give a number, a percentage, or max, min or half.");
}

QString noOnOff(const QString& trimmedRequest)
{
    return QLatin1Char('"') + trimmedRequest
        + QStringLiteral("\" does not say whether to turn it on or off. Use on or off.");
}

const QSet<QString>& maximumValueWords()
{
    static const QSet<QString> words{"max", "maximum", "full", "highest"};
    return words;
}
const QSet<QString>& minimumValueWords()
{
    static const QSet<QString> words{"min", "minimum", "zero", "mute", "muted", "lowest"};
    return words;
}
const QSet<QString>& halfValueWords()
{
    static const QSet<QString> words{"half", "middle", "mid", "halfway"};
    return words;
}
const QSet<QString>& onValueWords()
{
    static const QSet<QString> words{"on", "true",    "yes",      "checked", "check", "enabled", "enable",
                                     "1",  "turn on", "selected", "select",  "tick",  "ticked"};
    return words;
}
const QSet<QString>& offValueWords()
{
    static const QSet<QString> words{"off", "false",    "no",         "unchecked", "uncheck", "disabled", "disable",
                                     "0",   "turn off", "deselected", "deselect",  "untick",  "unticked"};
    return words;
}

bool within(double value, double target, double tolerance)
{
    return std::fabs(value - target) <= tolerance;
}

}  // namespace

std::optional<double> RazovaActionDriver::numberAttribute(const QString& attribute, const AXElement& element)
{
    const auto value = m_environment.driver.accessibility().copyAttributeValue(element, attribute);
    // Any platform number, a Boolean among them (a checkbox may answer
    // true or false instead of 1 or 0).
    if (!value.ok() || !value.value.isNumber()) {
        return std::nullopt;
    }
    return value.value.number();
}

std::optional<double> RazovaActionDriver::parseControlNumber(const QString& text)
{
    // Only finite decimal numbers: "nan", "inf" and hexadecimal are refused
    // rather than written into a control.
    const auto number = text::parseDecimal(text);
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<double> RazovaActionDriver::controlTargetValue(const QString& request, double minimum, double maximum)
{
    if (!(minimum < maximum)) {
        return std::nullopt;
    }
    QString text = text::lowercased(text::trimmingWhitespaceAndNewlines(request));
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (maximumValueWords().contains(text)) {
        return maximum;
    }
    if (minimumValueWords().contains(text)) {
        return minimum;
    }
    if (halfValueWords().contains(text)) {
        return minimum + (maximum - minimum) * 0.5;
    }
    bool isPercentage = false;
    static const QString percentSuffixes[] = {QStringLiteral("%"), QStringLiteral("percent"),
                                              QStringLiteral("per cent")};
    for (const QString& suffix : percentSuffixes) {
        if (text.endsWith(suffix)) {
            text.chop(suffix.size());
            isPercentage = true;
        }
    }
    const auto number = parseControlNumber(InputDeliveryRules::trimmingHorizontalWhitespace(text));
    if (!number) {
        return std::nullopt;
    }
    double value = *number;
    if (isPercentage || (value > maximum && value >= 0 && value <= 100)) {
        value = minimum + (maximum - minimum) * value / 100;
    }
    return std::clamp(value, minimum, maximum);
}

RazovaActionDriver::ToggleIntent RazovaActionDriver::toggleIntent(const QString& request)
{
    const QString word = text::lowercased(text::trimmingWhitespaceAndNewlines(request));
    if (onValueWords().contains(word)) {
        return ToggleIntent::on;
    }
    if (offValueWords().contains(word)) {
        return ToggleIntent::off;
    }
    return ToggleIntent::undecided;
}

QString RazovaActionDriver::describeControlValue(std::optional<double> minimum, std::optional<double> maximum,
                                                 double value)
{
    if (minimum && maximum && *minimum < *maximum) {
        // Adding zero turns a rounded -0 into 0, so a value just below the
        // minimum reads "0%", not "-0%".
        const double percent = text::roundHalfAwayFromZero((value - *minimum) / (*maximum - *minimum) * 100) + 0.0;
        return QStringLiteral("now at ") + text::formatNumber(percent) + QStringLiteral("%");
    }
    return QStringLiteral("now at ") + text::formatShortest(value);
}

Task<QString> RazovaActionDriver::setSliderValue(QString request, AXElement element)
{
    auto& accessibility = m_environment.driver.accessibility();
    const auto initial = numberAttribute(kValue, element);
    if (!initial) {
        throw ActionExecutorError::controlValueNotSettable(kUnreadableValue);
    }
    const auto minimum = numberAttribute(kMinValue, element);
    const auto maximum = numberAttribute(kMaxValue, element);
    const QString trimmed = text::trimmingWhitespaceAndNewlines(request);

    double target = 0;
    double range = 0;
    std::optional<double> fromWords;
    if (minimum && maximum) {
        fromWords = controlTargetValue(trimmed, *minimum, *maximum);
    }
    if (fromWords) {
        target = *fromWords;
        range = *maximum - *minimum;
    } else if (const auto number = parseControlNumber(trimmed)) {
        target = *number;
        range = (minimum && maximum) ? *maximum - *minimum : std::fabs(target - *initial);
    } else {
        throw ActionExecutorError::controlValueNotSettable(badRequest(trimmed));
    }
    // A range that runs backwards gives no slack: only the floor applies, so
    // a control that never moved is not reported as set.
    const double tolerance = std::max(range * 0.01, 0.0001);

    const auto settable = accessibility.isAttributeSettable(element, kValue);
    if (settable.ok() && settable.value) {
        accessibility.setAttributeValue(element, kValue, AXValue(target));
        co_await m_environment.driver.clock->sleepFor(kSettlePause);
        if (const auto now = numberAttribute(kValue, element); now && within(*now, target, tolerance)) {
            co_return describeControlValue(minimum, maximum, *now);
        }
    }

    double last = numberAttribute(kValue, element).value_or(*initial);
    bool stalled = false;
    for (int steps = 0;;) {
        if (within(last, target, tolerance)) {
            break;
        }
        const QString action = last < target ? QStringLiteral("AXIncrement") : QStringLiteral("AXDecrement");
        if (accessibility.performAction(element, action) != AXError::success) {
            break;
        }
        co_await m_environment.driver.clock->sleepFor(kStepPause);
        const double read = numberAttribute(kValue, element).value_or(last);
        bool stop = false;
        if (read == last) {
            stop = stalled;
            stalled = true;
        } else {
            stop = (last < target) != (read < target);
            stalled = false;
        }
        ++steps;
        if (stop || steps >= kMaximumSteps) {
            last = read;
            break;
        }
        last = read;
    }
    if (last == *initial && !within(*initial, target, tolerance)) {
        throw ActionExecutorError::controlValueNotSettable(kNotAccepted);
    }
    co_return describeControlValue(minimum, maximum, last);
}

Task<QString> RazovaActionDriver::setToggleValue(QString request, AXElement element, QString role)
{
    const ToggleIntent intent = toggleIntent(request);
    if (intent == ToggleIntent::undecided) {
        throw ActionExecutorError::controlValueNotSettable(noOnOff(text::trimmingWhitespaceAndNewlines(request)));
    }
    const bool wantOn = intent == ToggleIntent::on;
    if (const auto value = numberAttribute(kValue, element)) {
        if ((*value >= 1) == wantOn) {
            co_return wantOn ? QStringLiteral("was already on") : QStringLiteral("was already off");
        }
    }
    if (role == QLatin1String("AXRadioButton") && !wantOn) {
        throw ActionExecutorError::controlValueNotSettable(kRadioOff);
    }
    if (m_environment.driver.accessibility().performAction(element, QStringLiteral("AXPress")) != AXError::success) {
        throw ActionExecutorError::controlValueNotSettable(kPressFailed);
    }
    co_await m_environment.driver.clock->sleepFor(kSettlePause);
    const auto after = numberAttribute(kValue, element);
    if (!after) {
        co_return QStringLiteral("pressed (its state cannot be read)");
    }
    if ((*after >= 1) != wantOn) {
        throw ActionExecutorError::controlValueNotSettable(QStringLiteral("Pressing the control did not turn it ")
                                                           + (wantOn ? QStringLiteral("on") : QStringLiteral("off"))
                                                           + QStringLiteral("."));
    }
    co_return wantOn ? QStringLiteral("turned on") : QStringLiteral("turned off");
}

Task<QString> RazovaActionDriver::setControlValue(QString requestedValue, AXElement element, QString role,
                                                  TargetApplication targetApp)
{
    requireTrusted();
    const RunningApplication app = resolveTargetApplication(targetApp);
    co_await focusTargetWindow(app);
    QString report;
    if (role == QLatin1String("AXSlider") || role == QLatin1String("AXIncrementor")) {
        report = co_await setSliderValue(requestedValue, element);
    } else {
        report = co_await setToggleValue(requestedValue, element, role);
    }
    console::writeLine(QStringLiteral("[ActionExecutor] set ") + role + QStringLiteral(" through accessibility: ")
                       + report);
    postActionExecuted();
    co_return report;
}

}  // namespace diruzu
