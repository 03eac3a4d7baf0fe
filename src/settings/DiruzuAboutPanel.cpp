#include "settings/DiruzuAboutPanel.h"

#include "settings/UpdatesFormSection.h"
#include "ui/AppearancePalette.h"
#include "ui/CompanionPanelSymbols.h"
#include "ui/JevExplanation.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace diruzu {

namespace {
constexpr int kAboutIconSide = 64;
constexpr int kAboutWidth = 300;
}  // namespace

DiruzuAboutPanel::DiruzuAboutPanel(const BundleInfo& bundle, QWidget* parent)
    : QWidget(parent), m_name(new QLabel(QStringLiteral("Diruzu"))),
      m_version(new QLabel(QStringLiteral("Version ") + settingsVersionText(bundle))), m_credits(new QLabel())
{
    setWindowTitle(kWindowTitle);
    setObjectName(QStringLiteral("DiruzuAboutPanel"));
    setFixedWidth(kAboutWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(8);
    auto* icon = new QLabel();
    icon->setPixmap(companionPanelApplicationIcon(kAboutIconSide, devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    QFont nameFont = m_name->font();
    nameFont.setPointSize(14);
    nameFont.setBold(true);
    m_name->setFont(nameFont);
    column->addWidget(m_name, 0, Qt::AlignHCenter);
    QFont versionFont = m_version->font();
    versionFont.setPointSize(11);
    m_version->setFont(versionFont);
    column->addWidget(m_version, 0, Qt::AlignHCenter);
    m_credits->setWordWrap(true);
    m_credits->setTextFormat(Qt::RichText);
    column->addWidget(m_credits);
    showCredits();
}

void DiruzuAboutPanel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        showCredits();
    }
    QWidget::changeEvent(event);
}

void DiruzuAboutPanel::showCredits()
{
    const AttributedText credits = jevExplanationAttributedString();
    m_credits->setText(credits.toHtml(appearanceOf(*this)));
    m_credits->setAlignment(credits.alignment);
}

}  // namespace diruzu
