#pragma once

// What the coordinator asks of the windows it shows: the overlay on every
// display (with the cursor companion) and the text command panel near the
// pointer. The coordinator owns these interfaces; the overlay and panel code
// implements them, and until it does the application is given the inert
// forms below, which keep the state the coordinator reads and draw nothing.
// Main thread only.

#include "platform/Displays.h"

#include <memory>
#include <vector>

namespace diruzu {

class CompanionManager;

class OverlayWindowManager {
public:
    virtual ~OverlayWindowManager() = default;

    // Hides any overlay first, then opens one overlay window per screen; the
    // cursor companion plays its first appearance only when
    // `hasShownOverlayBefore` was not set, which this call then sets. Every
    // caller passes the complete screen list and the coordinator itself,
    // which the companions read and call back.
    virtual void showOverlay(const std::vector<ScreenInfo>& screens, CompanionManager& companionManager) = 0;
    // Orders every overlay window out and forgets them.
    virtual void hideOverlay() = 0;
    virtual bool hasShownOverlayBefore() const = 0;
    virtual void setHasShownOverlayBefore(bool shown) = 0;
};

class TextCommandPanelManager {
public:
    virtual ~TextCommandPanelManager() = default;

    virtual void showPanel() = 0;
    // Moves a shown panel clear of `targetRect` (global AppKit points), the
    // frame of the target a workflow step acts on.
    virtual void repositionPanel(const Rect& targetRect) = 0;
    // The repeating timer that moves the panel after the pointer.
    virtual void startMouseTracking() = 0;
    virtual void stopMouseTracking() = 0;
    // Frozen: the panel stops following the pointer.
    virtual bool isTrackingFrozen() const = 0;
    virtual void setTrackingFrozen(bool frozen) = 0;
    // Whether the panel exists and is shown.
    virtual bool isPanelVisible() const = 0;
};

class InertOverlayWindowManager final : public OverlayWindowManager {
public:
    void showOverlay(const std::vector<ScreenInfo>&, CompanionManager&) override { m_hasShownOverlayBefore = true; }
    void hideOverlay() override {}
    bool hasShownOverlayBefore() const override { return m_hasShownOverlayBefore; }
    void setHasShownOverlayBefore(bool shown) override { m_hasShownOverlayBefore = shown; }

private:
    bool m_hasShownOverlayBefore = false;
};

// Never shows a panel, so it never tracks the pointer either.
class InertTextCommandPanelManager final : public TextCommandPanelManager {
public:
    void showPanel() override {}
    void repositionPanel(const Rect&) override {}
    void startMouseTracking() override {}
    void stopMouseTracking() override {}
    bool isTrackingFrozen() const override { return m_isTrackingFrozen; }
    void setTrackingFrozen(bool frozen) override { m_isTrackingFrozen = frozen; }
    bool isPanelVisible() const override { return false; }

private:
    bool m_isTrackingFrozen = false;
};

}  // namespace diruzu
