// Random frames of drawing calls for comparing a surface that draws only what
// changed with one that draws every call (the Qt raster canvas, the GDI
// canvas). Standard library only.
#pragma once

#include <algorithm>
#include <random>
#include <vector>

#include "platform/canvas.h"
#include "platform/canvas_op.h"

namespace station::testing {

// Random frames of every call, with their arguments partly beyond the surface
// and the pictures: a pool of calls, so that frames repeat some of the calls
// of the frame before, at the same or other places.
class RandomFrames {
public:
    // `onSurface`: every shape (not the texts, fills and copies) stays within
    // the surface, and every ellipse is a proper one: corners in order and
    // larger than its pen.
    explicit RandomFrames(unsigned seed, bool onSurface = false) : m_rng(seed), m_onSurface(onSurface) {
        for (int i = 0; i < 60; ++i) m_pool.push_back(RandomCall());
    }

    // Draws the next frame on every canvas: mostly the frame before with a
    // few calls changed, sometimes the same frame, sometimes one without a
    // fill of the whole surface (drawn over what is there).
    void Next(const std::vector<Canvas*>& canvases) {
        std::uniform_int_distribution<int> kind(0, 9), count(5, 40), at(0, 59);
        const int k = kind(m_rng);
        if (k == 0 || m_frame.empty()) {
            m_frame.clear();
            for (int i = count(m_rng); i > 0; --i) m_frame.push_back(m_pool[static_cast<std::size_t>(at(m_rng))]);
        } else if (k <= 6) {
            for (int i = std::uniform_int_distribution<int>(1, 3)(m_rng); i > 0; --i) {
                std::uniform_int_distribution<std::size_t> pos(0, m_frame.size() - 1);
                switch (std::uniform_int_distribution<int>(0, 2)(m_rng)) {
                case 0:
                    m_frame[pos(m_rng)] = RandomCall();
                    break;
                case 1:
                    m_frame.insert(m_frame.begin() + static_cast<std::ptrdiff_t>(pos(m_rng)), RandomCall());
                    break;
                default:
                    if (m_frame.size() > 2) m_frame.erase(m_frame.begin() + static_cast<std::ptrdiff_t>(pos(m_rng)));
                }
            }
        }
        const bool wholeFill = k != 9;
        for (Canvas* c : canvases) {
            if (wholeFill) c->FillRect({0, 0, kImage1Width, kImage1Height}, m_background);
            for (const CanvasOp& op : m_frame) Replay(*c, op);
        }
    }

    static void Replay(Canvas& c, const CanvasOp& op) {
        switch (op.kind) {
        case CanvasOp::Fill:
            c.FillRect(op.rect, op.brush);
            break;
        case CanvasOp::Ellipse:
            c.Ellipse(op.rect, op.pen, op.penWidth, op.brush);
            break;
        case CanvasOp::Line:
            c.Line(op.from, op.to, op.pen, op.penWidth);
            break;
        case CanvasOp::Text:
            c.TextOut(op.from, op.text, op.pointSize, op.font, op.background);
            break;
        case CanvasOp::Copy:
            c.CopyBlock(op.from, op.picture, op.rect);
            break;
        }
    }

private:
    CanvasOp RandomCall() {
        std::uniform_int_distribution<int> kind(0, 4), x(-60, kImage1Width + 60), y(-60, kImage1Height + 60),
            size(-5, 120), pen(0, 6), points(6, 24), text(0, 7), picture(0, 2), color(0, 7);
        static const Color kColors[] = {clBlack, clWhite, clYellow, clAqua, clFuchsia, clRed, clGreen, clBlue};
        static const char* const kTexts[] = {"SN: 3F2A9C", "LX :-32768", "255", "RY :0", "gjpqy|", "\xC9t\xE9 \xC0",
                                              "---OverLoad", ""};
        CanvasOp op;
        op.kind = static_cast<CanvasOp::Kind>(kind(m_rng));
        const int left = x(m_rng), top = y(m_rng);
        op.rect = {left, top, left + size(m_rng), top + size(m_rng)};
        op.from = {left, top};
        op.to = {left + size(m_rng) - 40, top + size(m_rng) - 40};
        if (m_onSurface && (op.kind == CanvasOp::Ellipse || op.kind == CanvasOp::Line)) {
            const auto inside = [](Point p) {
                return Point{std::clamp(p.x, 8, kImage1Width - 8), std::clamp(p.y, 8, kImage1Height - 8)};
            };
            const Point a = inside({op.rect.left, op.rect.top}), b = inside({op.rect.right, op.rect.bottom});
            op.rect = {a.x, a.y, b.x, b.y};
            op.from = inside(op.from);
            op.to = inside(op.to);
            if (op.kind == CanvasOp::Ellipse) {
                const int least = 2 * op.penWidth + 10;
                const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
                op.rect = {left, top, std::max(std::max(a.x, b.x), left + least),
                           std::max(std::max(a.y, b.y), top + least)};
            }
        }
        op.pen = op.font = kColors[color(m_rng)];
        op.brush = op.background = kColors[color(m_rng)];
        op.penWidth = pen(m_rng);
        if (op.kind == CanvasOp::Text) {
            op.text = kTexts[text(m_rng)];
            op.pointSize = points(m_rng);
        }
        if (op.kind == CanvasOp::Copy) {
            op.picture = static_cast<Picture>(picture(m_rng));
            const int sx = std::uniform_int_distribution<int>(-20, 300)(m_rng);
            const int sy = std::uniform_int_distribution<int>(-20, 210)(m_rng);
            op.rect = {sx, sy, sx + size(m_rng), sy + size(m_rng)};
        }
        return op;
    }

    std::mt19937 m_rng;
    bool m_onSurface;
    std::vector<CanvasOp> m_pool;
    std::vector<CanvasOp> m_frame;
    Color m_background = clBlack;
};

}  // namespace station::testing
