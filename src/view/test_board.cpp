// Test Mode: the board of what has been done so far, then the judging pass.
#include "app/form.h"
#include "view/drawing.h"
#include "view/geometry.h"

namespace station {

namespace {

// Highest recorded sweep level, or 0 when none is.
int HighestLevel(const std::array<std::int32_t, kSweepLevels>& sweep) {
    int k = 0;
    for (int i = 0; i < kSweepLevels; ++i) {
        if (sweep[static_cast<std::size_t>(i)]) k = i;
    }
    return k;
}

void DrawTarget(Canvas& canvas, const BoardTarget& t, Color fill) {
    if (t.shape == TargetShape::Ellipse) {
        canvas.Ellipse(t.rect, clBlack, 1, fill);
    } else {
        canvas.FillRect(t.rect, fill);
    }
}

}  // namespace

void TForm1::DrawTestBoard() {
    Canvas& canvas = m_platform.canvas;
    PollControllers();
    PaintBaseFrame();
    if (st.repeatSerial) {
        canvas.TextOut({400, 30}, "SN: " + st.serial + "---OverLoad", 14, clRed, clBlack);
    } else {
        canvas.TextOut({400, 30}, "SN: " + st.serial, 14, clYellow, clBlack);
    }
    // Open targets: the ellipses in index order, then the bumpers, then the bars.
    for (const BoardTarget& t : kBoardTargets) {
        if (t.shape == TargetShape::Ellipse) DrawTarget(canvas, t, clWhite);
    }
    for (const BoardTarget& t : kBoardTargets) {
        if (t.shape == TargetShape::Rectangle) DrawTarget(canvas, t, clWhite);
    }
    canvas.FillRect(kLeftTriggerBar, clWhite);
    canvas.FillRect(kRightTriggerBar, clWhite);
    // Done targets, again in index order.
    for (std::size_t i = 0; i < kBoardTargets.size(); ++i) {
        if (st.checklist[i]) DrawTarget(canvas, kBoardTargets[i], clAqua);
    }
    if (st.checklist[30]) {
        const int k = HighestLevel(st.leftSweep);
        canvas.FillRect({kLeftTriggerBar.left, 355 - 32 * (k + 1), kLeftTriggerBar.right, 355}, clAqua);
    }
    if (st.checklist[31]) {
        const int k = HighestLevel(st.rightSweep);
        canvas.FillRect({kRightTriggerBar.left, 355 - 32 * (k + 1), kRightTriggerBar.right, 355}, clAqua);
    }
    for (int i = 0; i < kSlotCount; ++i) {
        if (controllerSlots[static_cast<std::size_t>(i)].connected) JudgeSlot(i);
    }
}

}  // namespace station
