// The drawing surface of Image1 (617 x 409) and the pictures drawn onto it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace station {

struct Color {
    std::uint32_t rgb = 0;  // 0x00RRGGBB
    friend bool operator==(Color, Color) = default;
};

constexpr Color clBlack{0x000000};
constexpr Color clWhite{0xFFFFFF};
constexpr Color clYellow{0xFFFF00};
constexpr Color clAqua{0x00FFFF};
constexpr Color clFuchsia{0xFF00FF};
constexpr Color clRed{0xFF0000};
constexpr Color clGreen{0x008000};
constexpr Color clBlue{0x0000FF};
constexpr Color clCream{0xFFFBF0};
constexpr Color clBtnFace{0xF0F0F0};
constexpr Color clWindowText{0x000000};

// The VCL name of a colour ("clWhite"), or "#RRGGBB" for another.
std::string ColorName(Color c);

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(Point, Point) = default;
};

// (left, top, right, bottom), right and bottom exclusive.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    friend bool operator==(Rect, Rect) = default;
};

enum class Picture { Controller, Highlight, Headset };

constexpr int kImage1Width = 617;
constexpr int kImage1Height = 409;

class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void FillRect(Rect r, Color brush) = 0;
    // The ellipse inscribed in r, outlined with the pen and filled with the brush.
    virtual void Ellipse(Rect r, Color pen, int penWidth, Color brush) = 0;
    virtual void Line(Point from, Point to, Color pen, int penWidth) = 0;
    // Text with its top-left corner at p, on an opaque background covering
    // the text's own extent. pointSize is at 96 dpi (12 pt = 16 px).
    virtual void TextOut(Point p, std::string_view text, int pointSize, Color font, Color background) = 0;
    // Plain copy (SRCCOPY) of source rectangle `from` of a picture to dest;
    // parts of `from` beyond the picture copy nothing.
    virtual void CopyBlock(Point dest, Picture picture, Rect from) = 0;
};

}  // namespace station
