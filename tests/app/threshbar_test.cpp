/*
 * Exercises a slider whose number label hangs under its thumb, and the bar that holds this slider
 * beside a caption. Plain sliders are enough to check how constructor arguments are limited and
 * how far apart the ticks stand. The label tests measure against the slider's current thumb
 * rectangle, so they need a size first: one fixture shows a whole bar before its tests, while the
 * three-digit test sizes a lone slider by hand.
 */
#include "AppTestSupport.h"
#include "app/ThreshBar.h"

#include <QTest>

namespace {

struct Construction {
    int maximum, position, wantMax, wantPos;
};

class ThreshBarTest : public GuiTest {};

// The maximum is clamped to 0 to 100 first: 150 gives 100 and -5 gives 0. A position below 0 or
// above 100 is then replaced by half the clamped maximum, so {30, 101} gives 15 and {101, 200}
// gives 50.
TEST_F(ThreshBarTest, ConstructionClampsTheMaximumAndResetsAStrayPosition) {
    // The position test uses 100, not the maximum; the control keeps the value in range.
    const Construction cases[] = {
        {30, 9, 30, 9},    {150, 9, 100, 9}, {-5, 3, 0, 3},       {30, -1, 30, 15},
        {30, 101, 30, 15}, {30, 50, 30, 50}, {101, 200, 100, 50},
    };
    for (const Construction& c : cases) {
        CThreshSliderCtrl s(c.maximum, c.position);
        EXPECT_EQ(s.m_nMax, c.wantMax) << c.maximum << "," << c.position;
        EXPECT_EQ(s.m_nPos, c.wantPos) << c.maximum << "," << c.position;
        EXPECT_EQ(s.maximum(), c.wantMax);
        // The stored position may lie above the maximum, and only the control's own value is
        // limited: {30, 50} stores 50 but reports 30.
        EXPECT_EQ(s.value(), std::min(c.wantPos, c.wantMax));
    }
}

TEST_F(ThreshBarTest, TickFrequencyIsFivePercentOfTheMaximum) {
    // Five percent of 30 is 1.5 and of 10 is 0.5; the expected 2 and 1 show that halves go up.
    EXPECT_EQ(CThreshSliderCtrl(30, 9).tickInterval(), 2);
    EXPECT_EQ(CThreshSliderCtrl(100, 9).tickInterval(), 5);
    EXPECT_EQ(CThreshSliderCtrl(10, 9).tickInterval(), 1);
}

class ShownBar : public ThreshBarTest {
protected:
    void SetUp() override {
        ThreshBarTest::SetUp();
        bar = std::make_unique<CThreshDialogBar>(30, 9);
        bar->show();
        // A fatal failure here makes GoogleTest skip the test body, so no geometry is measured on
        // an unexposed window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    }
    // The label's place for the slider's position, from the thumb's rectangle.
    void expectLabelAtThumb(const QString& text, int dx, int width) {
        CThreshSliderCtrl* s = bar->slider();
        const QRect thumb = s->thumbRect();
        const QRect g = s->label()->geometry();
        EXPECT_EQ(s->label()->text(), text);
        EXPECT_EQ(g.x(), thumb.left() + dx);
        EXPECT_EQ(g.width(), width);
        // The label overlaps the lower edge of the thumb by two pixels.
        EXPECT_EQ(g.y(), thumb.top() + thumb.height() - 2);
        EXPECT_EQ(g.height(), 14);
    }
    std::unique_ptr<CThreshDialogBar> bar;
};

TEST_F(ShownBar, StartsAtNineOfThirtyWithTheLabelBesideTheThumbsLeftEdge) {
    CThreshSliderCtrl* s = bar->slider();
    EXPECT_EQ(s->minimum(), 0);
    EXPECT_EQ(s->maximum(), 30);
    EXPECT_EQ(s->value(), 9);
    EXPECT_EQ(bar->caption()->text(), QStringLiteral("Current Threshold (&%):"));
    EXPECT_EQ(s->geometry(), QRect(116, 0, 334, 30));
    EXPECT_EQ(s->toolTip(), QStringLiteral("Threshold"));
    EXPECT_EQ(s->statusTip(), QStringLiteral("Sets the detection threshold"));
    // The width is eight pixels a digit less one: 7, 15 and 23 for one, two and three digits.
    expectLabelAtThumb(QStringLiteral("9"), 1, 7);
}

TEST_F(ShownBar, LabelFollowsTheThumbWhateverMovesIt) {
    CThreshSliderCtrl* s = bar->slider();
    s->setFocus();
    // Arrow keys and Page Up move the thumb without any mouse release.
    QTest::keyClick(s, Qt::Key_Right);
    EXPECT_EQ(s->value(), 10);
    expectLabelAtThumb(QStringLiteral("10"), -2, 15);
    QTest::keyClick(s, Qt::Key_Right);
    EXPECT_EQ(s->value(), 11);
    expectLabelAtThumb(QStringLiteral("11"), -2, 15);
    QTest::keyClick(s, Qt::Key_Left);
    QTest::keyClick(s, Qt::Key_Left);
    QTest::keyClick(s, Qt::Key_Left);
    // Three steps back from 11 return to one digit, so the label must shrink again as well as
    // grow.
    EXPECT_EQ(s->value(), 8);
    expectLabelAtThumb(QStringLiteral("8"), 1, 7);
    // A page is two steps here, from 8 to 10.
    QTest::keyClick(s, Qt::Key_PageUp);
    EXPECT_EQ(s->value(), 10);
    expectLabelAtThumb(QStringLiteral("10"), -2, 15);

    // A click on the thumb keeps it there.
    QTest::mouseClick(s, Qt::LeftButton, {}, s->thumbRect().center());
    EXPECT_EQ(s->value(), 10);
    expectLabelAtThumb(QStringLiteral("10"), -2, 15);

    // Dragging to the end.
    const QPoint from = s->thumbRect().center();
    QTest::mousePress(s, Qt::LeftButton, {}, from);
    // Built by hand because QTest::mouseMove has no parameter to say that the left button is held.
    QMouseEvent move(QEvent::MouseMove, QPointF(s->width() - 1, from.y()),
                     s->mapToGlobal(QPointF(s->width() - 1, from.y())), Qt::LeftButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(s, &move);
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(s->width() - 1, from.y()));
    EXPECT_EQ(s->value(), 30);
    expectLabelAtThumb(QStringLiteral("30"), -2, 15);
}

TEST_F(ThreshBarTest, ThreeDigitsGetTheWideLabel) {
    // This slider is never shown, so it gets the size it has in the bar and the label is placed by
    // an explicit call.
    CThreshSliderCtrl s(100, 100);
    s.resize(334, 30);
    s.UpdatePositionLabel();
    EXPECT_EQ(s.label()->text(), QStringLiteral("100"));
    EXPECT_EQ(s.label()->geometry().x(), s.thumbRect().left() - 8);
    EXPECT_EQ(s.label()->geometry().width(), 23);
}

TEST_F(ShownBar, DisablingTheBarDisablesCaptionSliderAndLabel) {
    bar->setEnabled(false);
    EXPECT_FALSE(bar->caption()->isEnabled());
    EXPECT_FALSE(bar->slider()->isEnabled());
    EXPECT_FALSE(bar->slider()->label()->isEnabled());
    // Qt enables children again with their parent unless they were disabled on their own, so this
    // half also shows that none was.
    bar->setEnabled(true);
    EXPECT_TRUE(bar->caption()->isEnabled());
    EXPECT_TRUE(bar->slider()->isEnabled());
    EXPECT_TRUE(bar->slider()->label()->isEnabled());
}

} // namespace
