/*
 * Draws the station's picture with GDI on an off-screen 32-bit bitmap whose pixels can be read
 * directly. Each public drawing call is packed into a CanvasOp and handed to Take, which either
 * draws it at once or queues it in m_frames. Present and Pixels bring queued work to the surface,
 * and Present also says which rectangles changed. Draw and Bounds are two views of the same
 * operation, one painting it and one giving the area it may touch, so they have to change
 * together. Brushes, pens and fonts are created on first use and owned by the canvas.
 */
#include "platform/win32/gdi_canvas.h"

#include "platform/win32/win32_headers.h"
#include "platform/win32/resource.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace station::win32 {

namespace {

// Color holds red in the high byte, COLORREF in the low one: 0xFF8000 becomes 0x000080FF.
COLORREF ToColorRef(Color c) {
    return RGB((c.rgb >> 16) & 0xFF, (c.rgb >> 8) & 0xFF, c.rgb & 0xFF);
}

HDC AsDc(void* p) { return static_cast<HDC>(p); }


}  // namespace

GdiCanvas::GdiCanvas(void* module, Drawing drawing) : m_drawing(drawing) {
    HDC screen = ::GetDC(nullptr);
    m_dc = ::CreateCompatibleDC(screen);
    ::ReleaseDC(nullptr, screen);
    if (!m_dc) throw std::runtime_error("Cannot create the drawing surface");

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kImage1Width;
    info.bmiHeader.biHeight = -kImage1Height;  // top row first
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel the rows need no padding, so with the top row first pixel (x, y) is
    // m_pixels[y * kImage1Width + x].
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP surface = ::CreateDIBSection(AsDc(m_dc), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!surface) throw std::runtime_error("Cannot create the drawing surface");
    m_bitmap = surface;
    m_pixels = static_cast<std::uint32_t*>(bits);
    m_previous = ::SelectObject(AsDc(m_dc), surface);
    // The surface starts black, as FrameDiff takes it to.
    const RECT all{0, 0, kImage1Width, kImage1Height};
    ::FillRect(AsDc(m_dc), &all, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    // Remembered before any brush, pen or font of the canvas is selected; DropIfFull and the
    // destructor put these back before deleting their own.
    m_originalBrush = ::GetCurrentObject(AsDc(m_dc), OBJ_BRUSH);
    m_originalPen = ::GetCurrentObject(AsDc(m_dc), OBJ_PEN);
    m_originalFont = ::GetCurrentObject(AsDc(m_dc), OBJ_FONT);

    // Each picture stays selected in a memory DC of its own, ready to serve as a BitBlt source.
    // Its size is kept because Draw and Bounds cut blocks to it.
    const auto load = [module](Source& source, int id, const char* name) {
        HANDLE image = ::LoadImageA(static_cast<HINSTANCE>(module), MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0,
                                    LR_CREATEDIBSECTION);
        if (!image) throw std::runtime_error(std::string("Cannot load the picture ") + name);
        BITMAP bm{};
        ::GetObjectA(image, sizeof bm, &bm);
        HDC screenDc = ::GetDC(nullptr);
        source.dc = ::CreateCompatibleDC(screenDc);
        ::ReleaseDC(nullptr, screenDc);
        source.bitmap = image;
        source.previous = ::SelectObject(AsDc(source.dc), image);
        source.width = bm.bmWidth;
        source.height = bm.bmHeight;
    };
    load(m_controller, IDB_CONTROLLER, "controller.bmp");
    load(m_highlight, IDB_HIGHLIGHT, "highlight.bmp");
    load(m_headset, IDB_HEADSET, "headset.bmp");
}

GdiCanvas::~GdiCanvas() {
    // GDI does not delete a bitmap that is still selected in a DC, so the previous one goes back
    // in first.
    for (Source* source : {&m_controller, &m_highlight, &m_headset}) {
        if (!source->dc) continue;
        ::SelectObject(AsDc(source->dc), source->previous);
        ::DeleteObject(source->bitmap);
        ::DeleteDC(AsDc(source->dc));
    }
    // The original objects return to the DC here, which leaves the kept brushes, pens and fonts
    // unselected for the loops below.
    if (m_dc) {
        ::SelectObject(AsDc(m_dc), m_originalBrush);
        ::SelectObject(AsDc(m_dc), m_originalPen);
        ::SelectObject(AsDc(m_dc), m_originalFont);
        if (m_previous) ::SelectObject(AsDc(m_dc), m_previous);
        if (m_bitmap) ::DeleteObject(m_bitmap);
        ::DeleteDC(AsDc(m_dc));
    }
    for (auto& [key, brush] : m_brushes) ::DeleteObject(brush);
    for (auto& [key, pen] : m_pens) ::DeleteObject(pen);
    for (auto& [key, font] : m_fonts) ::DeleteObject(font);
}

// Queued operations are drawn first. GDI may also batch its calls, so without GdiFlush the memory
// could still lack the latest drawing.
const std::uint32_t* GdiCanvas::Pixels() const {
    m_frames.Flush();
    ::GdiFlush();
    return m_pixels;
}

std::vector<Rect> GdiCanvas::Present() {
    // Immediate drawing keeps no record of areas: any drawing since the last call reports the
    // whole surface, and none reports an empty list.
    if (m_drawing == Drawing::Immediate) {
        if (!m_immediateChanged) return {};
        m_immediateChanged = false;
        return {Rect{0, 0, kImage1Width, kImage1Height}};
    }
    std::vector<Rect> changed = m_frames.TakeChanged();
    ::GdiFlush();
    return changed;
}

const GdiCanvas::Source& GdiCanvas::SourceOf(Picture picture) const {
    switch (picture) {
    case Picture::Controller: return m_controller;
    case Picture::Highlight: return m_highlight;
    case Picture::Headset: return m_headset;
    }
    // Reached only by a value outside the enumeration.
    return m_controller;
}

void GdiCanvas::FillRect(Rect r, Color brush) {
    Take(FillOp(r, brush));
}

void GdiCanvas::Ellipse(Rect r, Color pen, int penWidth, Color brush) {
    Take(EllipseOp(r, pen, penWidth, brush));
}

void GdiCanvas::Line(Point from, Point to, Color pen, int penWidth) {
    Take(LineOp(from, to, pen, penWidth));
}

void GdiCanvas::TextOut(Point p, std::string_view text, int pointSize, Color font, Color background) {
    Take(TextOp(p, text, pointSize, font, background));
}

void GdiCanvas::CopyBlock(Point dest, Picture picture, Rect from) {
    Take(CopyOp(dest, picture, from));
}

// The single entry for all drawing calls, so both modes receive the same operations in the same
// order.
void GdiCanvas::Take(CanvasOp op) {
    if (m_drawing == Drawing::Immediate) {
        Draw(op);
        m_immediateChanged = true;
        return;
    }
    m_frames.Add(std::move(op));
}

namespace {

// Kept GDI objects are dropped all at once past this many (the station uses
// a handful).
constexpr std::size_t kMaxKept = 64;

// Called on a cache miss before the new object is stored, so a map never holds more than 64: the
// 65th different key empties it and starts again. original must be of the same kind as the map's
// objects, since SelectObject replaces only that kind.
template <typename Map>
void DropIfFull(Map& map, HDC dc, HGDIOBJ original) {
    if (map.size() < kMaxKept) return;
    ::SelectObject(dc, original);  // none of them may stay selected
    for (auto& [key, object] : map) ::DeleteObject(object);
    map.clear();
}

}  // namespace

// The map owns the returned handle. Callers must not delete it, nor keep it past the next miss,
// which may drop it.
void* GdiCanvas::BrushOf(Color c) {
    const auto found = m_brushes.find(c.rgb);
    if (found != m_brushes.end()) return found->second;
    DropIfFull(m_brushes, AsDc(m_dc), static_cast<HGDIOBJ>(m_originalBrush));
    return m_brushes[c.rgb] = ::CreateSolidBrush(ToColorRef(c));
}

void* GdiCanvas::PenOf(Color c, int width) {
    const auto key = std::make_pair(c.rgb, width);
    const auto found = m_pens.find(key);
    if (found != m_pens.end()) return found->second;
    DropIfFull(m_pens, AsDc(m_dc), static_cast<HGDIOBJ>(m_originalPen));
    return m_pens[key] = ::CreatePen(PS_SOLID, width, ToColorRef(c));
}

void* GdiCanvas::FontOf(int pointSize) {
    const auto found = m_fonts.find(pointSize);
    if (found != m_fonts.end()) return found->second;
    DropIfFull(m_fonts, AsDc(m_dc), static_cast<HGDIOBJ>(m_originalFont));
    // Points are turned into pixels at a fixed 96 per inch, whatever the screen uses: 9 points
    // give -12, and 8 give 10.67, rounded to -11. A negative height asks for the character height
    // without the internal leading.
    const int height = -::MulDiv(pointSize, 96, 72);
    return m_fonts[pointSize] =
               ::CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
}

// Limits drawing to the union of the rectangles until EndClip. The union starts from an empty
// region, so an empty list blocks all drawing.
void GdiCanvas::BeginClip(const std::vector<Rect>& rects) {
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    for (const Rect& r : rects) {
        HRGN part = ::CreateRectRgn(r.left, r.top, r.right, r.bottom);
        ::CombineRgn(region, region, part, RGN_OR);
        ::DeleteObject(part);
    }
    ::SelectClipRgn(AsDc(m_dc), region);  // the DC keeps a copy
    ::DeleteObject(region);
}

void GdiCanvas::EndClip() { ::SelectClipRgn(AsDc(m_dc), nullptr); }

// Each case selects the objects it needs, so no operation depends on what an earlier one left in
// the DC.
void GdiCanvas::Draw(const CanvasOp& op) {
    HDC dc = AsDc(m_dc);
    switch (op.kind) {
    case CanvasOp::Fill: {
        const RECT rc{op.rect.left, op.rect.top, op.rect.right, op.rect.bottom};
        ::FillRect(dc, &rc, static_cast<HBRUSH>(BrushOf(op.brush)));
        return;
    }
    case CanvasOp::Ellipse:
        ::SelectObject(dc, static_cast<HGDIOBJ>(PenOf(op.pen, op.penWidth)));
        ::SelectObject(dc, static_cast<HGDIOBJ>(BrushOf(op.brush)));
        ::Ellipse(dc, op.rect.left, op.rect.top, op.rect.right, op.rect.bottom);
        return;
    case CanvasOp::Line:
        ::SelectObject(dc, static_cast<HGDIOBJ>(PenOf(op.pen, op.penWidth)));
        ::MoveToEx(dc, op.from.x, op.from.y, nullptr);
        ::LineTo(dc, op.to.x, op.to.y);
        return;
    // The opaque background paints the whole text cell, so new text covers what stood beneath it.
    case CanvasOp::Text:
        ::SelectObject(dc, static_cast<HGDIOBJ>(FontOf(op.pointSize)));
        ::SetBkMode(dc, OPAQUE);
        ::SetBkColor(dc, ToColorRef(op.background));
        ::SetTextColor(dc, ToColorRef(op.font));
        ::TextOutA(dc, op.from.x, op.from.y, op.text.data(), static_cast<int>(op.text.size()));
        return;
    case CanvasOp::Copy: {
        const Source& source = SourceOf(op.picture);
        // Only the part of the block that lies inside the picture is copied.
        const Rect from = op.rect;
        // For this kind op.rect is the block in the picture and op.from the target point. A block
        // from x -5 to 20 aimed at x 50 loses its first 5 columns, and the remaining 20 land at
        // 55, where they would have been anyway.
        const int left = std::max(from.left, 0);
        const int top = std::max(from.top, 0);
        const int right = std::min(from.right, source.width);
        const int bottom = std::min(from.bottom, source.height);
        if (right <= left || bottom <= top) return;
        ::BitBlt(dc, op.from.x + (left - from.left), op.from.y + (top - from.top), right - left, bottom - top,
                 AsDc(source.dc), left, top, SRCCOPY);
        return;
    }
    }
}

// The answer may be too large but must not be too small, or a changed pixel could go unreported.
Rect GdiCanvas::Bounds(const CanvasOp& op) {
    switch (op.kind) {
    case CanvasOp::Fill:
        return FillBounds(op.rect);
    case CanvasOp::Ellipse:
        return EllipseBounds(op.rect, op.penWidth);
    case CanvasOp::Line:
        return LineBounds(op.from, op.to, op.penWidth);
    case CanvasOp::Copy: {
        const Source& source = SourceOf(op.picture);
        return CopyBounds(op.from, op.rect, source.width, source.height);
    }
    // Measured with the same font that Draw selects, because the width depends on it.
    case CanvasOp::Text: {
        HDC dc = AsDc(m_dc);
        ::SelectObject(dc, static_cast<HGDIOBJ>(FontOf(op.pointSize)));
        SIZE size{};
        ::GetTextExtentPoint32A(dc, op.text.data(), static_cast<int>(op.text.size()), &size);
        // The opaque cells, and room for glyphs reaching beyond them.
        const int margin = size.cy / 2 + 2;
        return SurfaceBounds({op.from.x - margin, op.from.y - 2, op.from.x + size.cx + margin, op.from.y + size.cy + 2});
    }
    }
    // An unknown kind counts as touching the whole surface, the widest possible answer.
    return SurfaceBounds({0, 0, kImage1Width, kImage1Height});
}

}  // namespace station::win32
