#include "ui/KeyEntryControls.h"

#include "ui/PanelGroup.h"
#include "ui/PanelPalette.h"
#include "ui/PasteboardTextEditing.h"
#include "ui/ProviderKeyEntry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace diruzu {

void showPointingHandWhileEnabled(QWidget& widget)
{
    if (widget.isEnabled()) {
        widget.setCursor(Qt::PointingHandCursor);
    } else {
        widget.unsetCursor();
    }
}

KeyEntryControls::KeyEntryControls(ProviderKeyEntry& entry, QString savedText, Pasteboard* pasteboard, QObject* parent)
    : QObject(parent), m_entry(entry), m_savedText(std::move(savedText)), m_field(new QLineEdit()),
      m_saveButton(new QPushButton(QStringLiteral("Save"))), m_removeButton(new QPushButton(QStringLiteral("Remove"))),
      m_statusLabel(new PanelTintedLabel(PanelPalette::secondaryText())),
      m_savedMark(new PanelTintedLabel(PanelPalette::secondaryText())),
      m_savedSymbol(new PanelSymbolView(QStringLiteral("checkmark.circle.fill"), 12, 14, PanelPalette::accentGreen())),
      m_savedMarkRow(new QWidget()), m_refresh(this, [this] { sync(); })
{
    auto* markRow = new QHBoxLayout(m_savedMarkRow);
    markRow->setContentsMargins(0, 0, 0, 0);
    markRow->setSpacing(4);
    markRow->addWidget(m_savedSymbol);
    markRow->addWidget(m_savedMark);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setAccessibleName(entry.identity().keyTitle);
    editThroughPasteboard(*m_field, pasteboard);
    m_saveButton->setDefault(true);
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) { m_entry.setKeyInput(text); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { m_entry.saveKey(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { m_entry.saveKey(); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { m_entry.removeKey(); });
    connect(&m_entry, &ProviderKeyEntry::objectWillChange, this, [this] { m_refresh.request(); });
    sync();
}

QLabel& KeyEntryControls::savedMark() const
{
    return *m_savedMark;
}

QLabel& KeyEntryControls::statusLabel() const
{
    return *m_statusLabel;
}

void KeyEntryControls::sync()
{
    if (m_field->text() != m_entry.keyInput()) {
        m_field->setText(m_entry.keyInput());
    }
    m_field->setPlaceholderText(m_entry.placeholder());
    m_saveButton->setEnabled(m_entry.canSave());
    m_removeButton->setEnabled(m_entry.canRemove());
    showPointingHandWhileEnabled(*m_saveButton);
    showPointingHandWhileEnabled(*m_removeButton);
    m_statusLabel->setText(m_entry.statusMessage().value_or(QString()));
    m_statusLabel->setVisible(m_entry.statusMessage().has_value());
    const bool saved = m_entry.hasSavedKey();
    m_savedMark->setText(saved ? m_savedText : providerkeytext::notSet);
    m_savedMark->setColor(saved ? PanelPalette::accentGreen() : PanelPalette::secondaryText());
    m_savedMark->setProperty("isSaved", saved);
    m_savedSymbol->setVisible(saved);
}

}  // namespace diruzu
