#include "platform/win32/gdi_canvas.h"

#include "platform/win32/win32_headers.h"
#include "platform/win32/resource.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace station::win32 {

namespace {

COLORREF ToColorRef(Color c) {
    return RGB((c.rgb >> 16) & 0xFF, (c.rgb >> 8) & 0xFF, c.rgb & 0xFF);
}

HDC AsDc(void* p) { return static_cast<HDC>(p); }

// A GDI object selected into a DC for the lifetime of this record.
class Selected {
public:
    Selected(HDC dc, HGDIOBJ object) : m_dc(dc), m_object(object), m_previous(::SelectObject(dc, object)) {}
    ~Selected() {
        ::SelectObject(m_dc, m_previous);
        ::DeleteObject(m_object);
    }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_object;
    HGDIOBJ m_previous;
};

}  // namespace

GdiCanvas::GdiCanvas(void* module) {
    HDC screen = ::GetDC(nullptr);
    m_dc = ::CreateCompatibleDC(screen);
    ::ReleaseDC(nullptr, screen);
    if (!m_dc) throw std::runtime_error("Cannot create the drawing surface");

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kImage1Width;
    info.bmiHeader.biHeight = -kImage1Height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP surface = ::CreateDIBSection(AsDc(m_dc), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!surface) throw std::runtime_error("Cannot create the drawing surface");
    m_bitmap = surface;
    m_pixels = static_cast<std::uint32_t*>(bits);
    m_previous = ::SelectObject(AsDc(m_dc), surface);
    FillRect({0, 0, kImage1Width, kImage1Height}, clBlack);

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
    for (Source* source : {&m_controller, &m_highlight, &m_headset}) {
        if (!source->dc) continue;
        ::SelectObject(AsDc(source->dc), source->previous);
        ::DeleteObject(source->bitmap);
        ::DeleteDC(AsDc(source->dc));
    }
    if (m_dc) {
        if (m_previous) ::SelectObject(AsDc(m_dc), m_previous);
        if (m_bitmap) ::DeleteObject(m_bitmap);
        ::DeleteDC(AsDc(m_dc));
    }
}

const std::uint32_t* GdiCanvas::Pixels() const {
    ::GdiFlush();
    return m_pixels;
}

const GdiCanvas::Source& GdiCanvas::SourceOf(Picture picture) const {
    switch (picture) {
    case Picture::Controller: return m_controller;
    case Picture::Highlight: return m_highlight;
    case Picture::Headset: return m_headset;
    }
    return m_controller;
}

void GdiCanvas::FillRect(Rect r, Color brush) {
    const RECT rc{r.left, r.top, r.right, r.bottom};
    HBRUSH b = ::CreateSolidBrush(ToColorRef(brush));
    ::FillRect(AsDc(m_dc), &rc, b);
    ::DeleteObject(b);
}

void GdiCanvas::Ellipse(Rect r, Color pen, int penWidth, Color brush) {
    HDC dc = AsDc(m_dc);
    Selected p(dc, ::CreatePen(PS_SOLID, penWidth, ToColorRef(pen)));
    Selected b(dc, ::CreateSolidBrush(ToColorRef(brush)));
    ::Ellipse(dc, r.left, r.top, r.right, r.bottom);
}

void GdiCanvas::Line(Point from, Point to, Color pen, int penWidth) {
    HDC dc = AsDc(m_dc);
    Selected p(dc, ::CreatePen(PS_SOLID, penWidth, ToColorRef(pen)));
    ::MoveToEx(dc, from.x, from.y, nullptr);
    ::LineTo(dc, to.x, to.y);
}

void GdiCanvas::TextOut(Point p, std::string_view text, int pointSize, Color font, Color background) {
    HDC dc = AsDc(m_dc);
    const int height = -::MulDiv(pointSize, 96, 72);
    Selected f(dc, ::CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif"));
    ::SetBkMode(dc, OPAQUE);
    ::SetBkColor(dc, ToColorRef(background));
    ::SetTextColor(dc, ToColorRef(font));
    ::TextOutA(dc, p.x, p.y, text.data(), static_cast<int>(text.size()));
}

void GdiCanvas::CopyBlock(Point dest, Picture picture, Rect from) {
    const Source& source = SourceOf(picture);
    // Only the part of the block that lies inside the picture is copied.
    const int left = std::max(from.left, 0);
    const int top = std::max(from.top, 0);
    const int right = std::min(from.right, source.width);
    const int bottom = std::min(from.bottom, source.height);
    if (right <= left || bottom <= top) return;
    ::BitBlt(AsDc(m_dc), dest.x + (left - from.left), dest.y + (top - from.top), right - left, bottom - top,
             AsDc(source.dc), left, top, SRCCOPY);
}

}  // namespace station::win32
