#include "ui/ProviderKeyCard.h"

#include "ui/PanelGroup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace diruzu {

namespace {
QFont providerKeyCardFont(int pointSize)
{
    QFont font;
    font.setPointSize(pointSize);
    return font;
}
}  // namespace

ProviderKeyCard::ProviderKeyCard(KeychainStore& keychain, ProviderKeyIdentity identity,
                                 std::function<void()> onKeyChanged, QWidget* parent)
    : QWidget(parent), m_entry(keychain, std::move(identity), std::move(onKeyChanged)),
      m_controls(m_entry, QStringLiteral("Saved")), m_titleLabel(new QLabel(m_entry.identity().keyTitle)),
      m_noteLabel(new QLabel(m_entry.identity().privacySummary + kKeychainNoteSuffix))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* group = new PanelGroup();
    auto* header = new QWidget();
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 9, 10, 9);
    m_titleLabel->setFont(providerKeyCardFont(13));
    m_controls.savedMark().setFont(providerKeyCardFont(12));
    headerRow->addWidget(m_titleLabel);
    headerRow->addStretch();
    headerRow->addWidget(&m_controls.savedMark());
    group->addRow(header);
    group->addRow(new PanelGroupDivider());
    auto* fieldRow = new QWidget();
    auto* fieldLayout = new QHBoxLayout(fieldRow);
    fieldLayout->setContentsMargins(10 + 28, 9, 10, 9);
    m_controls.field().setFrame(false);
    m_controls.field().setFont(providerKeyCardFont(13));
    fieldLayout->addWidget(&m_controls.field());
    group->addRow(fieldRow);
    column->addWidget(group);

    auto* actions = new QHBoxLayout();
    m_controls.statusLabel().setFont(providerKeyCardFont(11));
    actions->addWidget(&m_controls.statusLabel());
    actions->addStretch();
    actions->addWidget(&m_controls.removeButton());
    actions->addWidget(&m_controls.saveButton());
    column->addLayout(actions);

    m_noteLabel->setFont(providerKeyCardFont(11));
    m_noteLabel->setWordWrap(true);
    column->addWidget(m_noteLabel);
}

void ProviderKeyCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_entry.refreshSavedState();
}

}  // namespace diruzu
