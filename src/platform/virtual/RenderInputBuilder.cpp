#include "platform/virtual/RenderInputBuilder.h"

#include "platform/virtual/VirtualDesktop.h"

#include <QLocale>

#include <algorithm>

namespace diruzu::platform::virtualdesktop {

namespace {

QRectF toQRectF(const Rect& rect)
{
    const Rect standard = rect.standardized();
    return {standard.origin.x, standard.origin.y, standard.size.width, standard.size.height};
}

QString textAttribute(const VirtualElement& element, const char* name)
{
    const auto found = element.attributes.find(QString::fromLatin1(name));
    if (found == element.attributes.end()) {
        return {};
    }
    return found->second.text().value_or(QString());
}

std::optional<double> numberAttribute(const VirtualElement& element, const char* name)
{
    const auto found = element.attributes.find(QString::fromLatin1(name));
    if (found == element.attributes.end() || found->second.isText()) {
        return std::nullopt;
    }
    return found->second.number();
}

class Builder {
public:
    explicit Builder(VirtualDesktop& desktop) : m_desktop(desktop) {}

    RenderElement element(ElementKey key, ElementKey focusedKey)
    {
        RenderElement result;
        const VirtualElement* source = m_desktop.element(key);
        if (!source) {
            return result;
        }
        result.role = textAttribute(*source, "AXRole");
        result.subrole = textAttribute(*source, "AXSubrole");
        if (source->hasFrame) {
            result.frameInPoints = toQRectF(source->frameTopLeft);
        }
        result.title = textAttribute(*source, "AXTitle");
        if (result.title.isEmpty()) {
            result.title = textAttribute(*source, "AXDescription");
        }
        result.value = textAttribute(*source, "AXValue");
        result.placeholder = textAttribute(*source, "AXPlaceholderValue");
        result.numberValue = numberAttribute(*source, "AXValue");
        result.minValue = numberAttribute(*source, "AXMinValue");
        result.maxValue = numberAttribute(*source, "AXMaxValue");
        if (result.numberValue && (result.role == QLatin1String("AXCheckBox")
                || result.role == QLatin1String("AXRadioButton")
                || result.role == QLatin1String("AXDisclosureTriangle"))) {
            const double state = *result.numberValue;
            result.checkState = state >= 2 ? RenderCheckState::mixed
                : state >= 1              ? RenderCheckState::on
                                          : RenderCheckState::off;
        }
        result.isEnabled = numberAttribute(*source, "AXEnabled").value_or(1) != 0;
        result.isSelected = numberAttribute(*source, "AXSelected").value_or(0) != 0;
        result.isFocused = key == focusedKey;
        result.isDefaultButton = source->isDefaultButton;
        result.isHidden = source->isHidden;
        if (result.isFocused) {
            result.selectedTextRange = RenderTextRange{static_cast<int>(source->selectedRange.location),
                static_cast<int>(source->selectedRange.length)};
        }
        result.scrollOffsetInPoints = QPointF(source->scrollOffset.x, source->scrollOffset.y);
        result.contentSizeInPoints = QSizeF(source->contentSize.width, source->contentSize.height);
        result.children = children(*source, focusedKey);
        return result;
    }

    std::vector<RenderElement> children(const VirtualElement& parent, ElementKey focusedKey)
    {
        std::vector<RenderElement> result;
        const std::vector<ElementKey> keys = parent.children;
        result.reserve(keys.size());
        for (ElementKey key : keys) {
            // A sheet or child window is drawn as its own window.
            if (const VirtualElement* child = m_desktop.element(key); child && !child->window) {
                result.push_back(element(key, focusedKey));
            }
        }
        return result;
    }

    RenderMenuBar menuBar()
    {
        RenderMenuBar bar;
        const std::optional<RunningApplication> owner = m_desktop.menuBarOwningApplication();
        const VirtualApp* app = owner ? m_desktop.app(owner->pid) : nullptr;
        if (!app) {
            return bar;
        }
        bar.applicationName = app->name;
        const VirtualElement* menuBarElement = app->menuBar ? m_desktop.element(app->menuBar) : nullptr;
        if (!menuBarElement) {
            return bar;
        }
        bool seenAppMenu = false;
        for (ElementKey key : menuBarElement->children) {
            const VirtualElement* item = m_desktop.element(key);
            if (!item || item->isHidden) {
                continue;
            }
            const QString title = textAttribute(*item, "AXTitle");
            // The Apple menu is drawn as the logo, the app menu in bold from
            // the app's name.
            if (title == QLatin1String("Apple") || (!seenAppMenu && title == app->name)) {
                seenAppMenu = seenAppMenu || title == app->name;
                continue;
            }
            RenderMenuBarItem menu;
            menu.title = title;
            if (item->hasFrame && !item->frameTopLeft.isEmpty()) {
                menu.frameInPoints = toQRectF(item->frameTopLeft);
            }
            menu.isHighlighted = numberAttribute(*item, "AXSelected").value_or(0) != 0;
            bar.menus.push_back(menu);
        }
        return bar;
    }

    std::optional<RenderWindow> window(WindowId id, ProcessId frontmostPid)
    {
        const VirtualWindow* source = m_desktop.window(id);
        if (!source) {
            return std::nullopt;
        }
        const VirtualApp* owner = m_desktop.app(source->pid);
        RenderWindow result;
        result.windowNumber = source->id;
        result.ownerPid = source->pid;
        result.ownerName = owner ? owner->name : QString();
        result.title = source->title;
        result.frameInPoints = toQRectF(source->boundsTopLeft);
        result.layer = static_cast<int>(std::clamp<std::int64_t>(source->layer, -1000000, 1000000));
        result.alpha = source->alpha;
        result.isMinimised = source->isMinimized;
        result.isOnScreen = isOnScreen(*source, owner);
        result.isMain = owner && owner->focusedWindow == id;
        result.isFocused = result.isMain && source->pid == frontmostPid;
        if (source->isDesktopElement || source->chrome == QLatin1String("none")) {
            result.chrome = RenderWindowChrome::none;
        } else if (source->chrome == QLatin1String("plain")) {
            result.chrome = RenderWindowChrome::plain;
        }
        const ElementKey focusedKey = owner ? owner->focusedElement : 0;
        if (const VirtualElement* windowElement = source->element ? m_desktop.element(source->element) : nullptr) {
            result.elements = children(*windowElement, focusedKey);
        }
        return result;
    }

private:
    // As the window list reports it: ordered in, not minimised, its app
    // neither hidden nor gone, and on the active Space (windows above the
    // normal layer and desktop elements are on every Space).
    bool isOnScreen(const VirtualWindow& window, const VirtualApp* owner)
    {
        if (!window.isVisible || window.isMinimized || (owner && (owner->isHidden || owner->isTerminated))) {
            return false;
        }
        if (window.isDesktopElement || window.layer != 0) {
            return true;
        }
        if (!m_activeSpace) {
            m_activeSpace = m_desktop.getActiveSpace(m_desktop.spacesMainConnectionID());
        }
        // Without the Spaces functions the active Space is unknown: show the window.
        return *m_activeSpace == 0
            || std::find(window.spaces.begin(), window.spaces.end(), *m_activeSpace) != window.spaces.end();
    }

    VirtualDesktop& m_desktop;
    std::optional<SpaceId> m_activeSpace;
};

}  // namespace

std::optional<DesktopRenderInput> RenderInputBuilder::build(VirtualDesktop& desktop, DisplayId display)
{
    const VirtualDisplay* target = nullptr;
    for (const VirtualDisplay* candidate : desktop.displaysInOrder()) {
        if (candidate->id == display) {
            target = candidate;
        }
    }
    const std::optional<Rect> boundsTopLeft = desktop.displayBoundsTopLeft(display);
    if (!target || !boundsTopLeft) {
        return std::nullopt;
    }

    DesktopRenderInput input;
    input.displayFrameInPoints = toQRectF(target->frameBottomLeft);
    input.scaleFactor = target->scaleFactor;
    // The flip between the two global spaces: top-left y = primary height -
    // bottom-left max y.
    input.primaryDisplayHeightInPoints = boundsTopLeft->minY() + target->frameBottomLeft.maxY();

    Builder builder(desktop);
    input.menuBar = builder.menuBar();
    input.menuBar.clockText = QLocale::c().toString(desktop.clock().wallNow(), QStringLiteral("ddd d MMM HH:mm"));
    // Menu bars on the other displays are dimmed; AppKit's main screen
    // (the one with the key window) holds the active one.
    const std::optional<ScreenInfo> mainScreen = desktop.mainScreen();
    input.menuBar.isActive = !mainScreen || mainScreen->frameBottomLeft == target->frameBottomLeft;
    const std::optional<RunningApplication> frontmost = desktop.frontmostApplication();
    const ProcessId frontmostPid = frontmost ? frontmost->pid : 0;
    std::vector<WindowId> order = desktop.windowOrder();
    std::reverse(order.begin(), order.end());
    for (WindowId id : order) {
        if (std::optional<RenderWindow> window = builder.window(id, frontmostPid)) {
            input.windows.push_back(std::move(*window));
        }
    }
    return input;
}

}  // namespace diruzu::platform::virtualdesktop
