// The threshold bar: a caption and a 0..max slider whose thumb carries a small position label.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QWidget>

class CThreshSliderCtrl : public QSlider {
    Q_OBJECT
public:
    // maximum is clamped to 0..100; a position outside 0..100 becomes maximum / 2.
    CThreshSliderCtrl(int maximum, int position, QWidget* parent = nullptr);

    // Puts the position in the label and moves the label under the thumb; runs whenever the
    // value changes.
    void UpdatePositionLabel();
    // The thumb in slider coordinates, as the style draws it.
    QRect thumbRect() const;
    QLabel* label() const { return m_label; }

    const int m_nMax;
    const int m_nPos;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont m_font;
    QPointer<QLabel> m_label;
};

class CThreshDialogBar : public QWidget {
    Q_OBJECT
public:
    CThreshDialogBar(int maximum, int position, QWidget* parent = nullptr);

    int position() const { return m_slider->value(); }
    CThreshSliderCtrl* slider() const { return m_slider; }
    QLabel* caption() const { return m_caption; }

    // Size of the bar's face (308 x 19 dialog units) and the slider's place in it.
    static QSize faceSize();
    static QRect sliderRect() { return QRect(QPoint(116, 0), QPoint(449, 29)); }

    QSize sizeHint() const override { return faceSize(); }

private:
    QLabel* m_caption;
    CThreshSliderCtrl* m_slider;
};
