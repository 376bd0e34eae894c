#include "app/ThreshBar.h"

#include "app/Commands.h"
#include "app/DialogUnits.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QStyleOptionSlider>
#include <algorithm>

namespace {
int clampMax(int maximum) {
    return std::clamp(maximum, 0, 100);
}
int checkPos(int position, int maximum) {
    return (position < 0 || position > 100) ? clampMax(maximum) / 2 : position;
}
} // namespace

CThreshSliderCtrl::CThreshSliderCtrl(int maximum, int position, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), m_nMax(clampMax(maximum)),
      m_nPos(checkPos(position, maximum)) {
    setObjectName(QStringLiteral("thresholdSlider"));
    setTickPosition(QSlider::TicksBelow);
    setFocusPolicy(Qt::StrongFocus);

    // The label is a child of the slider, so it is enabled and shown with it.
    const QRect thumb = thumbRect();
    m_label = new QLabel(QStringLiteral("0"), this);
    m_label->setObjectName(QStringLiteral("positionLabel"));
    m_label->setGeometry(thumb.left(), thumb.top() + thumb.height(), 5, 14);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_font = QFont(QStringLiteral("ArialNarrow"));
    m_font.setPointSizeF(7.0);
    m_label->setFont(m_font);

    setRange(0, m_nMax);
    setValue(m_nPos);
    setTickInterval(static_cast<int>(m_nMax * 0.05 + 0.5));
    setPageStep(std::max(1, tickInterval()));
    UpdatePositionLabel();
    // Keys, the wheel and clicks beside the thumb move it without a mouse release.
    connect(this, &QSlider::valueChanged, this, &CThreshSliderCtrl::UpdatePositionLabel);
}

QRect CThreshSliderCtrl::thumbRect() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
}

void CThreshSliderCtrl::UpdatePositionLabel() {
    if (!m_label)
        return;
    const int pos = value();
    m_label->setText(QString::number(pos));
    const QRect thumb = thumbRect();
    const int bottom = thumb.top() + thumb.height(); // one past the last row
    int x = thumb.left() - 2, width = 15;
    if (pos < 10) {
        x = thumb.left() + 1;
        width = 7;
    } else if (pos == 100) {
        x = thumb.left() - 8;
        width = 23;
    }
    m_label->setGeometry(x, bottom - 2, width, 14);
    m_label->update();
}

void CThreshSliderCtrl::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    UpdatePositionLabel();
}

void CThreshSliderCtrl::resizeEvent(QResizeEvent* event) {
    QSlider::resizeEvent(event);
    // The thumb's pixel place depends on the width; keep the label under it.
    UpdatePositionLabel();
}

QSize CThreshDialogBar::faceSize() {
    return dluToPixels(QSize(308, 19));
}

CThreshDialogBar::CThreshDialogBar(int maximum, int position, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("thresholdBar"));
    setFixedSize(faceSize());
    m_caption = new QLabel(QStringLiteral("Current Threshold (&%):"), this);
    m_caption->setObjectName(QStringLiteral("thresholdCaption"));
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setGeometry(dluToPixels(QRect(5, 3, 70, 12)));
    // The face was laid out for a small 8-point font; a wider desktop font is scaled down so
    // the caption fits in front of the slider.
    QFont f = m_caption->font();
    while (QFontMetrics(f).horizontalAdvance(m_caption->text().remove(QLatin1Char('&'))) >
               m_caption->width() &&
           f.pointSizeF() > 6.0)
        f.setPointSizeF(f.pointSizeF() - 0.5);
    m_caption->setFont(f);

    m_slider = new CThreshSliderCtrl(maximum, position, this);
    m_slider->setGeometry(sliderRect());
    m_caption->setBuddy(m_slider);
    if (const CCommandSpec* spec = findCommand(app_cmd::ID_THRESHOLD_SLIDER)) {
        m_slider->setToolTip(promptTip(*spec));
        m_slider->setStatusTip(promptStatus(*spec));
    }
    m_slider->UpdatePositionLabel();
}
