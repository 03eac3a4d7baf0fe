#include "ui/JevProviderPicker.h"

#include "companion/CompanionManager.h"
#include "ui/KeyEntryControls.h"
#include "ui/ProviderKeyEntry.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace diruzu {

namespace {
constexpr std::array<JevProvider, 2> kJevPickerProviders = {JevProvider::typeSafe, JevProvider::openRouter};

}  // namespace

JevProviderPicker::JevProviderPicker(CompanionManager& companionManager, const QString& title, bool showsTitle,
                                     QWidget* parent)
    : QWidget(parent), m_companionManager(companionManager), m_titleLabel(new QLabel(title)),
      m_segments(new QButtonGroup(this)), m_refresh(this, [this] { sync(); })
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_titleLabel);
    m_titleLabel->setVisible(showsTitle);
    setAccessibleName(title);
    if (showsTitle) {
        row->addStretch();
    }
    row->setSpacing(0);
    for (const JevProvider provider : kJevPickerProviders) {
        auto* segment = new QPushButton(JevProviderInfo::displayName(provider));
        segment->setCheckable(true);
        m_segments->addButton(segment, static_cast<int>(provider));
        row->addWidget(segment);
    }
    m_segments->setExclusive(true);
    connect(m_segments, &QButtonGroup::idClicked, this, [this](int id) {
        m_companionManager.persistJevProvider(static_cast<JevProvider>(id));
        // A choice of the current provider announces nothing: the segment
        // still shows the coordinator's value.
        sync();
    });
    m_refresh.followCompanion(companionManager);
    sync();
}

QAbstractButton& JevProviderPicker::segment(JevProvider provider) const
{
    return *m_segments->button(static_cast<int>(provider));
}

void JevProviderPicker::sync()
{
    segment(m_companionManager.jevProvider()).setChecked(true);
    setEnabled(!m_companionManager.isTextCommandRunning());
    for (QAbstractButton* button : m_segments->buttons()) {
        showPointingHandWhileEnabled(*button);
    }
}

JevKeyViewSlot::JevKeyViewSlot(CompanionManager& companionManager, Factory makeView, QWidget* parent)
    : QWidget(parent), m_companionManager(companionManager), m_makeView(std::move(makeView)),
      m_layout(new QVBoxLayout(this)), m_refresh(this, [this] { sync(); })
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_provider = companionManager.jevProvider();
    m_view = m_makeView(m_provider);
    m_view->setObjectName(jevKeyViewIdentity(m_provider));
    m_layout->addWidget(m_view);
    m_refresh.followCompanion(companionManager);
}

void JevKeyViewSlot::sync()
{
    const JevProvider provider = m_companionManager.jevProvider();
    if (provider == m_provider) {
        return;
    }
    m_provider = provider;
    delete m_view;
    m_view = m_makeView(provider);
    m_view->setObjectName(jevKeyViewIdentity(provider));
    m_layout->addWidget(m_view);
}

}  // namespace diruzu
