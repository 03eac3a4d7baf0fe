#pragma once

// The JEV provider choice as segments ("TypeSafe", "OpenRouter"): the
// selection shows the coordinator's provider, choosing a segment persists
// the choice through the coordinator, and the picker is disabled while a
// typed task runs. The panel's picker hides its title ("Provider"); the
// settings' shows it ("JEV provider").
//
// `JevKeyViewSlot` holds the view of the current provider's key and makes a
// fresh one whenever the provider changes, so typed text and the status
// line of the other provider's view are dropped.

#include "grounding/JevClient.h"
#include "ui/QueuedRefresh.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QVBoxLayout;

namespace diruzu {

class CompanionManager;

class JevProviderPicker final : public QWidget {
    Q_OBJECT

public:
    JevProviderPicker(CompanionManager& companionManager, const QString& title, bool showsTitle,
                      QWidget* parent = nullptr);

    QAbstractButton& segment(JevProvider provider) const;
    QLabel& titleLabel() const { return *m_titleLabel; }
    // Shows the coordinator's state now.
    void sync();

private:
    CompanionManager& m_companionManager;
    QLabel* m_titleLabel;
    QButtonGroup* m_segments;
    QueuedRefresh m_refresh;
};

class JevKeyViewSlot final : public QWidget {
    Q_OBJECT

public:
    using Factory = std::function<QWidget*(JevProvider provider)>;

    JevKeyViewSlot(CompanionManager& companionManager, Factory makeView, QWidget* parent = nullptr);

    QWidget* currentView() const { return m_view; }
    JevProvider currentProvider() const { return m_provider; }
    // Replaces the view when the coordinator's provider differs from the shown one.
    void sync();

private:
    CompanionManager& m_companionManager;
    Factory m_makeView;
    QVBoxLayout* m_layout;
    QWidget* m_view = nullptr;
    JevProvider m_provider = JevProvider::typeSafe;
    QueuedRefresh m_refresh;
};

}  // namespace diruzu
