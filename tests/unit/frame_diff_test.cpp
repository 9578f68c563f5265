// FrameDiff on a plain pixel grid (no Qt, no GDI): an incremental surface
// against one that draws every call, which rectangles are reported, what is
// redrawn, and the bounds and merging it relies on.
#include "platform/frame_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

namespace station {
namespace {

// A surface whose every call fills its bounds: fills, copies of a picture of
// stripes, and any other call as a fill of its bounds in its pen colour.
class Grid final : public DrawTarget {
public:
    // The surface starts black, stored row by row: the pixel at (x, y) has index y * kImage1Width
    // + x. Both grids of a Pair start alike, so a later difference comes from the drawing.
    Grid() : pixels(static_cast<std::size_t>(kImage1Width) * kImage1Height, clBlack.rgb) {}

    // Paints each pixel of the operation's bounds that the clip lets through. The pixel writes
    // have no range check of their own: they rely on Bounds staying on the surface, which the
    // FrameBounds test pins down.
    void Draw(const CanvasOp& op) override {
        // Counted before clipping, so a call whose pixels are all clipped away still counts as a
        // draw. The tests that expect an unchanged count thus prove that Draw was not called at
        // all.
        ++draws;
        const Rect b = Bounds(op);
        for (int y = b.top; y < b.bottom; ++y) {
            for (int x = b.left; x < b.right; ++x) {
                if (!InClip(x, y)) continue;
                std::uint32_t c = op.kind == CanvasOp::Fill ? op.brush.rgb : op.pen.rgb;
                // Each copied pixel depends on its column in the picture, so a copy from a wrong
                // source column shows up. With from.x = 100 and rect.left = 35, the pixel at x =
                // 100 becomes 35 * 7 + y.
                if (op.kind == CanvasOp::Copy) c = static_cast<std::uint32_t>((x - op.from.x + op.rect.left) * 7 + y);
                pixels[static_cast<std::size_t>(y) * kImage1Width + x] = c;
            }
        }
    }
    void BeginClip(const std::vector<Rect>& rects) override { clip = rects; }
    // An empty list means no clipping, so after this the whole surface can be drawn again.
    void EndClip() override { clip.clear(); }
    // Uses the same bounds functions the last tests check, with a picture taken as 40 by 30. Kinds
    // without a case of their own, text among them, get the ellipse's bounds.
    Rect Bounds(const CanvasOp& op) override {
        switch (op.kind) {
        case CanvasOp::Fill:
            return FillBounds(op.rect);
        case CanvasOp::Copy:
            return CopyBounds(op.from, op.rect, 40, 30);
        case CanvasOp::Line:
            return LineBounds(op.from, op.to, op.penWidth);
        default:
            return EllipseBounds(op.rect, op.penWidth);
        }
    }

    bool InClip(int x, int y) const {
        if (clip.empty()) return true;
        return std::any_of(clip.begin(), clip.end(), [&](const Rect& r) {
            // Rectangles are half open: left and top belong to them, right and bottom do not.
            return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        });
    }

    std::vector<std::uint32_t> pixels;
    std::vector<Rect> clip;
    int draws = 0;
};

// The fill that opens most test frames. It covers the surface, so nothing of the previous frame
// shows through and the new frame can be compared with it.
CanvasOp Whole(Color c = clBlack) { return FillOp({0, 0, kImage1Width, kImage1Height}, c); }

// An incremental grid and one drawing every call, fed the same frames.
struct Pair {
    // Declared before diff, which is constructed with a reference to incremental; members are
    // built in the order of declaration.
    Grid incremental, full;
    FrameDiff diff{incremental};

    // Hands each operation to the diff and draws it on the full grid at once. The two grids are
    // comparable again only after Present has called TakeChanged.
    void Frame(const std::vector<CanvasOp>& ops) {
        for (const CanvasOp& op : ops) {
            diff.Add(op);
            full.Draw(op);
        }
    }
    // The rectangles reported; checks both grids alike and every changed
    // pixel inside a reported rectangle.
    std::vector<Rect> Present() {
        // Copied before TakeChanged, because that call may redraw the incremental grid and the old
        // pixels are needed to tell which ones changed.
        const std::vector<std::uint32_t> before = incremental.pixels;
        const std::vector<Rect> changed = diff.TakeChanged();
        EXPECT_LE(changed.size(), FrameDiff::kMaxRects);
        // Differences are counted and checked once after the loops, so a bad frame gives two
        // messages at most instead of one for each pixel.
        int wrong = 0, unreported = 0;
        for (int y = 0; y < kImage1Height; ++y) {
            for (int x = 0; x < kImage1Width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * kImage1Width + x;
                if (incremental.pixels[i] != full.pixels[i]) ++wrong;
                const bool inside = std::any_of(changed.begin(), changed.end(), [&](const Rect& r) {
                    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                });
                // Checked one way only: a changed pixel must be reported, but a reported rectangle
                // may also hold pixels that kept their colour.
                if (incremental.pixels[i] != before[i] && !inside) ++unreported;
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels unlike the full redraw";
        EXPECT_EQ(unreported, 0) << "changed pixels outside the reported rectangles";
        return changed;
    }
};

TEST(FrameDiff, TheSameFrameAgainDrawsAndReportsNothing) {
    Pair p;
    const std::vector<CanvasOp> frame = {Whole(), FillOp({10, 10, 50, 40}, clRed), FillOp({30, 20, 90, 60}, clAqua)};
    p.Frame(frame);
    EXPECT_FALSE(p.Present().empty());
    const int draws = p.incremental.draws;
    for (int i = 0; i < 5; ++i) {
        p.Frame(frame);
        EXPECT_TRUE(p.Present().empty());
    }
    EXPECT_EQ(p.incremental.draws, draws);
    // Six frames were fed, but just the first one had to be drawn.
    EXPECT_EQ(p.diff.framesDrawn, 1u);
}

TEST(FrameDiff, OnlyWhereAnOperationChangedIsRedrawnAndReported) {
    Pair p;
    p.Frame({Whole(), FillOp({10, 10, 50, 40}, clRed), FillOp({300, 200, 340, 230}, clAqua)});
    p.Present();
    // One fill moves; the other stays.
    p.Frame({Whole(), FillOp({12, 10, 52, 40}, clRed), FillOp({300, 200, 340, 230}, clAqua)});
    const std::vector<Rect> changed = p.Present();
    // The two places of the moved fill overlap, so they come back as one rectangle, from the
    // smaller left, 10, to the larger right, 52. The fill at x = 300 must not be in the report.
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], (Rect{10, 10, 52, 40}));  // the old and the new place
}

TEST(FrameDiff, InsertedAndRemovedOperationsLeaveTheOthersMatched) {
    Pair p;
    std::vector<CanvasOp> frame = {Whole()};
    for (int i = 0; i < 20; ++i) frame.push_back(FillOp({i * 30, 5, i * 30 + 10, 15}, clYellow));
    p.Frame(frame);
    p.Present();
    // Index 0 is the whole-surface fill, so the new fill goes in before the one with i = 7. Index
    // 15 of the longer list then holds i = 13, the fill at {390, 5, 400, 15}. A comparison by
    // position alone would take the fills between the two for changed.
    frame.insert(frame.begin() + 8, FillOp({500, 300, 510, 310}, clBlue));
    frame.erase(frame.begin() + 15);  // the fill at x = 420
    p.Frame(frame);
    const std::vector<Rect> changed = p.Present();
    long long area = 0;
    for (const Rect& r : changed) area += static_cast<long long>(r.Width()) * r.Height();
    // Two fills of 10 by 10 pixels each make 200.
    EXPECT_LE(area, 2 * 100) << "only the inserted and the removed fill";
    // A call drawn twice, then once.
    frame.push_back(frame[3]);
    // frame[3] is the fill at x = 60, now present twice in equal form. The second one paints the
    // same pixels again, so these two frames test the matching of equal operations, not the
    // picture.
    p.Frame(frame);
    p.Present();
    frame.pop_back();
    p.Frame(frame);
    p.Present();
}

TEST(FrameDiff, RandomFramesMatchTheFullRedraw) {
    Pair p;
    // A fixed seed, so a failing sequence comes back on the next run with the same standard
    // library.
    std::mt19937 rng(5);
    // Positions run 50 pixels past each side, and sizes from -10 give empty rectangles and swapped
    // corners as well as ordinary ones.
    std::uniform_int_distribution<int> x(-50, kImage1Width + 50), y(-50, kImage1Height + 50), size(-10, 150),
        kind(0, 3), color(0, 5), change(0, 4), pos(0, 1000);
    const Color colors[] = {clBlack, clWhite, clRed, clAqua, clYellow, clBlue};
    const auto randomOp = [&] {
        CanvasOp op;
        // The random index 0 to 3 picks from the table, so the kind with the value 3 does not
        // occur.
        op.kind = static_cast<CanvasOp::Kind>(std::array<int, 4>{0, 1, 2, 4}[static_cast<std::size_t>(kind(rng))]);
        const int l = x(rng), t = y(rng);
        // Braced lists are evaluated from left to right, which keeps the order of the random draws
        // fixed.
        op.rect = {l, t, l + size(rng), t + size(rng)};
        op.from = {l, t};
        op.to = {l + size(rng), t + size(rng)};
        op.pen = colors[color(rng)];
        op.brush = colors[color(rng)];
        op.penWidth = color(rng);
        return op;
    };
    std::vector<CanvasOp> frame;
    for (int i = 0; i < 30; ++i) frame.push_back(randomOp());
    for (int n = 0; n < 60; ++n) {
        // 0 keeps the operations, 1 replaces one, 2 inserts one near the front, 3 removes one of
        // the first five, and 4 leaves out the whole-surface fill. The fill's colour is drawn anew
        // each time, so the background may change under unchanged operations.
        const int c = change(rng);
        if (c == 1) frame[static_cast<std::size_t>(pos(rng)) % frame.size()] = randomOp();
        if (c == 2) frame.insert(frame.begin() + pos(rng) % 10, randomOp());
        // The size check keeps an offset of 0 to 4 inside the list.
        if (c == 3 && frame.size() > 5) frame.erase(frame.begin() + pos(rng) % 5);
        std::vector<CanvasOp> ops = frame;
        if (c != 4) ops.insert(ops.begin(), Whole(colors[color(rng)]));  // sometimes drawn over the last frame
        p.Frame(ops);
        p.Present();
    }
}

TEST(FrameDiff, AFrameOfTooManyOperationsIsDrawnAsItComes) {
    Pair p;
    p.Frame({Whole()});
    p.Present();
    std::vector<CanvasOp> many;
    for (std::size_t i = 0; i < FrameDiff::kMaxOps + 10; ++i) {
        const int at = static_cast<int>(i % 600);
        // Small fills, each in a colour of its own, so no two operations are equal. No
        // whole-surface fill comes first, so the earlier frame stays visible around them. Places
        // repeat after 600 operations, and there the later colour has to win.
        many.push_back(FillOp({at, at % 400, at + 3, at % 400 + 2}, Color{static_cast<std::uint32_t>(i)}));
    }
    p.Frame(many);
    EXPECT_FALSE(p.Present().empty());
    // Back to comparing after the next whole-surface fill.
    p.Frame({Whole(), FillOp({1, 1, 5, 5}, clRed)});
    p.Present();
    // Read after the first frame that is compared again; the equal frame that follows must add no
    // draw.
    const int draws = p.incremental.draws;
    p.Frame({Whole(), FillOp({1, 1, 5, 5}, clRed)});
    EXPECT_TRUE(p.Present().empty());
    EXPECT_EQ(p.incremental.draws, draws);
}

TEST(FrameBounds, StayOnTheSurfaceAndHoldWhatTheCallCanTouch) {
    const Rect surface{0, 0, kImage1Width, kImage1Height};
    struct Case {
        const char* what;
        Rect got, want;
    };
    // The expected bounds may be wider than the shape but not narrower. Lines grow by the pen
    // width plus 1 on each side, and by 1 more at the open end: width 1 turns x from 10 to 20 into
    // 8 to 23, width 4 into 5 to 26. A copy is cut to the picture first: source {35, -5, 45, 5}
    // leaves {35, 0, 40, 5}, which lands at {100, 55, 105, 60}. The huge numbers must end at the
    // surface's edges instead of wrapping round.
    const Case cases[] = {
        {"fill", FillBounds({10, 20, 30, 40}), {10, 20, 30, 40}},
        {"fill with corners swapped", FillBounds({30, 40, 10, 20}), {9, 19, 31, 41}},
        {"fill beyond the surface", FillBounds({-5, -5, 700, 500}), surface},
        {"fill far away", FillBounds({INT_MIN, INT_MIN, INT_MIN + 1, INT_MIN + 1}), {}},
        {"fill of huge numbers", FillBounds({INT_MIN, INT_MIN, INT_MAX, INT_MAX}), surface},
        {"thin line", LineBounds({10, 10}, {20, 10}, 1), {8, 8, 23, 13}},
        {"wide line", LineBounds({10, 10}, {20, 10}, 4), {5, 5, 26, 16}},
        {"line of huge numbers", LineBounds({INT_MIN, 0}, {INT_MAX, 0}, INT_MAX), surface},
        {"ellipse", EllipseBounds({10, 10, 20, 20}, 1), {8, 8, 22, 22}},
        {"copy", CopyBounds({100, 50}, {0, 0, 10, 10}, 40, 30), {100, 50, 110, 60}},
        {"copy reaching past the picture", CopyBounds({100, 50}, {35, -5, 45, 5}, 40, 30), {100, 55, 105, 60}},
        {"copy of nothing", CopyBounds({100, 50}, {10, 10, 10, 20}, 40, 30), {}},
        {"copy outside the picture", CopyBounds({100, 50}, {50, 50, 60, 60}, 40, 30), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_TRUE(CoversSurface(Whole()));
    EXPECT_TRUE(CoversSurface(FillOp({-1, -1, 1000, 1000}, clRed)));
    // Column 0 stays uncovered, and one column is enough to refuse.
    EXPECT_FALSE(CoversSurface(FillOp({1, 0, kImage1Width, kImage1Height}, clRed)));
    CanvasOp text = Whole();
    // The same rectangle as a text does not count as covering: the kind decides as well as the
    // size.
    text.kind = CanvasOp::Text;
    EXPECT_FALSE(CoversSurface(text));
}

TEST(MergeRects, KeepsFewRectanglesThatHoldEveryOne) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> at(0, 600), size(0, 40);
    for (int round = 0; round < 50; ++round) {
        std::vector<Rect> rects;
        // Rounds 0 and 40 pass an empty list, the others up to 39 rectangles, so the limit of 8 is
        // met both with and without forced merging. A size of 0 gives empty rectangles.
        for (int i = round % 40; i > 0; --i) {
            const int l = at(rng), t = at(rng) % 400;
            rects.push_back({l, t, l + size(rng), t + size(rng)});
        }
        const std::vector<Rect> merged = MergeRects(rects, 8);
        EXPECT_LE(merged.size(), 8u);
        for (const Rect& r : rects) {
            // Empty rectangles are dropped by the merge, so no merged one has to hold them.
            if (IsEmpty(r)) continue;
            const bool held = std::any_of(merged.begin(), merged.end(), [&](const Rect& m) {
                // An intersection equal to r means that m holds r entirely. Being covered by
                // several merged rectangles together would not be enough.
                return Intersection(m, r) == r;
            });
            EXPECT_TRUE(held) << "a rectangle not held";
        }
        for (const Rect& m : merged) EXPECT_FALSE(IsEmpty(m));
    }
    // Overlapping or touching ones become one; far apart ones stay apart.
    EXPECT_EQ(MergeRects({{0, 0, 10, 10}, {5, 5, 15, 15}}, 8), (std::vector<Rect>{{0, 0, 15, 15}}));
    // The right edge 10 is not part of the first one, so the two share no pixel, yet they join
    // without adding any.
    EXPECT_EQ(MergeRects({{0, 0, 10, 10}, {10, 0, 20, 10}}, 8), (std::vector<Rect>{{0, 0, 20, 10}}));
    EXPECT_EQ(MergeRects({{0, 0, 10, 10}, {300, 300, 310, 310}}, 8).size(), 2u);
    // A limit of 1 forces the two together, although the result is mostly area that neither of
    // them had.
    EXPECT_EQ(MergeRects({{0, 0, 10, 10}, {300, 300, 310, 310}}, 1), (std::vector<Rect>{{0, 0, 310, 310}}));
    // One has no width, the other has its corners swapped; both count as empty.
    EXPECT_TRUE(MergeRects({{5, 5, 5, 9}, {3, 3, 1, 1}}, 8).empty());
}

}  // namespace
}  // namespace station
