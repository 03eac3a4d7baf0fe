#include "RazovaDriverCore/AppStateEngine.h"

#include "RazovaDriverCore/DriverText.h"
#include "RazovaDriverCore/WindowEnumerator.h"

#include "core/Await.h"
#include "core/Text.h"

#include <QPromise>

#include <algorithm>
#include <exception>
#include <functional>

namespace diruzu {

namespace {

constexpr qsizetype kMaxValueLength = 119;
constexpr qsizetype kMaxDescriptionLength = 119;
constexpr qsizetype kMaxHelpLength = 159;
constexpr Nanoseconds kPreparationPause = std::chrono::milliseconds(500);

// Line feed, vertical tab, form feed, carriage return, next line, line
// separator and paragraph separator.
bool isLineSeparator(QChar character)
{
    const char16_t unit = character.unicode();
    return (unit >= 0x000A && unit <= 0x000D) || unit == 0x0085 || unit == 0x2028 || unit == 0x2029;
}

// Each line separator becomes one space (CR LF two), so a read text always
// stays on its own line of the tree.
QString withoutLineSeparators(const QString& text)
{
    // Most texts have none: they are shared, not copied.
    if (std::none_of(text.cbegin(), text.cend(), isLineSeparator)) {
        return text;
    }
    QString result = text;
    for (QChar& character : result) {
        if (isLineSeparator(character)) {
            character = QLatin1Char(' ');
        }
    }
    return result;
}

// At most `limit` user-perceived characters, counted on the text as read.
bool fitsLimit(const QString& text, qsizetype limit)
{
    // A grapheme is at least one UTF-16 unit: short texts need no count.
    return text.size() <= limit || text::graphemeCount(text) <= limit;
}

template <typename T>
struct EngineOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

}  // namespace

std::size_t AppStateEngine::SessionKeyHash::operator()(const SessionKey& key) const
{
    const std::size_t first = std::hash<ProcessId>()(key.pid);
    return first ^ (std::hash<WindowId>()(key.windowId) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

const QStringList& AppStateEngine::observerNotifications()
{
    static const QStringList names{
        QStringLiteral("AXFocusedUIElementChanged"),
        QStringLiteral("AXFocusedWindowChanged"),
        QStringLiteral("AXApplicationActivated"),
        QStringLiteral("AXApplicationDeactivated"),
        QStringLiteral("AXApplicationHidden"),
        QStringLiteral("AXApplicationShown"),
        QStringLiteral("AXWindowCreated"),
        QStringLiteral("AXWindowMoved"),
        QStringLiteral("AXWindowResized"),
        QStringLiteral("AXValueChanged"),
        QStringLiteral("AXTitleChanged"),
        QStringLiteral("AXSelectedChildrenChanged"),
        QStringLiteral("AXLayoutChanged"),
    };
    return names;
}

AppStateEngine::AppStateEngine(const DriverEnvironment& environment)
    : m_environment(environment), m_ownEnablement(std::make_unique<AXEnablementAssertion>(environment)),
      m_enablement(*m_ownEnablement)
{
}

AppStateEngine::AppStateEngine(const DriverEnvironment& environment, AXEnablementAssertion& enablement)
    : m_environment(environment), m_enablement(enablement)
{
}

AppStateEngine::~AppStateEngine() = default;

// The outcome of a job, awaited on the caller's thread. Only the future
// lives in this frame: the job itself went to the engine's thread.
template <typename Result>
Task<Result> awaitEngineOutcome(QFuture<EngineOutcome<Result>> future)
{
    auto finished = co_await waitForFuture(future);
    if (!finished.value) {
        throw GenericError(QStringLiteral("AppStateEngine"), QStringLiteral("The engine's work did not finish."));
    }
    if (finished.value->error) {
        std::rethrow_exception(finished.value->error);
    }
    co_return std::move(*finished.value->value);
}

// Runs `job` on the engine's thread and resumes the caller with its result
// (or its exception) on the caller's thread.
template <typename Fn>
auto AppStateEngine::onEngine(Fn job) -> Task<decltype(job())>
{
    using Result = decltype(job());
    auto promise = std::make_shared<QPromise<EngineOutcome<Result>>>();
    QFuture<EngineOutcome<Result>> future = promise->future();
    promise->start();
    m_executor.post([promise, job = std::move(job)]() mutable {
        EngineOutcome<Result> outcome;
        try {
            outcome.value.emplace(job());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    return awaitEngineOutcome<Result>(std::move(future));
}

Task<AppStateSnapshot> AppStateEngine::snapshot(ProcessId pid, WindowId windowId)
{
    // Each job is a named task before it is awaited: GCC mishandles a
    // capturing lambda made inside an awaited expression.
    Task<SnapshotStart> begin = onEngine([this, pid] { return beginSnapshot(pid); });
    const SnapshotStart start = co_await std::move(begin);
    // Observers belong to the main thread: they go here.
    for (ProcessId ended : start.endedPids) {
        m_accessibilityObservers.erase(ended);
    }
    co_await prepareAccessibility(pid, start.applicationElement);
    const RunningApplication application = start.application;
    const AXElement applicationElement = start.applicationElement;
    Task<AppStateSnapshot> finish = onEngine([this, application, applicationElement, windowId] {
        return finishSnapshot(application, applicationElement, windowId);
    });
    co_return co_await std::move(finish);
}

AppStateEngine::SnapshotStart AppStateEngine::beginSnapshot(ProcessId pid)
{
    if (!m_environment.accessibility().isProcessTrusted()) {
        throw AppStateError::notAuthorized();
    }
    auto application = runningApplication(pid);
    if (!application) {
        throw AppStateError::appNotFound(pid);
    }
    SnapshotStart start{*application, m_environment.accessibility().applicationElement(pid), {}};
    start.endedPids = forgetEndedProcesses();
    return start;
}

// A process that ended takes its windows' indices and its preparation with
// it: otherwise the maps grow for ever, and a new process that is given the
// same pid would be taken as prepared.
std::vector<ProcessId> AppStateEngine::forgetEndedProcesses()
{
    std::set<ProcessId> known;
    {
        const std::lock_guard lock(m_mutex);
        known = m_pumpedPids;
        for (const auto& [key, state] : m_sessions) {
            known.insert(key.pid);
        }
    }
    std::vector<ProcessId> ended;
    for (ProcessId pid : known) {
        if (!runningApplication(pid)) {
            ended.push_back(pid);
        }
    }
    if (!ended.empty()) {
        const std::lock_guard lock(m_mutex);
        for (ProcessId pid : ended) {
            m_pumpedPids.erase(pid);
            std::erase_if(m_sessions, [pid](const auto& entry) { return entry.first.pid == pid; });
        }
    }
    return ended;
}

Task<void> AppStateEngine::prepareAccessibility(ProcessId pid, AXElement applicationElement)
{
    Task<bool> asserting =
        onEngine([this, pid, applicationElement] { return assertOnEngine(pid, applicationElement); });
    if (!co_await std::move(asserting)) {
        co_return;
    }
    installObserver(pid);
    // The app builds its tree meanwhile; the engine's thread waits it out.
    Task<bool> pause = onEngine([this] {
        m_environment.clock->blockingSleep(kPreparationPause);
        return true;
    });
    co_await std::move(pause);
}

bool AppStateEngine::assertOnEngine(ProcessId pid, const AXElement& applicationElement)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_pumpedPids.contains(pid)) {
            return false;
        }
    }
    // A refusing process is asked again at its next snapshot (the assertion
    // then answers at once).
    if (!m_enablement.assertEnabled(pid, applicationElement)) {
        return false;
    }
    const std::lock_guard lock(m_mutex);
    m_pumpedPids.insert(pid);
    return true;
}

void AppStateEngine::installObserver(ProcessId pid)
{
    auto created = m_environment.accessibility().createObserver(pid, [](const AXElement&, const QString&) {});
    if (!created.ok() || !created.value) {
        return;
    }
    const AXElement applicationElement = m_environment.accessibility().applicationElement(pid);
    for (const QString& notification : observerNotifications()) {
        created.value->addNotification(applicationElement, notification);
    }
    m_accessibilityObservers[pid] = std::move(created.value);
}

AppStateSnapshot AppStateEngine::finishSnapshot(const RunningApplication& application,
                                                const AXElement& applicationElement, WindowId windowId)
{
    std::int64_t turn = 0;
    {
        const std::lock_guard lock(m_mutex);
        turn = ++m_nextTurnId;
    }
    ElementMap elements;
    std::int64_t nextIndex = 0;
    QString text;
    renderTree(applicationElement, 0, windowId, ordinaryWindowIds(), elements, nextIndex, text);
    const auto count = static_cast<std::int64_t>(elements.size());
    {
        const std::lock_guard lock(m_mutex);
        m_sessions[SessionKey{application.pid, windowId}] = SessionState{turn, std::move(elements)};
    }
    AppStateSnapshot snapshot;
    snapshot.pid = application.pid;
    snapshot.bundleId = application.bundleIdentifier;
    snapshot.name = application.localizedName;
    snapshot.treeMarkdown = std::move(text);
    snapshot.elementCount = count;
    snapshot.turnId = turn;
    return snapshot;
}

// Every app's windows at layer 0, from the full list without desktop
// elements.
std::set<WindowId> AppStateEngine::ordinaryWindowIds() const
{
    std::set<WindowId> ids;
    for (const WindowInfo& window : WindowEnumerator(m_environment).windows(WindowEnumerator::allWindowsOptions)) {
        if (window.layer == 0) {
            ids.insert(static_cast<WindowId>(window.id));
        }
    }
    return ids;
}

std::optional<RunningApplication> AppStateEngine::runningApplication(ProcessId pid) const
{
    auto application = m_environment.workspace().runningApplication(pid);
    if (application && application->isTerminated) {
        return std::nullopt;
    }
    return application;
}

AppStateSnapshot AppStateEngine::appOnlySnapshot(ProcessId pid) const
{
    const auto application = runningApplication(pid);
    if (!application) {
        throw AppStateError::appNotFound(pid);
    }
    AppStateSnapshot snapshot;
    snapshot.pid = pid;
    snapshot.bundleId = application->bundleIdentifier;
    snapshot.name = application->localizedName;
    return snapshot;
}

AXElement AppStateEngine::element(ProcessId pid, WindowId windowId, std::int64_t index) const
{
    const std::lock_guard lock(m_mutex);
    const auto session = m_sessions.find(SessionKey{pid, windowId});
    if (session == m_sessions.end()) {
        throw AppStateError::noCachedState(pid, windowId);
    }
    const auto found = session->second.elements.find(index);
    if (found == session->second.elements.end()) {
        throw AppStateError::invalidElementIndex(pid, windowId, index);
    }
    return found->second;
}

bool AppStateEngine::isPrepared(ProcessId pid) const
{
    const std::lock_guard lock(m_mutex);
    return m_pumpedPids.contains(pid);
}

std::size_t AppStateEngine::sessionCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

// ---------------------------------------------------------------- the walk

void AppStateEngine::renderTree(const AXElement& element, int depth, std::optional<WindowId> targetWindowId,
                                const std::set<WindowId>& ordinaryWindowIds, ElementMap& elements,
                                std::int64_t& nextIndex, QString& text) const
{
    if (depth > maxDepth) {
        return;
    }
    const auto role = axStringAttribute(element, QStringLiteral("AXRole"));
    const auto title = axStringAttribute(element, QStringLiteral("AXTitle"));
    const auto value = axStringAttribute(element, QStringLiteral("AXValue"));
    const auto description = axStringAttribute(element, QStringLiteral("AXDescription"));
    const auto identifier = axStringAttribute(element, QStringLiteral("AXIdentifier"));
    const auto help = axStringAttribute(element, QStringLiteral("AXHelp"));
    const auto enabled = axBoolAttribute(element, QStringLiteral("AXEnabled"));
    const QStringList actions = actionNames(element);

    text.resize(text.size() + 2 * depth, QLatin1Char(' '));
    text += QLatin1String("- ");
    if (!actions.isEmpty()) {
        const std::int64_t index = nextIndex++;
        elements[index] = element;
        text += QLatin1Char('[') + QString::number(index) + QStringLiteral("] ");
    }
    text += role ? withoutLineSeparators(*role) : QStringLiteral("?");
    if (title && !title->isEmpty()) {
        text += QStringLiteral(" \"") + withoutLineSeparators(*title) + QLatin1Char('"');
    }
    if (value && !value->isEmpty() && fitsLimit(*value, kMaxValueLength)) {
        text += QStringLiteral(" = \"") + withoutLineSeparators(*value) + QLatin1Char('"');
    }
    if (description && !description->isEmpty() && fitsLimit(*description, kMaxDescriptionLength)) {
        text += QStringLiteral(" (") + withoutLineSeparators(*description) + QLatin1Char(')');
    }
    if (help && !help->isEmpty() && fitsLimit(*help, kMaxHelpLength)) {
        text += QStringLiteral(" help=\"") + withoutLineSeparators(*help) + QLatin1Char('"');
    }
    if (identifier && !identifier->isEmpty()) {
        text += QStringLiteral(" id=") + withoutLineSeparators(*identifier);
    }
    if (!actions.isEmpty() && enabled == false) {
        text += QStringLiteral(" DISABLED");
    }
    QStringList shownActions;
    for (const QString& action : actions) {
        if (action != QLatin1String("AXPress")) {
            shownActions << withoutLineSeparators(action);
        }
    }
    if (!shownActions.isEmpty()) {
        text += QStringLiteral(" actions=[") + shownActions.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    text += QLatin1Char('\n');

    std::vector<AXElement> children;
    if (role == QStringLiteral("AXMenu") && !axHasVisibleChildren(element)) {
        // A closed menu is one line.
    } else if (depth == 0 && role == QStringLiteral("AXApplication")) {
        children = axApplicationChildren(element);
        if (targetWindowId && !ordinaryWindowIds.empty()) {
            std::erase_if(children, [&](const AXElement& child) {
                if (axStringAttribute(child, QStringLiteral("AXRole")) != QStringLiteral("AXWindow")) {
                    return false;
                }
                const auto number = m_environment.accessibility().windowNumber(child);
                return number.ok() && number.value != *targetWindowId && ordinaryWindowIds.contains(number.value);
            });
        }
    } else {
        children = axElementsAttribute(element, QStringLiteral("AXChildren"));
    }
    for (const AXElement& child : children) {
        renderTree(child, depth + 1, targetWindowId, ordinaryWindowIds, elements, nextIndex, text);
    }
}

QStringList AppStateEngine::actionNames(const AXElement& element) const
{
    const auto names = m_environment.accessibility().copyActionNames(element);
    QStringList cleaned;
    if (!names.ok()) {
        return cleaned;
    }
    for (const QString& name : names.value) {
        cleaned << cleanActionName(name);
    }
    return cleaned;
}

QString AppStateEngine::cleanActionName(const QString& name)
{
    if (name.startsWith(QLatin1String("AX"))) {
        return name;
    }
    const QLatin1String marker("Name:");
    qsizetype lineStart = 0;
    while (lineStart <= name.size()) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < name.size() && !isLineSeparator(name[lineEnd])) {
            ++lineEnd;
        }
        const QStringView line = QStringView(name).sliced(lineStart, lineEnd - lineStart);
        if (const qsizetype at = line.indexOf(marker); at >= 0) {
            QString rest = trimmedOf(line.sliced(at + marker.size()), isSpaceOrTab);
            if (!rest.isEmpty()) {
                return rest;
            }
        }
        lineStart = lineEnd + 1;
    }
    return name;
}

// ---------------------------------------------------------------- attribute readers

std::optional<QString> AppStateEngine::axStringAttribute(const AXElement& element, const QString& attribute) const
{
    const auto read = m_environment.accessibility().copyAttributeValue(element, attribute);
    if (!read.ok()) {
        return std::nullopt;
    }
    return read.value.text();
}

std::optional<bool> AppStateEngine::axBoolAttribute(const AXElement& element, const QString& attribute) const
{
    const auto read = m_environment.accessibility().copyAttributeValue(element, attribute);
    if (!read.ok()) {
        return std::nullopt;
    }
    return read.value.boolValue();
}

std::vector<AXElement> AppStateEngine::axElementsAttribute(const AXElement& element, const QString& attribute) const
{
    const auto read = m_environment.accessibility().copyAttributeValue(element, attribute);
    std::vector<AXElement> result;
    if (!read.ok()) {
        return result;
    }
    if (auto elements = read.value.elements()) {
        for (AXElement& entry : *elements) {
            if (!entry.isNull()) {
                result.push_back(std::move(entry));
            }
        }
    } else if (const AXValueList* list = read.value.list()) {
        for (const AXValue& entry : *list) {
            if (auto one = entry.element(); one && !one->isNull()) {
                result.push_back(std::move(*one));
            }
        }
    }
    return result;
}

std::vector<AXElement> AppStateEngine::axApplicationChildren(const AXElement& application) const
{
    std::vector<AXElement> children = axElementsAttribute(application, QStringLiteral("AXChildren"));
    const std::size_t ownChildren = children.size();
    for (AXElement& window : axElementsAttribute(application, QStringLiteral("AXWindows"))) {
        const auto end = children.begin() + static_cast<std::ptrdiff_t>(ownChildren);
        if (std::find(children.begin(), end, window) == end) {
            children.push_back(std::move(window));
        }
    }
    return children;
}

bool AppStateEngine::axHasVisibleChildren(const AXElement& element) const
{
    const auto read = m_environment.accessibility().copyAttributeValue(element, QStringLiteral("AXVisibleChildren"));
    if (!read.ok()) {
        return false;
    }
    if (const auto elements = read.value.elements()) {
        return !elements->empty();
    }
    const AXValueList* list = read.value.list();
    return list && !list->empty();
}

}  // namespace diruzu
