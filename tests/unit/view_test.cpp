// The free-mode picture and the test board as exact lists of drawing steps.
#include "platform/sim/recording_canvas.h"
#include "station_fixture.h"
#include "view/geometry.h"

namespace station::testing {
namespace {

// The frames' calls, with the colours and pens the views always use.
CanvasOp Fill(Rect r, Color c) { return FillOp(r, c); }
CanvasOp Text(Point p, const std::string& text, int size, Color font) { return TextOp(p, text, size, font, clBlack); }
CanvasOp Copy(Point dest, Picture picture, Rect from) { return CopyOp(dest, picture, from); }
CanvasOp Line(Point a, Point b) { return LineOp(a, b, clFuchsia, 4); }
// The qualified name reaches the builder with four arguments, past this helper of the same name,
// and adds the black pen of width 1.
CanvasOp EllipseOp(Rect r, Color brush) { return station::EllipseOp(r, clBlack, 1, brush); }
// The horizontal arm comes before the vertical one. Frames are compared as exact lists, so this
// order matters.
std::vector<CanvasOp> Cross(Point c) {
    return {Line({c.x - 5, c.y}, {c.x + 5, c.y}), Line({c.x, c.y - 5}, {c.x, c.y + 5})};
}

// Every frame starts with this fill of the whole surface, and LastFrame finds the start of a frame
// by it.
const CanvasOp kBlackSurface = Fill({0, 0, 617, 409}, clBlack);
// The picture's corner is at 150, 100. A highlight therefore copies from its own place minus that
// corner, so that it covers the same part of the picture.
const CanvasOp kPicture = Copy({150, 100}, Picture::Controller, {0, 0, 506, 265});

class ViewTest : public StationTest {
protected:
    // The canvas is attached before the program runs, so the start-up frame is recorded too.
    ViewTest() { world.canvas.targets.push_back(&canvas); }

    // The operations of the last frame drawn (from its black fill on).
    std::vector<CanvasOp> LastFrame() const {
        // The search goes backwards. The test i-- > 0 compares before it lowers i, so the unsigned
        // index reaches 0 without wrapping and an empty list skips the loop.
        for (std::size_t i = canvas.ops.size(); i-- > 0;) {
            if (canvas.ops[i] == kBlackSurface) return {canvas.ops.begin() + static_cast<std::ptrdiff_t>(i), canvas.ops.end()};
        }
        // No frame has been drawn yet.
        return {};
    }
    bool Contains(const std::vector<CanvasOp>& frame, const CanvasOp& op) const {
        return std::find(frame.begin(), frame.end(), op) != frame.end();
    }
    // An operation that is not in the frame gives the frame's size, which would compare as later
    // than everything, so callers check with Contains first.
    std::size_t IndexOf(const std::vector<CanvasOp>& frame, const CanvasOp& op) const {
        return static_cast<std::size_t>(std::find(frame.begin(), frame.end(), op) - frame.begin());
    }
    void StartFree() {
        At(10, [&] { world.ClickRadio(0); });
        At(20, [&] { world.ClickButton1(); });
    }

    RecordingCanvas canvas;
};

TEST_F(ViewTest, StartUpPaintsThePictureOnBlack) {
    // Nothing is clicked before the end at 10, so the start-up frame must be the only one.
    RunUntil(10);
    EXPECT_EQ(canvas.ops, (std::vector<CanvasOp>{kBlackSurface, kPicture}));
}

TEST_F(ViewTest, FreeViewWithoutControllersShowsSerialAndEmptyBars) {
    StartFree();
    RunUntil(100);
    EXPECT_EQ(LastFrame(), (std::vector<CanvasOp>{kBlackSurface, kPicture, Text({500, 30}, "SN: ", 12, clYellow),
                                                  Fill(kLeftTriggerBar, clWhite), Fill(kRightTriggerBar, clWhite)}));
}

TEST_F(ViewTest, FreeViewOfOneControllerInItsExactOrder) {
    world.Plug(0, "X3F2A9C");
    StartFree();
    // One trigger is at its smallest reading above rest and the other at its largest, and the
    // right stick is in its top right corner.
    At(50, [&] { SetPad(0, kXInputA | kXInputDpadUp, 1, 255, 0, 0, 32767, 32767); });
    RunUntil(100);
    // A bar ends at row 355 and is filled one row for each step of the trigger: 355 - 1 = 354 on
    // the left and 355 - 255 = 100 on the right. A's highlight at 379, 168 comes from 379 - 150 =
    // 229 and 168 - 100 = 68.
    std::vector<CanvasOp> expected = {kBlackSurface,
                                      kPicture,
                                      Text({500, 30}, "SN: 3F2A9C", 12, clYellow),
                                      Fill(kLeftTriggerBar, clWhite),
                                      Fill(kRightTriggerBar, clWhite),
                                      Fill({65, 354, 85, 355}, clAqua),
                                      Text({65, 50}, "1", 12, clYellow),
                                      Fill({500, 100, 520, 355}, clAqua),
                                      Text({500, 50}, "255", 12, clYellow),
                                      Copy({247, 187}, Picture::Highlight, {97, 87, 113, 101}),
                                      Copy({379, 168}, Picture::Highlight, {229, 68, 252, 91})};
    // The left stick is at rest and its cross stays at the centre. The cross and the two texts of
    // the left stick come before those of the right.
    for (const CanvasOp& op : Cross({213, 157})) expected.push_back(op);
    expected.push_back(Text({200, 25}, "LX :0", 12, clYellow));
    expected.push_back(Text({200, 55}, "LY :0", 12, clYellow));
    for (const CanvasOp& op : Cross({368, 189})) expected.push_back(op);
    expected.push_back(Text({350, 25}, "RX :32767", 12, clYellow));
    expected.push_back(Text({350, 55}, "RY :32767", 12, clYellow));
    EXPECT_EQ(LastFrame(), expected);
}

TEST(StickCross, FollowsTheIntegerFormula) {
    struct Case {
        int x, y;
        Point left, right;
    };
    // Screen rows grow downwards, so a positive y lifts the cross: 157 becomes 133 on the left at
    // full travel. A reading of -1 moves the left cross one pixel in x, 213 to 212, and leaves the
    // other three coordinates as at 0, so a change in rounding would show here.
    const Case cases[] = {{-32768, -32768, {190, 181}, {321, 235}},
                          {0, 0, {213, 157}, {344, 212}},
                          {-1, -1, {212, 157}, {344, 212}},
                          {32767, 32767, {236, 133}, {368, 189}}};
    for (const Case& c : cases) {
        EXPECT_EQ(LeftStickCross(c.x, c.y), c.left) << c.x << "," << c.y;
        EXPECT_EQ(RightStickCross(c.x, c.y), c.right) << c.x << "," << c.y;
    }
}

TEST_F(ViewTest, TwoControllersLightTheUnionOfTheirButtonsAndShowTheHeadset) {
    world.Plug(0, "X3F2A9C");
    world.Plug(2, "XBBBBBB", /*headset=*/true);
    StartFree();
    // The two slots press different buttons, and slot 1 between them stays empty, so both
    // highlights appear only if the frame goes on past the gap.
    At(50, [&] {
        SetPad(0, kXInputLeftShoulder);
        SetPad(2, kXInputY, 0, 0, 20000, 0);
    });
    RunUntil(200);
    const auto frame = LastFrame();
    const CanvasOp lb = Copy({190, 101}, Picture::Highlight, {40, 1, 114, 18});
    const CanvasOp y = Copy({377, 124}, Picture::Highlight, {227, 24, 253, 47});
    const CanvasOp headset = Copy({269, 259}, Picture::Headset, {0, 0, 78, 58});
    EXPECT_TRUE(Contains(frame, lb));
    EXPECT_TRUE(Contains(frame, y));
    // This has to stop the test on failure, because the next check needs a real position for the
    // icon.
    ASSERT_TRUE(Contains(frame, headset));
    EXPECT_LT(IndexOf(frame, headset), IndexOf(frame, y));  // icon before the slot's highlights
    // The last connected slot's stick texts are drawn last.
    EXPECT_EQ(frame.back(), Text({350, 55}, "RY :0", 12, clYellow));
    EXPECT_TRUE(Contains(frame, Text({200, 25}, "LX :20000", 12, clYellow)));
}

class BoardTest : public ViewTest {
protected:
    void StartTest() {
        At(10, [&] { world.ClickRadio(1); });
        At(20, [&] { world.ClickButton1(); });
    }
    // Builds the board before anything is done: the serial, the round targets in the order of
    // kTestItems, the two shoulder bars and then the two trigger bars, all in white.
    static std::vector<CanvasOp> OpenBoard(const std::string& serialLine, Color serialColor) {
        std::vector<CanvasOp> ops = {kBlackSurface, kPicture, Text({400, 30}, serialLine, 14, serialColor)};
        for (const TestItem& t : kTestItems) {
            // Targets of another shape are left out of the loop, because the board draws them
            // after all the ellipses.
            if (t.shape == TargetShape::Ellipse) ops.push_back(EllipseOp(t.target, clWhite));
        }
        ops.push_back(Fill({190, 101, 264, 118}, clWhite));
        ops.push_back(Fill({341, 101, 415, 118}, clWhite));
        ops.push_back(Fill(kLeftTriggerBar, clWhite));
        ops.push_back(Fill(kRightTriggerBar, clWhite));
        return ops;
    }
};

TEST_F(BoardTest, AtTheStartOfATestEveryTargetIsOpen) {
    StartTest();
    RunUntil(100);
    // Without a controller the serial stays empty.
    EXPECT_EQ(LastFrame(), OpenBoard("SN: ", clYellow));
}

TEST_F(BoardTest, DoneTargetsAndSweepBarsAreDrawnAgainInAqua) {
    world.Plug(0, "X3F2A9C");
    StartTest();
    // The state is set directly, which spares the test the presses and the right stage. The run
    // goes on for 10 ms so that a frame with these values is drawn.
    At(1100, [&] {
        form.st.checklist[8] = true;   // LB
        form.st.checklist[10] = true;  // A
        form.st.checklist[30] = true;
        form.st.leftSweep = {1, 1, 1, 0, 0, 0, 0, 0};
        form.st.checklist[31] = true;
        form.st.rightSweep = {1, 1, 1, 1, 1, 1, 1, 1};
    });
    RunUntil(1110);
    auto expected = OpenBoard("SN: 3F2A9C", clYellow);
    // Done targets are drawn over the open board and not in place of the white ones, so they are
    // added at the end.
    expected.push_back(Fill({190, 101, 264, 118}, clAqua));
    expected.push_back(EllipseOp({379, 168, 402, 191}, clAqua));
    // Each recorded level fills 32 rows up from 355: three levels give 355 - 96 = 259 and all
    // eight give 355 - 256 = 99.
    expected.push_back(Fill({65, 259, 85, 355}, clAqua));
    expected.push_back(Fill({500, 99, 520, 355}, clAqua));
    for (const CanvasOp& op : Cross({213, 157})) expected.push_back(op);
    for (const CanvasOp& op : Cross({344, 212})) expected.push_back(op);
    auto frame = LastFrame();
    // Stick items (at rest on the default windows) may have turned aqua too: compare the rest.
    std::erase_if(frame, [](const CanvasOp& op) {
        return op.kind == CanvasOp::Ellipse && op.brush == clAqua && op.rect.top > 130 && op.rect.bottom < 240 &&
               op.rect.Width() <= 10;
    });
    EXPECT_EQ(frame, expected);
}

TEST_F(BoardTest, ARepeatSerialIsRedWithOverLoad) {
    world.Plug(0, "X3F2A9C");
    // The line's first six characters are the serial of the plugged unit, which makes it a repeat.
    dir.Write("Tarvotestreport.csv", "header\r\n3F2A9C,1,03070905,\r\n");
    StartTest();
    RunUntil(100);
    // Element 2 is the serial text, after the black fill and the picture.
    EXPECT_EQ(LastFrame().at(2), Text({400, 30}, "SN: 3F2A9C---OverLoad", 14, clRed));
}

}  // namespace
}  // namespace station::testing
