#include "platform/virtual/RenderInputBuilder.h"

#include "platform/OwnWindows.h"
#include "platform/virtual/VirtualDesktopModel.h"

#include <QLocale>

#include <algorithm>

namespace diruzu::platform::virtualdesktop {

namespace {

// A moving element shows a new picture this often.
constexpr Nanoseconds kMotionFrameInterval = std::chrono::milliseconds(100);

QRectF toQRectF(const Rect& rect)
{
    const Rect standard = rect.standardized();
    return {standard.origin.x, standard.origin.y, standard.size.width, standard.size.height};
}

std::optional<double> numberAttribute(const VirtualElement& element, const char* name)
{
    const auto found = element.attributes.find(QString::fromLatin1(name));
    if (found == element.attributes.end() || found->second.isText()) {
        return std::nullopt;
    }
    return found->second.number();
}

// One bullet per character, so the secret itself never reaches the renderer
// (nor anything that keeps its input).
QString bulletsFor(const QString& secret)
{
    const auto count = std::count_if(secret.begin(), secret.end(), [](QChar c) { return !c.isLowSurrogate(); });
    return QString(static_cast<qsizetype>(count), QChar(0x2022));
}

int bulletCountBefore(const QString& secret, std::int64_t utf16Offset)
{
    const qsizetype clamped = static_cast<qsizetype>(std::clamp<std::int64_t>(utf16Offset, 0, secret.size()));
    return static_cast<int>(bulletsFor(secret.left(clamped)).size());
}

bool isSecure(const RenderElement& element)
{
    return element.role == QLatin1String("AXSecureTextField") || element.subrole == QLatin1String("AXSecureTextField");
}

}  // namespace

std::optional<DesktopRenderInput> RenderInputBuilder::build(const VirtualDesktopModel& model, DisplayId display)
{
    return model.read([display](const VirtualDesktopView& view) { return RenderInputBuilder(view).build(display); });
}

std::optional<DesktopRenderInput> RenderInputBuilder::build(DisplayId display) const
{
    const VirtualDisplay* target = m_view.display(display);
    if (!target) {
        return std::nullopt;
    }

    DesktopRenderInput input;
    input.displayFrameInPoints = toQRectF(target->frameBottomLeft);
    input.scaleFactor = target->scaleFactor;
    input.primaryDisplayHeightInPoints = m_view.primaryDisplayHeight();
    input.menuBar = menuBar(*target);

    const VirtualApp* front = m_view.app(m_view.frontmostPid());
    const ProcessId frontmostPid = front && !front->isTerminated ? front->pid : 0;
    std::vector<WindowId> order = m_view.windowOrder();
    std::reverse(order.begin(), order.end());
    for (WindowId id : order) {
        input.windows.push_back(window(*m_view.window(id), frontmostPid));
    }
    return input;
}

std::optional<DesktopRenderInput> RenderInputBuilder::buildForWindow(WindowId window) const
{
    const VirtualDisplay* screen = m_view.mainScreenDisplay();
    if (!screen || !m_view.window(window)) {
        return std::nullopt;
    }
    return build(screen->id);
}

RenderMenuBar RenderInputBuilder::menuBar(const VirtualDisplay& display) const
{
    RenderMenuBar bar;
    bar.clockText = QLocale::c().toString(m_view.wallNow(), QStringLiteral("ddd d MMM HH:mm"));
    // Menu bars on the other displays are dimmed; AppKit's main screen
    // (the one with the key window) holds the active one.
    const VirtualDisplay* mainScreen = m_view.mainScreenDisplay();
    bar.isActive = !mainScreen || mainScreen->id == display.id;

    // The application's status items sit in the primary display's bar.
    if (display.frameBottomLeft.minX() == 0 && display.frameBottomLeft.minY() == 0) {
        for (const VirtualStatusItem* item : m_view.statusItems()) {
            RenderMenuBarItem statusItem;
            statusItem.frameInPoints = toQRectF(item->frameTopLeft);
            statusItem.isHighlighted = item->isHighlighted;
            if (!item->image.isNull()) {
                statusItem.image = item->image;
                statusItem.isTemplate = item->isTemplate;
            }
            bar.statusItems.push_back(statusItem);
        }
    }

    // The frontmost app owns the menu bar.
    const VirtualApp* app = m_view.app(m_view.frontmostPid());
    if (!app || app->isTerminated) {
        return bar;
    }
    bar.applicationName = app->name;
    const VirtualElement* menuBarElement = m_view.element(app->menuBar);
    if (!menuBarElement) {
        return bar;
    }
    bool seenAppMenu = false;
    for (ElementKey key : menuBarElement->children) {
        const VirtualElement* item = m_view.element(key);
        if (!item || item->isHidden) {
            continue;
        }
        const QString title = textAttribute(*item, QStringLiteral("AXTitle"));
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

RenderWindow RenderInputBuilder::window(const VirtualWindow& source, ProcessId frontmostPid) const
{
    const VirtualApp* owner = m_view.app(source.pid);
    RenderWindow result;
    result.windowNumber = source.id;
    result.ownerPid = source.pid;
    result.ownerName = owner ? owner->name : QString();
    result.title = source.title;
    result.frameInPoints = toQRectF(source.boundsTopLeft);
    result.ownContent = source.ownContent;
    if (source.ownContent && source.ownFocusedTextField) {
        // The content starts below the title bar of a titled window.
        const double top = source.boundsTopLeft.minY()
            + (source.chrome == QLatin1String("titled")
                   ? std::min(kOwnWindowTitleBarHeight, source.boundsTopLeft.height())
                   : 0);
        const Rect& field = *source.ownFocusedTextField;
        result.caretFieldInPoints =
            QRectF(source.boundsTopLeft.minX() + field.minX(), top + field.minY(), field.width(), field.height());
    }
    result.layer = static_cast<int>(std::clamp<std::int64_t>(source.layer, -1000000, 1000000));
    result.alpha = source.alpha;
    result.isMinimised = source.isMinimized;
    result.isOnScreen = m_view.isWindowOnScreen(source);
    result.isMain = owner && owner->focusedWindow == source.id;
    result.isFocused = result.isMain && source.pid == frontmostPid;
    if (source.isDesktopElement || source.chrome == QLatin1String("none")) {
        result.chrome = RenderWindowChrome::none;
    } else if (source.chrome == QLatin1String("plain")) {
        result.chrome = RenderWindowChrome::plain;
    }
    const ElementKey focusedKey = owner ? owner->focusedElement : 0;
    if (const VirtualElement* windowElement = m_view.element(source.element)) {
        result.elements = children(*windowElement, focusedKey);
    }
    return result;
}

RenderElement RenderInputBuilder::element(const VirtualElement& source, ElementKey focusedKey) const
{
    RenderElement result;
    result.role = roleOf(source);
    result.subrole = textAttribute(source, QStringLiteral("AXSubrole"));
    if (source.hasFrame) {
        result.frameInPoints = toQRectF(source.frameTopLeft);
    }
    result.title = textAttribute(source, QStringLiteral("AXTitle"));
    if (result.title.isEmpty()) {
        result.title = textAttribute(source, QStringLiteral("AXDescription"));
    }
    const QString value = textAttribute(source, QStringLiteral("AXValue"));
    const bool secure = isSecure(result);
    result.value = secure ? bulletsFor(value) : value;
    result.placeholder = textAttribute(source, QStringLiteral("AXPlaceholderValue"));
    result.numberValue = numberAttribute(source, "AXValue");
    result.minValue = numberAttribute(source, "AXMinValue");
    result.maxValue = numberAttribute(source, "AXMaxValue");
    if (result.numberValue
        && (result.role == QLatin1String("AXCheckBox") || result.role == QLatin1String("AXRadioButton")
            || result.role == QLatin1String("AXDisclosureTriangle"))) {
        const double state = *result.numberValue;
        result.checkState = state >= 2 ? RenderCheckState::mixed
            : state >= 1               ? RenderCheckState::on
                                       : RenderCheckState::off;
    }
    result.isEnabled = numberAttribute(source, "AXEnabled").value_or(1) != 0;
    result.isSelected = numberAttribute(source, "AXSelected").value_or(0) != 0;
    result.isFocused = source.key == focusedKey;
    result.isDefaultButton = source.isDefaultButton;
    result.isHidden = source.isHidden;
    if (result.isFocused) {
        const std::int64_t start = source.selectedRange.location;
        const std::int64_t end = start + source.selectedRange.length;
        if (secure) {
            // The selection counts bullets once the text is hidden.
            const int bulletStart = bulletCountBefore(value, start);
            result.selectedTextRange = RenderTextRange{bulletStart, bulletCountBefore(value, end) - bulletStart};
        } else {
            result.selectedTextRange = RenderTextRange{static_cast<int>(start), static_cast<int>(end - start)};
        }
    }
    if (source.playsUntil) {
        const MonotonicTime now = m_view.now();
        result.motionFrame = now < *source.playsUntil ? now / kMotionFrameInterval : -1;
    }
    result.scrollOffsetInPoints = QPointF(source.scrollOffset.x, source.scrollOffset.y);
    result.contentSizeInPoints = QSizeF(source.contentSize.width, source.contentSize.height);
    result.children = children(source, focusedKey);
    return result;
}

std::vector<RenderElement> RenderInputBuilder::children(const VirtualElement& parent, ElementKey focusedKey) const
{
    std::vector<RenderElement> result;
    result.reserve(parent.children.size());
    for (ElementKey key : parent.children) {
        // A child window is drawn as its own window.
        if (const VirtualElement* child = m_view.element(key); child && !child->window) {
            result.push_back(element(*child, focusedKey));
        }
    }
    return result;
}

}  // namespace diruzu::platform::virtualdesktop
