#include "ui/TextCommandPanelView.h"

#include "companion/CompanionManager.h"
#include "ui/AnimationModel.h"
#include "ui/AppearancePalette.h"
#include "ui/PanelIconButtonStyle.h"
#include "ui/PanelPalette.h"
#include "ui/PasteboardTextEditing.h"
#include "ui/QueuedRefresh.h"
#include "ui/WindowMaterialBackground.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace diruzu {

namespace {

// Sizes of the layout, in points.
constexpr int kTextPanelHorizontalPadding = 13;
constexpr int kTextPanelTopPadding = 10;
constexpr int kTextPanelRowHeight = 18;
constexpr int kTextPanelRowSpacing = 9;
constexpr int kTextPanelIconSide = 16;
constexpr int kTextPanelLineSpacing = 8;
constexpr int kTextPanelActivityHeight = 14;
constexpr int kTextPanelButtonSide = 26;

// An I-beam: the text cursor's symbol.
QPainterPath textCursorSymbol()
{
    QPainterPath path;
    path.addRect(QRectF(7.25, 2, 1.5, 12));
    path.addRoundedRect(QRectF(4, 1, 8, 1.5), 0.75, 0.75);
    path.addRoundedRect(QRectF(4, 13.5, 8, 1.5), 0.75, 0.75);
    return path;
}

// A filled square with rounded corners: stop.
QPainterPath stopSymbol()
{
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 12, 12), 2.5, 2.5);
    return path;
}

class TextCommandCursorIcon final : public QWidget {
public:
    explicit TextCommandCursorIcon(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(kTextPanelIconSide, kTextPanelIconSide);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(textCursorSymbol(), PanelPalette::accent().resolved(appearanceOf(*this)));
    }
};

// The panel's edge: a hairline in the primary colour at 8 %, inside the
// rounded outline, drawn over everything else.
class TextCommandPanelBorder final : public QWidget {
public:
    explicit TextCommandPanelBorder(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor stroke = PanelPalette::primaryText().resolved(appearanceOf(*this));
        stroke.setAlphaF(0.08);
        painter.setPen(QPen(stroke, 1));
        const double radius = TextCommandPanelView::kCornerRadius - 0.5;
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
};

}  // namespace

// The activity line: a dot (accent while a task runs, else tertiary) and one
// line of text cut at the tail. A new text fades in over the old one, which
// fades out, on the clock; an empty text leaves the line in place, unseen.
class TextCommandActivityTicker final : public QWidget {
public:
    TextCommandActivityTicker(Clock& clock, QWidget* parent) : QWidget(parent), m_clock(clock), m_frames(clock)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    const QString& text() const { return m_text; }
    bool isActive() const { return m_isActive; }

    void present(const QString& text, bool isActive)
    {
        if (isActive != m_isActive) {
            m_isActive = isActive;
            update();
        }
        if (text == m_text) {
            return;
        }
        m_previousText = m_text;
        m_text = text;
        m_progress.set(0);
        m_progress.animate(1, Animation::easeInOut(TextCommandPanelView::kActivityAnimationSeconds), m_clock.now());
        m_frames.start(Nanoseconds(16'666'667), true, [this] {
            if (!m_progress.isAnimating(m_clock.now())) {
                m_frames.stop();
            }
            update();
        });
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const double progress = m_progress.presented(m_clock.now());
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintLine(painter, m_previousText, 1 - progress);
        paintLine(painter, m_text, progress);
    }

private:
    void paintLine(QPainter& painter, const QString& text, double opacity)
    {
        if (text.isEmpty() || opacity <= 0) {
            return;
        }
        const Appearance appearance = appearanceOf(*this);
        painter.save();
        painter.setOpacity(opacity);
        // The dot lines up with the start of the field: icon and spacing.
        const double dotX = kTextPanelIconSide + kTextPanelRowSpacing;
        const QColor dot = (m_isActive ? PanelPalette::accent() : PanelPalette::tertiaryText()).resolved(appearance);
        QPainterPath circle;
        circle.addEllipse(QRectF(dotX, height() / 2.0 - 2, 4, 4));
        painter.fillPath(circle, dot);
        QFont font = this->font();
        font.setPointSizeF(11);
        painter.setFont(font);
        painter.setPen(PanelPalette::secondaryText().resolved(appearance));
        const QRectF textRect(dotX + 4 + 7, 0, width() - (dotX + 4 + 7) - 2, height());
        const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, int(textRect.width()));
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        painter.restore();
    }

    Clock& m_clock;
    QString m_text;
    QString m_previousText;
    bool m_isActive = false;
    AnimatedValue<double> m_progress{1.0};
    ClockTimer m_frames;
};

TextCommandPanelView::TextCommandPanelView(CompanionManager& companionManager, Clock& clock,
                                           std::function<void()> dismiss, Pasteboard* pasteboard, QWidget* parent)
    : QWidget(parent), m_companionManager(&companionManager), m_clock(clock), m_dismiss(std::move(dismiss))
{
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_TranslucentBackground);

    auto* background = new WindowMaterialBackground(WindowMaterial::popover, kCornerRadius, this);
    background->setGeometry(0, 0, kWidth, kHeight);

    auto* icon = new TextCommandCursorIcon(this);
    icon->move(kTextPanelHorizontalPadding, kTextPanelTopPadding + (kTextPanelRowHeight - kTextPanelIconSide) / 2);

    m_field = new QLineEdit(this);
    m_field->setFrame(false);
    m_field->setPlaceholderText(kPlaceholder);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont fieldFont = m_field->font();
    fieldFont.setPointSizeF(13);
    m_field->setFont(fieldFont);
    const Appearance appearance = appearanceOf(*this);
    QPalette fieldPalette = m_field->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    fieldPalette.setColor(QPalette::Text, PanelPalette::primaryText().resolved(appearance));
    fieldPalette.setColor(QPalette::PlaceholderText, PanelPalette::tertiaryText().resolved(appearance));
    fieldPalette.setColor(QPalette::Highlight, PanelPalette::accent().resolved(appearance));
    m_field->setPalette(fieldPalette);
    m_field->installEventFilter(this);
    editThroughPasteboard(*m_field, pasteboard);
    connect(m_field, &QLineEdit::returnPressed, this, &TextCommandPanelView::submit);

    m_stopButton = PanelIconButtonStyle{}.makeBody(clock, QStringLiteral("Stop the task"), stopSymbol(), this);
    m_stopButton->setToolTip(QStringLiteral("Stop"));
    m_stopButton->hide();
    connect(m_stopButton, &QAbstractButton::clicked, this, [this] {
        if (m_companionManager) {
            m_companionManager->stopTextCommand();
        }
    });

    m_ticker = new TextCommandActivityTicker(clock, this);
    m_ticker->setGeometry(kTextPanelHorizontalPadding,
                          kTextPanelTopPadding + kTextPanelRowHeight + kTextPanelLineSpacing,
                          kWidth - 2 * kTextPanelHorizontalPadding, kTextPanelActivityHeight);

    auto* border = new TextCommandPanelBorder(this);
    border->setGeometry(0, 0, kWidth, kHeight);
    border->raise();

    m_seenRunning = companionManager.isTextCommandRunning();
    m_seenFocusRequest = companionManager.textCommandFocusRequest();
    m_refresh = std::make_unique<QueuedRefresh>(this, [this] { refresh(); });
    m_refresh->followCompanion(companionManager);
    m_refresh->runNow();
}

TextCommandPanelView::~TextCommandPanelView() = default;

QString TextCommandPanelView::activityText() const
{
    return m_ticker->text();
}

bool TextCommandPanelView::isActivityDotActive() const
{
    return m_ticker->isActive();
}

void TextCommandPanelView::layOutRow()
{
    const int fieldX = kTextPanelHorizontalPadding + kTextPanelIconSide + kTextPanelRowSpacing;
    int right = kWidth - kTextPanelHorizontalPadding;
    if (m_stopButton->isVisibleTo(this)) {
        m_stopButton->move(right - kTextPanelButtonSide,
                           kTextPanelTopPadding + (kTextPanelRowHeight - kTextPanelButtonSide) / 2);
        right -= kTextPanelButtonSide + kTextPanelRowSpacing;
    }
    m_field->setGeometry(fieldX, kTextPanelTopPadding, right - fieldX, kTextPanelRowHeight);
}

void TextCommandPanelView::refresh()
{
    if (!m_companionManager) {
        return;
    }
    const bool running = m_companionManager->isTextCommandRunning();
    m_field->setEnabled(!running);
    m_stopButton->setVisible(running);
    layOutRow();
    m_ticker->present(m_companionManager->textCommandActivityText().value_or(QString()), running);

    // The focus follows the task: it leaves when one starts and returns when
    // it ends.
    if (running != m_seenRunning) {
        m_seenRunning = running;
        setInputFocused(!running);
    }
    // A request clears the focus first, so that it takes effect even when
    // the field believed it had it.
    const QUuid request = m_companionManager->textCommandFocusRequest();
    if (request != m_seenFocusRequest) {
        m_seenFocusRequest = request;
        setInputFocused(false);
        focusOnNextTurn(true);
    }
}

void TextCommandPanelView::setInputFocused(bool focused)
{
    m_isInputFocused = focused;
    if (focused) {
        m_field->setFocus(Qt::OtherFocusReason);
    } else {
        m_field->clearFocus();
    }
}

void TextCommandPanelView::focusOnNextTurn(bool onlyWhenIdle)
{
    // Whether a task runs is read when the turn comes, not now.
    QMetaObject::invokeMethod(
        this,
        [this, onlyWhenIdle] {
            if (onlyWhenIdle && (!m_companionManager || m_companionManager->isTextCommandRunning())) {
                return;
            }
            setInputFocused(true);
        },
        Qt::QueuedConnection);
}

void TextCommandPanelView::appear()
{
    m_field->clear();
    focusOnNextTurn(false);
}

void TextCommandPanelView::submit()
{
    const QString trimmed = m_field->text().trimmed();
    if (trimmed.isEmpty() || !m_companionManager) {
        return;
    }
    // Emptied first: the coordinator's writes during the call find the
    // field already clear.
    m_field->clear();
    const QPointer<QLineEdit> field(m_field);
    if (!m_companionManager->submitTextCommand(trimmed) && field) {
        // Refused (setup unfinished, keys missing): the user's text is not lost.
        field->setText(trimmed);
    }
}

void TextCommandPanelView::fieldExitCommand()
{
    m_field->clear();
    exitCommand();
}

void TextCommandPanelView::exitCommand()
{
    if (m_dismiss) {
        m_dismiss();
    }
}

bool TextCommandPanelView::eventFilter(QObject* watched, QEvent* event)
{
    // Escape in the field is its exit command (the panel's window takes
    // the key before it gets here).
    if (watched == m_field && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        fieldExitCommand();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace diruzu
