// The drawing surface of Image1 as a 617 x 409 DIB section drawn with GDI,
// and the three pictures as DIB sections loaded from the program's bitmap
// resources (resource.h).
//
// Drawing is incremental by default: the calls of a frame are collected and
// compared with the frame already on the surface (FrameDiff), and only the
// rectangles where they differ are drawn, with GDI clipped to them, when the
// surface is read (Pixels) or presented (Present). The pixels are the same as
// drawing every call as it comes, which the immediate mode does (for
// comparisons). Brushes, pens and fonts are made once and kept.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/canvas.h"
#include "platform/frame_diff.h"

namespace station::win32 {

class GdiCanvas final : public Canvas, private DrawTarget {
public:
    enum class Drawing { Incremental, Immediate };

    // Loads the pictures from `module` (an HINSTANCE); throws
    // std::runtime_error naming the picture when one cannot be loaded.
    explicit GdiCanvas(void* module, Drawing drawing = Drawing::Incremental);
    ~GdiCanvas() override;
    GdiCanvas(const GdiCanvas&) = delete;
    GdiCanvas& operator=(const GdiCanvas&) = delete;

    // The memory device context that holds the surface (an HDC), as last
    // presented or read.
    void* Dc() const { return m_dc; }
    // The surface's pixels, 0x00RRGGBB, top row first, with every call so far
    // drawn (after GdiFlush).
    const std::uint32_t* Pixels() const;
    // Draws what is still to be drawn and returns the rectangles of the
    // surface changed since the last call: what the window has to repaint.
    // Empty when the surface shows the same picture as then.
    std::vector<Rect> Present();

    void FillRect(Rect r, Color brush) override;
    void Ellipse(Rect r, Color pen, int penWidth, Color brush) override;
    void Line(Point from, Point to, Color pen, int penWidth) override;
    // "MS Sans Serif" at the 96-dpi character height of pointSize, on an
    // opaque background (SetBkMode OPAQUE).
    void TextOut(Point p, std::string_view text, int pointSize, Color font, Color background) override;
    // BitBlt SRCCOPY of the part of `from` that lies inside the picture.
    void CopyBlock(Point dest, Picture picture, Rect from) override;

private:
    struct Source {
        void* dc = nullptr;
        void* bitmap = nullptr;
        void* previous = nullptr;
        int width = 0;
        int height = 0;
    };
    const Source& SourceOf(Picture picture) const;

    void Take(CanvasOp op);
    // DrawTarget: the calls as GDI draws them.
    void Draw(const CanvasOp& op) override;
    void BeginClip(const std::vector<Rect>& rects) override;
    void EndClip() override;
    Rect Bounds(const CanvasOp& op) override;

    void* BrushOf(Color c);
    void* PenOf(Color c, int width);
    void* FontOf(int pointSize);

    Drawing m_drawing;
    void* m_dc = nullptr;
    void* m_bitmap = nullptr;
    void* m_previous = nullptr;
    void* m_originalBrush = nullptr;
    void* m_originalPen = nullptr;
    void* m_originalFont = nullptr;
    std::uint32_t* m_pixels = nullptr;
    Source m_controller, m_highlight, m_headset;
    std::map<std::uint32_t, void*> m_brushes;
    std::map<std::pair<std::uint32_t, int>, void*> m_pens;
    std::map<int, void*> m_fonts;
    mutable FrameDiff m_frames{*this};
    bool m_immediateChanged = false;
};

}  // namespace station::win32
