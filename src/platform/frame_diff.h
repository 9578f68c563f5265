// Draws a frame onto a surface only where it differs from the frame the
// surface already shows.
//
// The station redraws the whole of Image1 every 20 ms tick, and at rest each
// tick draws exactly what is already there. A surface adapter hands every
// Canvas call to a FrameDiff instead of drawing it; when the picture is needed
// (the window is about to show it, a test reads its pixels), Flush() compares
// the operations since the last whole-surface fill with those of the frame
// already drawn and draws only the rectangles where they differ:
//
// - Every operation changes only pixels inside its bounds, and what it does to
//   a pixel depends only on that pixel and the operation. So a pixel that no
//   added or removed operation covers is reached by the same operations, in
//   the same order, in both frames, and keeps its value.
// - The two lists of operations are matched in order (longest common
//   subsequence); the bounds of the unmatched ones, in either list, are the
//   changed rectangles.
// - Those rectangles are redrawn by replaying every operation of the new frame
//   that touches them, clipped to them. A frame always begins with a fill of
//   the whole surface, so the replay gives exactly the pixels a full redraw
//   would.
//
// Identical frames cost one comparison of the lists: nothing is drawn and no
// rectangle is reported, so the window repaints nothing. Standard library
// only; the Qt raster canvas and the GDI canvas both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/canvas.h"
#include "platform/canvas_op.h"

namespace station {

// What a drawing surface does for a FrameDiff.
class DrawTarget {
public:
    virtual ~DrawTarget() = default;
    // Draws one operation, within the clip when one is set.
    virtual void Draw(const CanvasOp& op) = 0;
    // Limits the following Draw calls to the union of `rects` (never empty);
    // EndClip lifts the limit.
    virtual void BeginClip(const std::vector<Rect>& rects) = 0;
    virtual void EndClip() = 0;
    // A rectangle holding every pixel the operation can change (larger is
    // allowed, smaller is a fault); empty when it changes none.
    virtual Rect Bounds(const CanvasOp& op) = 0;
};

// Bounds of the operations whose extent needs no font or picture, generous
// by a pixel or a pen width where rasterisers differ, cut to the surface.
Rect SurfaceBounds(Rect r);
Rect FillBounds(Rect r);
Rect EllipseBounds(Rect r, int penWidth);
Rect LineBounds(Point from, Point to, int penWidth);
// A copy of `from` of a picture of the given size to `dest`.
Rect CopyBounds(Point dest, Rect from, int pictureWidth, int pictureHeight);

bool IsEmpty(Rect r);
bool Intersects(Rect a, Rect b);
Rect Union(Rect a, Rect b);
Rect Intersection(Rect a, Rect b);
// A fill that covers the whole surface: it starts a new frame.
bool CoversSurface(const CanvasOp& op);

class FrameDiff {
public:
    // The target starts as the surface filled with `background`.
    explicit FrameDiff(DrawTarget& target, Color background = clBlack);
    FrameDiff(const FrameDiff&) = delete;
    FrameDiff& operator=(const FrameDiff&) = delete;
    // Moves the frames; the new owner then names its target (Retarget).
    FrameDiff(FrameDiff&&) = default;
    void Retarget(DrawTarget& target) { m_target = &target; }

    // Takes the next operation; nothing is drawn yet.
    void Add(CanvasOp op);
    // Draws onto the target what changed since the last Flush. The changed
    // rectangles are kept for TakeChanged.
    void Flush();
    // Flush, then the rectangles changed since the last call (none when the
    // target already showed this picture), for the window to repaint.
    std::vector<Rect> TakeChanged();

    // At most this many rectangles are reported; more are merged.
    static constexpr std::size_t kMaxRects = 8;
    // A frame of more operations than this (a caller that never fills the
    // whole surface) is drawn as it comes, until the next whole-surface fill.
    static constexpr std::size_t kMaxOps = 4096;

    // Counts, for benchmarks and tests: operations drawn, frames that changed.
    std::uint64_t opsDrawn = 0;
    std::uint64_t framesDrawn = 0;

private:
    struct Entry {
        CanvasOp op;
        std::uint64_t hash = 0;
        Rect bounds;
        bool bounded = false;
    };
    static bool Same(const Entry& a, const Entry& b) { return a.hash == b.hash && a.op == b.op; }
    const Rect& BoundsOf(Entry& e);
    // Draws the difference between shown_ and pending_; appends the changed
    // rectangles to changed_.
    void Update();
    void Match(std::size_t begin, std::size_t oldEnd, std::size_t newEnd, std::vector<char>& oldMatched,
               std::vector<char>& newMatched);

    DrawTarget* m_target;
    std::vector<Entry> m_shown;    // the frame the target holds
    std::vector<Entry> m_pending;  // the frame drawn since
    std::vector<Rect> m_changed;   // changed and not yet taken
    bool m_direct = false;         // drawing as it comes (see kMaxOps)
    std::vector<std::uint16_t> m_table;  // the matching's scratch table
};

// Merges rectangles into at most `maxRects`, joining those that overlap or
// lie close; drops empty ones.
std::vector<Rect> MergeRects(std::vector<Rect> rects, std::size_t maxRects);

}  // namespace station
