// The drawing surface of Image1 as a 617 x 409 DIB section drawn with GDI,
// and the three pictures as DIB sections loaded from the program's bitmap
// resources (resource.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/canvas.h"

namespace station::win32 {

class GdiCanvas final : public Canvas {
public:
    // Loads the pictures from `module` (an HINSTANCE); throws
    // std::runtime_error naming the picture when one cannot be loaded.
    explicit GdiCanvas(void* module);
    ~GdiCanvas() override;
    GdiCanvas(const GdiCanvas&) = delete;
    GdiCanvas& operator=(const GdiCanvas&) = delete;

    // The memory device context that holds the surface (an HDC).
    void* Dc() const { return m_dc; }
    // The surface's pixels, 0x00RRGGBB, top row first (after GdiFlush).
    const std::uint32_t* Pixels() const;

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

    void* m_dc = nullptr;
    void* m_bitmap = nullptr;
    void* m_previous = nullptr;
    std::uint32_t* m_pixels = nullptr;
    Source m_controller, m_highlight, m_headset;
};

}  // namespace station::win32
