// The progress monitor's rules as sequences of reports and the verdict each
// one gets.
#include "voice/VoiceTaskProgressMonitor.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace diruzu {

// Found by argument-dependent lookup, so outside the unnamed namespace.
void PrintTo(const VoiceTaskProgressMonitor::Verdict& verdict, std::ostream* out)
{
    static const char* const kinds[] = {"proceed", "redirect", "stop"};
    *out << kinds[static_cast<int>(verdict.kind)] << "(" << verdict.text.toStdString() << ")";
}

namespace {

using Report = VoiceTaskProgressMonitor::ActionReport;
using Verdict = VoiceTaskProgressMonitor::Verdict;

// One call: a submission asked about (`blocked`) or a step recorded.
struct Call {
    bool isSubmission = false;
    Report report;
    Verdict expected;
};

Call submit(const char* signature, Verdict expected = Verdict::proceed())
{
    Call call;
    call.isSubmission = true;
    call.report.signature = QString::fromUtf8(signature);
    call.expected = std::move(expected);
    return call;
}

// A completed step; `changed` and `appChanged` none when undetermined.
Call step(const char* signature, std::optional<bool> changed, Verdict expected = Verdict::proceed(),
          std::optional<bool> appChanged = std::nullopt, std::optional<std::uint64_t> hash = std::nullopt)
{
    Call call;
    call.report.signature = QString::fromUtf8(signature);
    call.report.didComplete = true;
    call.report.didScreenChange = changed;
    call.report.didAccessibilityStateChange = appChanged;
    call.report.screenHash = hash;
    call.expected = std::move(expected);
    return call;
}

Call failed(Call call)
{
    call.report.didComplete = false;
    return call;
}

Call observe(Call call)
{
    call.report.isObserve = true;
    return call;
}

Call scroll(Verdict expected = Verdict::proceed())
{
    Call call = step("scroll||3|down", true, std::move(expected));
    call.report.isScroll = true;
    return call;
}

Verdict redirect(const char* message)
{
    return Verdict::redirect(QString::fromUtf8(message));
}

Verdict stop(const char* reason)
{
    return Verdict::stop(QString::fromUtf8(reason));
}

const char* const kBlocked =
    "\"click|Send||\" is blocked: it already ran without changing the screen. Choose a different element, a "
    "keyboard route, or ask the user.";
const char* const kBlacklisted =
    "\"click|Send||\" ran 2 times without changing the screen and is now blocked. Use a different element or a "
    "keyboard shortcut. If the page may still be loading, submit an observe step to wait and look again.";
const char* const kPictureMoved =
    "\"click|Play||\" has now run 4 times in a row and nothing in the app changed; only the picture moved (a video "
    "or an animation may be playing). Choose a different element or route, or ask the user.";

struct Scenario {
    const char* name;
    std::vector<Call> calls;
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

class MonitorScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(MonitorScenario, verdicts)
{
    VoiceTaskProgressMonitor monitor = VoiceTaskProgressMonitor::defaults();
    int index = 0;
    for (const Call& call : GetParam().calls) {
        ++index;
        const Verdict verdict =
            call.isSubmission ? monitor.blockedMessage(call.report.signature) : monitor.record(call.report);
        EXPECT_EQ(verdict, call.expected) << "call " << index;
    }
}

std::vector<Call> times(int count, const Call& call)
{
    return std::vector<Call>(static_cast<std::size_t>(count), call);
}

std::vector<Call> joined(std::initializer_list<std::vector<Call>> parts)
{
    std::vector<Call> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

constexpr std::uint64_t kScreenA = 0x0F0F0F0F0F0F0F0FULL;
constexpr std::uint64_t kScreenANearly = kScreenA ^ 0x1FULL;  // 5 bits off: the same screen
constexpr std::uint64_t kScreenB = 0xF0F0F0F0F0F0F0F0ULL;
constexpr std::uint64_t kScreenC = 0x00000000FFFFFFFFULL;

// Completed steps of distinct signatures whose change is undetermined, on
// the given screens.
std::vector<Call> screens(std::initializer_list<std::uint64_t> hashes, std::vector<Verdict> verdicts,
                          bool productive = false)
{
    static const char* const names[] = {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11"};
    std::vector<Call> calls;
    std::size_t i = 0;
    for (const std::uint64_t hash : hashes) {
        calls.push_back(step(names[i], productive ? std::optional(true) : std::nullopt,
                             i < verdicts.size() ? verdicts[i] : Verdict::proceed(), std::nullopt, hash));
        ++i;
    }
    return calls;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MonitorScenario,
    ::testing::Values(
        Scenario{"blockedOnSecondRunWithoutChangeThenStoppedOnThirdRefusal",
                 {step("click|Send||", false), step("click|Other||", true),
                  step("click|Send||", false, redirect(kBlacklisted)), submit("click|Send||", redirect(kBlocked)),
                  submit("click|Send||", redirect(kBlocked)),
                  submit("click|Send||", stop("it kept choosing an action that does not change the screen"))}},
        Scenario{"anotherSubmissionOrAStepResetsTheRefusals",
                 {step("click|Send||", false), step("click|Send||", false, redirect(kBlacklisted)),
                  submit("click|Send||", redirect(kBlocked)), submit("click|Send||", redirect(kBlocked)),
                  submit("click|Other||"), submit("click|Send||", redirect(kBlocked)),
                  submit("click|Send||", redirect(kBlocked)), step("click|Other||", true),
                  submit("click|Send||", redirect(kBlocked))}},
        Scenario{"fourStepsWithoutChangeStop",
                 {step("a", false), step("b", false), step("c", std::nullopt), failed(step("d", false)),
                  step("e", false), step("f", false, stop("4 actions in a row changed nothing on screen"))}},
        Scenario{"failedStepWithChangeResetsTheRun",
                 {step("a", false), step("b", false), step("c", false), failed(step("d", true)), step("e", false),
                  step("f", false)}},
        Scenario{"threeFailuresStopObserveIncluded",
                 {failed(step("a", true)), observe(failed(step("look", std::nullopt))),
                  failed(step("b", true, stop("3 actions in a row failed")))}},
        Scenario{"observeEndsTheTaskOnItsOwnThirdFailure",
                 {failed(step("a", true)), failed(step("b", true)),
                  observe(failed(step("look", std::nullopt, stop("3 actions in a row failed"))))}},
        Scenario{"sixthScrollHintsOnceTenthStops",
                 joined({times(5, scroll()),
                         {scroll(redirect("You have scrolled 6 times. If the target is still not visible, use the "
                                          "app's search or Command+F, or ask the user where it is."))},
                         times(3, scroll()),
                         {scroll(stop("it scrolled 10 times without finding the target"))}})},
        Scenario{"identicalActionHintsOnFourthStopsOnTenth",
                 joined({times(3, step("click|Play||", true, Verdict::proceed(), false)),
                         {step("click|Play||", true, redirect(kPictureMoved), false)},
                         times(5, step("click|Play||", true, Verdict::proceed(), false)),
                         {step("click|Play||", true,
                               stop("the same action ran 10 times in a row and the app never reacted"), false)}})},
        Scenario{"undeterminedAppChangeBreaksTheIdenticalRun",
                 joined({times(3, step("click|Play||", true, Verdict::proceed(), false)),
                         {step("click|Play||", true, Verdict::proceed(), std::nullopt)},
                         times(3, step("click|Play||", true, Verdict::proceed(), false)),
                         {step("click|Play||", true, redirect(kPictureMoved), false)}})},
        Scenario{"recurrenceHintAtThreeStopAtFiveAfterIt",
                 screens({kScreenA, kScreenANearly, kScreenA, kScreenA, kScreenANearly, kScreenA},
                         {Verdict::proceed(), Verdict::proceed(), Verdict::proceed(),
                          redirect("The screen has come back to the same state 3 times. Change strategy: a different "
                                   "menu or route, a keyboard shortcut, or ask the user."),
                          Verdict::proceed(), stop("it kept returning to the same screen")})},
        Scenario{
            "lowDiversityHintOnceOnSixHashesOfTwoScreens",
            screens({kScreenA, kScreenA, kScreenA, kScreenB, kScreenB, kScreenB, kScreenC},
                    {Verdict::proceed(), Verdict::proceed(), Verdict::proceed(), Verdict::proceed(), Verdict::proceed(),
                     redirect("The last 6 actions only moved between 2 screens. You are going in circles: take "
                              "a different route toward the goal or ask the user."),
                     Verdict::proceed()})},
        Scenario{"productiveStepsAreNeverLowDiversity",
                 screens({kScreenA, kScreenA, kScreenA, kScreenB, kScreenB, kScreenB, kScreenA}, {}, true)},
        Scenario{"reportsWithoutHashAddNoScreenHistory", times(12, step("click|Next||", true))},
        Scenario{"stopWinsOverEveryRedirect",
                 {step("click|Send||", false, Verdict::proceed(), false),
                  step("click|Send||", false, redirect(kBlacklisted), false),
                  step("click|Send||", false, redirect(kBlacklisted), false),
                  step("click|Send||", false, stop("4 actions in a row changed nothing on screen"), false)}},
        Scenario{"blacklistComesFirstAmongRedirects",
                 {step("click|Play||", false, Verdict::proceed(), false),
                  step("click|Play||", true, Verdict::proceed(), false),
                  step("click|Play||", false,
                       redirect("\"click|Play||\" ran 2 times without changing the screen and is now blocked. Use a "
                                "different element or a keyboard shortcut. If the page may still be loading, submit "
                                "an observe step to wait and look again."),
                       false),
                  step("click|Play||", true,
                       redirect("\"click|Play||\" ran 2 times without changing the screen and is now blocked. Use a "
                                "different element or a keyboard shortcut. If the page may still be loading, submit "
                                "an observe step to wait and look again."),
                       false)}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(MonitorHistory, aStepCostsOnlyTheTailOfTheHistory)
{
    // Far past every window, the rules still look only at the last entries:
    // an old screen does not count as recurring.
    VoiceTaskProgressMonitor monitor = VoiceTaskProgressMonitor::defaults();
    for (int i = 0; i < 20; ++i) {
        monitor.record(step("s", true, Verdict::proceed(), true, kScreenA).report);
    }
    for (int i = 0; i < 8; ++i) {
        const auto hash = (i % 2 == 0) ? kScreenB : kScreenC;
        EXPECT_EQ(monitor.record(step(i % 2 == 0 ? "b" : "c", true, Verdict::proceed(), true, hash).report),
                  Verdict::proceed());
    }
    Report back = step("d", std::nullopt, Verdict::proceed(), std::nullopt, kScreenA).report;
    EXPECT_EQ(monitor.record(back), Verdict::proceed());
    EXPECT_EQ(monitor.distinctScreenCount(10), std::nullopt);
}

}  // namespace
}  // namespace diruzu
