#include "settings/SettingsFormSection.h"

#include "ui/PanelGroup.h"
#include "ui/PanelPalette.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace diruzu {

namespace {
void colourSettingsLabel(QLabel& label, const PaletteColor& color)
{
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color.resolved(Appearance::light));
    label.setPalette(palette);
}
}  // namespace

SettingsFormSection::SettingsFormSection(const QString& header, QWidget* parent)
    : QWidget(parent), m_header(new QLabel(header)), m_rows(new QVBoxLayout()), m_footer(new QLabel())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_header->setVisible(!header.isEmpty());
    column->addWidget(m_header);
    auto* body = new QWidget();
    body->setLayout(m_rows);
    m_rows->setContentsMargins(10, 6, 10, 6);
    column->addWidget(body);
    m_footer->setWordWrap(true);
    m_footer->setVisible(false);
    colourSettingsLabel(*m_footer, PanelPalette::secondaryText());
    column->addWidget(m_footer);
}

void SettingsFormSection::addRow(QWidget* row)
{
    m_rows->addWidget(row);
}

QWidget* SettingsFormSection::addLabelledRow(const QString& title, QWidget* value)
{
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    layout->addWidget(value);
    row->setAccessibleName(title);
    addRow(row);
    return row;
}

QLabel* SettingsFormSection::addTextRow(const QString& title, const QString& value)
{
    auto* label = new QLabel(value);
    colourSettingsLabel(*label, PanelPalette::secondaryText());
    addLabelledRow(title, label);
    return label;
}

QCheckBox* SettingsFormSection::addToggle(const QString& title)
{
    auto* toggle = new QCheckBox(title);
    addRow(toggle);
    return toggle;
}

void SettingsFormSection::setFooter(const QString& footer)
{
    m_footer->setText(footer);
    m_footer->setVisible(!footer.isEmpty());
}

ProviderKeyFormSection::ProviderKeyFormSection(KeychainStore& keychain, ProviderKeyIdentity identity,
                                               std::function<void()> onKeyChanged, Pasteboard* pasteboard,
                                               QWidget* parent)
    : SettingsFormSection(QString(), parent), m_entry(keychain, std::move(identity), std::move(onKeyChanged)),
      m_controls(m_entry, QStringLiteral("Saved in Keychain"), pasteboard)
{
    addLabelledRow(m_entry.identity().keyTitle, &m_controls.savedMarkRow());
    addLabelledRow(QStringLiteral("Key"), &m_controls.field());
    auto* actions = new QWidget();
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(&m_controls.statusLabel());
    row->addStretch();
    row->addWidget(&m_controls.removeButton());
    row->addWidget(&m_controls.saveButton());
    addRow(actions);
    setFooter(m_entry.identity().privacySummary);
}

void ProviderKeyFormSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_entry.refreshSavedState();
}

PermissionFormRow::PermissionFormRow(const QString& title, const QString& detail, std::function<void()> grant,
                                     QWidget* parent)
    : QWidget(parent), m_title(title), m_allowButton(new QPushButton(QStringLiteral("Allow…"))),
      m_allowedMark(new QWidget()), m_allowedSymbol(new PanelSymbolView(QStringLiteral("checkmark.circle.fill"), 12, 14,
                                                                        PanelPalette::accentGreen())),
      m_allowedLabel(new PanelTintedLabel(PanelPalette::accentGreen(), QStringLiteral("Allowed")))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title + QLatin1Char('\n') + detail);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    auto* mark = new QHBoxLayout(m_allowedMark);
    mark->setContentsMargins(0, 0, 0, 0);
    mark->setSpacing(4);
    mark->addWidget(m_allowedSymbol);
    mark->addWidget(m_allowedLabel);
    row->addWidget(m_allowedMark);
    row->addWidget(m_allowButton);
    setAccessibleName(title);
    connect(m_allowButton, &QPushButton::clicked, this, [grant = std::move(grant)] { grant(); });
    setGranted(false);
}

void PermissionFormRow::setGranted(bool granted)
{
    m_isGranted = granted;
    m_allowedMark->setVisible(granted);
    m_allowButton->setVisible(!granted);
}

}  // namespace diruzu
