#include "platform/virtual/VirtualAppScripting.h"

#include "core/Text.h"
#include "platform/virtual/VirtualDesktopState.h"

#include <QUrl>

namespace diruzu::platform::virtualdesktop {

namespace {

// The running app of that name that lets itself be scripted, or null.
const VirtualApp* scriptableApp(VirtualDesktopState& state, const QString& name)
{
    for (const auto& [pid, app] : state.apps) {
        if (app.name == name && !app.isTerminated)
            return app.refusesScripting ? nullptr : &app;
    }
    return nullptr;
}

bool hasVisibleWindow(const VirtualDesktopState& state, const VirtualApp& app)
{
    for (const auto& [id, window] : state.windows) {
        if (window.pid == app.pid && window.isVisible && window.element)
            return true;
    }
    return false;
}

// The file of the app's frontmost document window.
std::optional<QString> frontDocumentPath(const VirtualDesktopState& state, const VirtualApp& app)
{
    for (ElementKey key : state.windowsOfApp(app.pid)) {
        const VirtualElement* window = state.element(key);
        auto document = window->attributes.find(QStringLiteral("AXDocument"));
        if (document == window->attributes.end() || !document->second.text())
            continue;
        const QString named = *document->second.text();
        const QUrl url(named);
        return url.isLocalFile() ? url.toLocalFile() : named;
    }
    return std::nullopt;
}

std::optional<QString> answer(VirtualDesktopState& state, const QString& script)
{
    if (script == appscript::previewFrontDocument || script == appscript::textEditFrontDocument) {
        const QString name =
            script == appscript::previewFrontDocument ? QStringLiteral("Preview") : QStringLiteral("TextEdit");
        const VirtualApp* app = scriptableApp(state, name);
        return app ? frontDocumentPath(state, *app) : std::nullopt;
    }
    if (script == appscript::finderFirstSelection) {
        const VirtualApp* finder = scriptableApp(state, QStringLiteral("Finder"));
        if (!finder || finder->scriptSelection.isEmpty())
            return std::nullopt;
        return finder->scriptSelection.front();
    }
    if (script == appscript::safariFrontTabURL || script == appscript::chromeFrontTabURL) {
        const QString name =
            script == appscript::safariFrontTabURL ? QStringLiteral("Safari") : QStringLiteral("Google Chrome");
        const VirtualApp* browser = scriptableApp(state, name);
        if (!browser || !browser->browser.is_object() || !hasVisibleWindow(state, *browser))
            return std::nullopt;
        return browser->currentUrl;
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> VirtualAppScripting::runScript(const QString& script)
{
    const auto state = m_model.lock();
    const auto given = answer(*state, script);
    if (!given)
        return std::nullopt;
    const QString trimmed = text::trimmingWhitespaceAndNewlines(*given);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

}  // namespace diruzu::platform::virtualdesktop
