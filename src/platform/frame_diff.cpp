/*
 * Keeps two lists of drawing operations, the frame the target holds and the frame being collected,
 * and turns their difference into a few rectangles to redraw. Add hashes and appends an operation.
 * Flush and TakeChanged run Update, which strips the equal ends, has Match pair up the middles and
 * replays the new list inside the merged bounds of what stayed unpaired. A list grown past kMaxOps
 * switches to drawing at once, until a fill of the whole surface gives both lists a common start
 * again.
 */
#include "platform/frame_diff.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

namespace station {

namespace {

// Coordinates far outside the surface are held to this range before any
// arithmetic on them, so that no sum can overflow.
constexpr int kFar = 1 << 20;

int Held(int v) { return std::clamp(v, -kFar, kFar); }

// The rectangle with its corners in order, each coordinate held.
Rect Normalized(Rect r) {
    const int l = Held(r.left), t = Held(r.top), rr = Held(r.right), b = Held(r.bottom);
    return {std::min(l, rr), std::min(t, b), std::max(l, rr), std::max(t, b)};
}

Rect Inflated(Rect r, int by) { return {r.left - by, r.top - by, r.right + by, r.bottom + by}; }

long long Area(Rect r) { return IsEmpty(r) ? 0 : static_cast<long long>(r.Width()) * r.Height(); }

// Two changed rectangles are worth one when their union adds little.
constexpr long long kMergeSlack = 256;

// A quick filter before two operations are compared field by field: one
// multiply per value, whole words at a time (a tick hashes every call it draws).
class Hasher {
public:
    void Add(std::uint64_t v) {
        m_h = (m_h ^ v) * 0x9E3779B97F4A7C15ull;
        m_h ^= m_h >> 29;
    }
    void Add(int v) { Add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(v))); }
    void Add(int a, int b) {
        // The cast through 32 bits keeps a negative b from sign-extending over a: -1 becomes
        // 0xFFFFFFFF and fills the low half alone.
        Add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32 | static_cast<std::uint32_t>(b));
    }
    void Add(Rect r) {
        Add(r.left, r.top);
        Add(r.right, r.bottom);
    }
    void Add(Point p) { Add(p.x, p.y); }
    void Add(Color c) { Add(static_cast<std::uint64_t>(c.rgb)); }
    void AddBytes(const std::string& s) {
        std::size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            Add(word);
        }
        // The last 0 to 7 bytes are padded with zeros; the size added after them tells a text from
        // the same text with zero bytes at its end.
        std::uint64_t tail = 0;
        std::memcpy(&tail, s.data() + i, s.size() - i);
        Add(tail);
        Add(static_cast<std::uint64_t>(s.size()));
    }
    std::uint64_t Value() const { return m_h; }

private:
    std::uint64_t m_h = 0xCBF29CE484222325ull;
};

// Must not take in a field that CanvasOp's equality ignores: Same rejects on unequal hashes first,
// so equal operations would count as changed. Leaving a field out merely costs extra full
// comparisons.
std::uint64_t Hash(const CanvasOp& op) {
    Hasher h;
    h.Add(static_cast<int>(op.kind));
    h.Add(op.rect);
    h.Add(op.from);
    h.Add(op.to);
    h.Add(op.pen);
    h.Add(op.brush);
    h.Add(op.penWidth);
    h.AddBytes(op.text);
    h.Add(op.pointSize);
    h.Add(op.font);
    h.Add(op.background);
    h.Add(static_cast<int>(op.picture));
    return h.Value();
}

bool TouchesAny(Rect r, const std::vector<Rect>& rects) {
    for (const Rect& c : rects) {
        if (Intersects(r, c)) return true;
    }
    return false;
}

}  // namespace

bool IsEmpty(Rect r) { return r.right <= r.left || r.bottom <= r.top; }

bool Intersects(Rect a, Rect b) { return !IsEmpty(Intersection(a, b)); }

Rect Intersection(Rect a, Rect b) {
    const Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    return IsEmpty(r) ? Rect{} : r;
}

Rect Union(Rect a, Rect b) {
    if (IsEmpty(a)) return b;
    if (IsEmpty(b)) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

Rect SurfaceBounds(Rect r) { return Intersection(Normalized(r), {0, 0, kImage1Width, kImage1Height}); }

Rect FillBounds(Rect r) {
    // GDI fills a rectangle with its corners swapped, a pixel off.
    const bool swapped = r.right < r.left || r.bottom < r.top;
    // For example {10,10,5,20} becomes {5,10,10,20} and then {4,9,11,21}, before the cut to the
    // surface.
    return SurfaceBounds(swapped ? Inflated(Normalized(r), 1) : r);
}

Rect EllipseBounds(Rect r, int penWidth) {
    return SurfaceBounds(Inflated(Normalized(r), std::clamp(penWidth, 1, kFar) + 1));
}

Rect LineBounds(Point from, Point to, int penWidth) {
    const Rect ends = Normalized({from.x, from.y, to.x, to.y});
    // The added 1 turns the last pixel into an exclusive edge. From (5,5) to (9,5) with pen 1
    // gives {5,5,10,6}, then {3,3,12,8}.
    return SurfaceBounds(Inflated({ends.left, ends.top, ends.right + 1, ends.bottom + 1}, std::clamp(penWidth, 1, kFar) + 1));
}

Rect CopyBounds(Point dest, Rect from, int pictureWidth, int pictureHeight) {
    const Rect source = Normalized(from);
    // Tests the caller's rectangle, not the normalized one, because normalizing gives a reversed
    // source an area, and such a copy counts as changing nothing.
    if (from.right <= from.left || from.bottom <= from.top) return {};
    const Rect copied = Intersection(source, {0, 0, pictureWidth, pictureHeight});
    if (IsEmpty(copied)) return {};
    // Cutting the source at its left or top shifts where the copy starts. Source {-2,0,8,10} of a
    // 5 by 5 picture, copied to (100,50), leaves {0,0,5,5} and lands on {102,50,107,55}.
    const int x = Held(dest.x) + (copied.left - source.left);
    const int y = Held(dest.y) + (copied.top - source.top);
    return SurfaceBounds({x, y, x + copied.Width(), y + copied.Height()});
}

bool CoversSurface(const CanvasOp& op) {
    return op.kind == CanvasOp::Fill && op.rect.left <= 0 && op.rect.top <= 0 && op.rect.right >= kImage1Width &&
           op.rect.bottom >= kImage1Height;
}

namespace {

// Adds r to `out`, first absorbing every rectangle of `out` it joins well
// with (each absorption can make it join more).
void AddJoined(std::vector<Rect>& out, Rect r) {
    // Ends because a pass that joins takes one rectangle out. The scan starts over after a join,
    // as the grown r may now suit one it passed before.
    bool joined = true;
    while (joined) {
        joined = false;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const Rect u = Union(out[i], r);
            // Two 10 by 10 squares in a row, 10 pixels apart, have a union of 300, within 200 +
            // 256, and join; 30 apart the union is 500 and they stay separate.
            if (Area(u) <= Area(out[i]) + Area(r) + kMergeSlack) {
                r = u;
                out[i] = out.back();
                out.pop_back();
                joined = true;
                break;
            }
        }
    }
    out.push_back(r);
}

}  // namespace

std::vector<Rect> MergeRects(std::vector<Rect> rects, std::size_t maxRects) {
    if (maxRects == 0) maxRects = 1;
    // The old and the new bounds of a changed operation are often the same.
    rects.erase(std::remove_if(rects.begin(), rects.end(), [](const Rect& r) { return IsEmpty(r); }), rects.end());
    std::sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) {
        return std::tie(a.top, a.left, a.bottom, a.right) < std::tie(b.top, b.left, b.bottom, b.right);
    });
    rects.erase(std::unique(rects.begin(), rects.end()), rects.end());
    std::vector<Rect> out;
    out.reserve(rects.size());
    for (const Rect& r : rects) {
        if (!out.empty() && Intersection(out.back(), r) == r) continue;  // inside the last one
        AddJoined(out, r);
    }
    // Too many: join neighbours (in top-to-bottom order) whose union adds
    // the least, until few enough are left.
    while (out.size() > maxRects) {
        // Sorted again on each turn, because AddJoined fills gaps from the back and appends at the
        // end, which breaks the order.
        std::sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) {
            return std::tie(a.top, a.left) < std::tie(b.top, b.left);
        });
        std::size_t best = 0;
        long long leastWaste = std::numeric_limits<long long>::max();
        for (std::size_t i = 0; i + 1 < out.size(); ++i) {
            // Negative for rectangles that overlap enough, since their shared area is counted
            // twice in the sum.
            const long long waste = Area(Union(out[i], out[i + 1])) - Area(out[i]) - Area(out[i + 1]);
            if (waste < leastWaste) {
                leastWaste = waste;
                best = i;
            }
        }
        const Rect u = Union(out[best], out[best + 1]);
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(best), out.begin() + static_cast<std::ptrdiff_t>(best) + 2);
        AddJoined(out, u);
    }
    return out;
}

// Both lists begin with the same fill, so a Flush before anything is added draws nothing. The
// target must therefore already show that colour.
FrameDiff::FrameDiff(DrawTarget& target, Color background) : m_target(&target) {
    Entry e;
    e.op = FillOp({0, 0, kImage1Width, kImage1Height}, background);
    e.hash = Hash(e.op);
    e.bounds = e.op.rect;
    e.bounded = true;
    m_shown.push_back(e);
    m_pending.push_back(std::move(e));
}

// Asks the target once per entry and keeps the answer, which Update and Match hand on to equal
// operations of the next frame.
const Rect& FrameDiff::BoundsOf(Entry& e) {
    if (!e.bounded) {
        e.bounds = Intersection(m_target->Bounds(e.op), {0, 0, kImage1Width, kImage1Height});
        e.bounded = true;
    }
    return e.bounds;
}

void FrameDiff::Add(CanvasOp op) {
    Entry e;
    e.op = std::move(op);
    e.hash = Hash(e.op);
    if (m_direct) {
        const Rect bounds = BoundsOf(e);
        m_target->Draw(e.op);
        ++opsDrawn;
        if (!IsEmpty(bounds)) m_changed.push_back(bounds);
        if (m_changed.size() > 4 * kMaxRects) m_changed = MergeRects(std::move(m_changed), kMaxRects);
        if (CoversSurface(e.op)) {
            // The target now holds exactly this fill: compare from here on.
            m_direct = false;
            m_shown.assign(1, e);
            m_pending.assign(1, std::move(e));
        }
        return;
    }
    // Whatever was pending lies under this fill and is dropped; if no Flush came between, the
    // target never draws it.
    if (CoversSurface(e.op)) m_pending.clear();
    m_pending.push_back(std::move(e));
    if (m_pending.size() > kMaxOps) {
        // The 4097th operation lands here. The target must be brought up to date before the lists
        // go, since later operations are drawn straight on top of it.
        Update();
        m_direct = true;
        m_shown.clear();
        m_pending.clear();
    }
}

void FrameDiff::Flush() {
    if (!m_direct) Update();
}

std::vector<Rect> FrameDiff::TakeChanged() {
    Flush();
    std::vector<Rect> changed = MergeRects(std::move(m_changed), kMaxRects);
    m_changed.clear();
    return changed;
}

// Marks pairs of equal operations whose order agrees in both lists. Both middles start at the same
// index because the prefix before them is equal.
void FrameDiff::Match(std::size_t begin, std::size_t oldEnd, std::size_t newEnd, std::vector<char>& oldMatched,
                      std::vector<char>& newMatched) {
    const std::size_t a = oldEnd - begin, b = newEnd - begin;
    if (a == 0 || b == 0) return;
    // Beyond this the middles are matched greedily (each new operation with
    // the next equal old one): still right, only coarser.
    constexpr std::size_t kMaxCells = std::size_t{1} << 14;
    // 127 by 127 operations give exactly 16384 cells and still use the table; 128 by 127 do not.
    if ((a + 1) * (b + 1) > kMaxCells) {
        std::size_t i = 0;
        for (std::size_t j = 0; j < b && i < a; ++j) {
            // Looks at up to 16 old operations from i on. A new one with no equal among them
            // leaves i in place, so an insertion does not use up the old list.
            for (std::size_t k = i; k < a && k < i + 16; ++k) {
                if (!Same(m_shown[begin + k], m_pending[begin + j])) continue;
                oldMatched[begin + k] = 1;
                newMatched[begin + j] = 1;
                if (m_shown[begin + k].bounded) {
                    m_pending[begin + j].bounds = m_shown[begin + k].bounds;
                    m_pending[begin + j].bounded = true;
                }
                i = k + 1;
                break;
            }
        }
        return;
    }
    const std::size_t w = b + 1;
    // Cell (i, j) holds the most pairs obtainable from old i and new j to the ends; the extra zero
    // row and column stand for an exhausted list. Filling backwards lets the walk below run
    // forwards.
    m_table.assign((a + 1) * w, 0);
    for (std::size_t i = a; i-- > 0;) {
        for (std::size_t j = b; j-- > 0;) {
            std::uint16_t& cell = m_table[i * w + j];
            if (Same(m_shown[begin + i], m_pending[begin + j])) {
                cell = static_cast<std::uint16_t>(m_table[(i + 1) * w + j + 1] + 1);
            } else {
                cell = std::max(m_table[(i + 1) * w + j], m_table[i * w + j + 1]);
            }
        }
    }
    // Old A B C against new A C: A pairs, then skipping B keeps 1 pair and skipping C keeps 0, so
    // B is passed over and C pairs. B alone stays unmatched.
    std::size_t i = 0, j = 0;
    while (i < a && j < b) {
        Entry& o = m_shown[begin + i];
        Entry& n = m_pending[begin + j];
        if (Same(o, n)) {
            oldMatched[begin + i] = 1;
            newMatched[begin + j] = 1;
            if (o.bounded) {
                n.bounds = o.bounds;
                n.bounded = true;
            }
            ++i;
            ++j;
        } else if (m_table[(i + 1) * w + j] >= m_table[i * w + j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
}

void FrameDiff::Update() {
    const std::size_t n = m_shown.size(), m = m_pending.size();
    if (n == m) {
        std::size_t k = 0;
        while (k < n && Same(m_shown[k], m_pending[k])) ++k;
        if (k == n) return;  // the picture the target already shows
    }
    // Equal runs at both ends, then the middles matched in order.
    std::size_t prefix = 0;
    while (prefix < n && prefix < m && Same(m_shown[prefix], m_pending[prefix])) {
        m_pending[prefix].bounds = m_shown[prefix].bounds;
        m_pending[prefix].bounded = m_shown[prefix].bounded;
        ++prefix;
    }
    std::size_t suffix = 0;
    // Stopping at the prefix keeps an entry from counting at both ends: old A A against new A A A
    // has prefix 2 and suffix 0, leaving one new A in the middle.
    while (suffix < n - prefix && suffix < m - prefix && Same(m_shown[n - 1 - suffix], m_pending[m - 1 - suffix])) {
        m_pending[m - 1 - suffix].bounds = m_shown[n - 1 - suffix].bounds;
        m_pending[m - 1 - suffix].bounded = m_shown[n - 1 - suffix].bounded;
        ++suffix;
    }
    std::vector<char> oldMatched(n, 1), newMatched(m, 1);
    std::fill(oldMatched.begin() + static_cast<std::ptrdiff_t>(prefix),
              oldMatched.begin() + static_cast<std::ptrdiff_t>(n - suffix), 0);
    std::fill(newMatched.begin() + static_cast<std::ptrdiff_t>(prefix),
              newMatched.begin() + static_cast<std::ptrdiff_t>(m - suffix), 0);
    Match(prefix, n - suffix, m - suffix, oldMatched, newMatched);

    std::vector<Rect> dirty;
    for (std::size_t i = prefix; i < n - suffix; ++i) {
        // Where an operation has vanished, the pixels it covered must be restored to what the
        // others leave there.
        if (!oldMatched[i]) dirty.push_back(BoundsOf(m_shown[i]));
    }
    for (std::size_t j = prefix; j < m - suffix; ++j) {
        if (!newMatched[j]) dirty.push_back(BoundsOf(m_pending[j]));
    }
    const std::vector<Rect> rects = MergeRects(std::move(dirty), kMaxRects);
    if (!rects.empty()) {
        m_target->BeginClip(rects);
        // List order must be kept, since later operations paint over earlier ones. Matched ones
        // are replayed too, because the clipped area is rebuilt from the fill upwards.
        for (Entry& e : m_pending) {
            if (TouchesAny(BoundsOf(e), rects)) {
                m_target->Draw(e.op);
                ++opsDrawn;
            }
        }
        m_target->EndClip();
        ++framesDrawn;
        m_changed.insert(m_changed.end(), rects.begin(), rects.end());
        if (m_changed.size() > 4 * kMaxRects) m_changed = MergeRects(std::move(m_changed), kMaxRects);
    }
    // A copy, not a move: without a new fill, further operations are appended to this same frame
    // and compared with it.
    m_shown = m_pending;
}

}  // namespace station
