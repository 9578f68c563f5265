/*
 * Redraws the test board from the station state in two passes, open targets in white and then done
 * ones in aqua over them. The second pass uses an item's index in kTestItems to look up
 * st.checklist, so the two must keep the same order.
 */
#include "view/board.h"

#include "state/checklist_items.h"
#include "view/drawing.h"

namespace station {

namespace {

// Highest recorded sweep level, or 0 when none is.
int HighestLevel(const std::array<std::int32_t, kSweepLevels>& sweep) {
    int k = 0;
    for (int i = 0; i < kSweepLevels; ++i) {
        // Later levels overwrite k, so gaps in the sweep don't matter: levels 0 and 3 recorded
        // give 3.
        if (sweep[static_cast<std::size_t>(i)]) k = i;
    }
    return k;
}

void DrawTarget(Canvas& canvas, const TestItem& item, Color fill) {
    if (item.shape == TargetShape::Ellipse) {
        canvas.Ellipse(item.target, clBlack, 1, fill);
    } else {
        canvas.FillRect(item.target, fill);
    }
}

}  // namespace

void DrawTestBoard(Canvas& canvas, const StationState& st) {
    PaintBaseFrame(canvas);
    if (st.repeatSerial) {
        canvas.TextOut({400, 30}, "SN: " + st.serial + "---OverLoad", 14, clRed, clBlack);
    } else {
        canvas.TextOut({400, 30}, "SN: " + st.serial, 14, clYellow, clBlack);
    }
    // Open targets: the ellipses in item order, then the bumpers, then the bars.
    for (TargetShape shape : {TargetShape::Ellipse, TargetShape::Rectangle, TargetShape::Bar}) {
        for (const TestItem& item : kTestItems) {
            if (item.shape == shape) DrawTarget(canvas, item, clWhite);
        }
    }
    // Done targets, again in item order.
    for (std::size_t i = 0; i < kTestItems.size(); ++i) {
        if (!st.checklist[i]) continue;
        const TestItem& item = kTestItems[i];
        if (item.shape != TargetShape::Bar) {
            DrawTarget(canvas, item, clAqua);
            continue;
        }
        const int k = HighestLevel(item.side == 0 ? st.leftSweep : st.rightSweep);
        const Rect bar = item.target;
        // Level k fills k + 1 steps of 32 pixels up from the bottom: k = 0 gives 32 pixels, k = 2
        // gives 96. The rest keeps the white of the first pass.
        canvas.FillRect({bar.left, bar.bottom - 32 * (k + 1), bar.right, bar.bottom}, clAqua);
    }
}

}  // namespace station
