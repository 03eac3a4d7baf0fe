#include "ui/ProviderKeyCard.h"

#include "ui/PanelGroup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace diruzu {

ProviderKeyCard::ProviderKeyCard(KeychainStore& keychain, ProviderKeyIdentity identity,
                                 std::function<void()> onKeyChanged, Pasteboard* pasteboard, QWidget* parent)
    : QWidget(parent), m_entry(keychain, std::move(identity), std::move(onKeyChanged)),
      m_controls(m_entry, QStringLiteral("Saved"), pasteboard), m_titleLabel(new QLabel(m_entry.identity().keyTitle)),
      m_noteLabel(
          new PanelTintedLabel(PanelPalette::secondaryText(), m_entry.identity().privacySummary + kKeychainNoteSuffix))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* group = new PanelGroup();
    auto* header = new QWidget();
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 9, 10, 9);
    m_titleLabel->setFont(panelFont(13));
    m_controls.savedMark().setFont(panelFont(12));
    headerRow->addWidget(m_titleLabel);
    headerRow->addStretch();
    headerRow->addWidget(&m_controls.savedMarkRow());
    group->addRow(header);
    group->addRow(new PanelGroupDivider());
    auto* fieldRow = new QWidget();
    auto* fieldLayout = new QHBoxLayout(fieldRow);
    fieldLayout->setContentsMargins(10 + 28, 9, 10, 9);
    m_controls.field().setFrame(false);
    m_controls.field().setFont(panelFont(13));
    fieldLayout->addWidget(&m_controls.field());
    group->addRow(fieldRow);
    column->addWidget(group);

    auto* actions = new QHBoxLayout();
    m_controls.statusLabel().setFont(panelFont(11));
    actions->addWidget(&m_controls.statusLabel());
    actions->addStretch();
    // The small control size; no focus rings in the panel, so the buttons
    // never take the focus (a card made after the panel's last look too).
    for (QPushButton* button : {&m_controls.removeButton(), &m_controls.saveButton()}) {
        button->setFont(panelFont(11));
        button->setFocusPolicy(Qt::NoFocus);
    }
    actions->addWidget(&m_controls.removeButton());
    actions->addWidget(&m_controls.saveButton());
    column->addLayout(actions);

    m_noteLabel->setFont(panelFont(11));
    m_noteLabel->setWordWrap(true);
    column->addWidget(m_noteLabel);
}

void ProviderKeyCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_entry.refreshSavedState();
}

}  // namespace diruzu
