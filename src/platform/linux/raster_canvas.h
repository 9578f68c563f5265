// The drawing surface of Image1 as a 617 x 409 QImage, drawn with QPainter.
//
// Used by the Linux window and for PNG snapshots; it works headless. Drawing
// follows GDI as closely as QPainter allows, with antialiasing off throughout:
//
// - FillRect fills exactly [left, right) x [top, bottom); an empty rectangle
//   fills nothing.
// - Ellipse draws the ellipse inscribed in [left, right) x [top, bottom),
//   filled with the brush. A pen of width 1 (or less, which GDI also draws
//   one pixel wide) is a thin outline whose extreme pixels are the
//   rectangle's first and last columns and rows; a wider pen is kept inside
//   the rectangle. Nothing is ever drawn outside the rectangle.
// - Line with a width of 1 (or less) is a one-pixel line that, like LineTo,
//   leaves the end point itself untouched. A wider pen is a solid pen with
//   round caps, as a wide GDI pen is, centred on the line from `from` to
//   `to`: a horizontal 4-pixel line at y covers the rows y - 2 to y + 1, and
//   its caps reach 1 or 2 pixels beyond the end points.
// - TextOut reads the text as Latin-1 and draws it with its cell's top-left
//   corner at p on an opaque background box of the text's advance width by
//   the font's cell height (ascent + descent as GDI measures them).
// - CopyBlock is a plain copy, clipped to the picture and to the surface.
//
// Font: Tahoma from the fonts-wine package (/usr/share/wine/fonts/tahoma.ttf),
// loaded from its file because fontconfig does not scan that folder. The
// package's MS Sans Serif faces are unusable with Qt: Qt lays out the .fon
// bitmap faces with one fixed advance for every glyph and offers only their
// 11, 13 and 16 px strikes, and of ms_sans_serif.ttf it offers only the first
// (13 px) strike. Tahoma is the scalable interface font closest to it. A point
// size p is drawn at the 96-dpi character height round(p * 96 / 72) pixels
// (12 pt = 16 px, 14 pt = 19 px). Without the file Qt's default sans font is
// used.
//
// Drawing is incremental by default: the calls of a frame are collected and
// compared with the frame already on the surface (FrameDiff), and only the
// rectangles where they differ are drawn, when the surface is read (Image,
// SavePng) or presented (Present). The pixels are the same as drawing every
// call as it comes, which Drawing::Immediate does (for comparisons).
//
// Fonts need a QGuiApplication: the constructor calls EnsureGuiApplication, so
// a program that wants a QApplication of its own must create it first.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/canvas.h"
#include "platform/frame_diff.h"

namespace station {

// Creates a process-wide QGuiApplication unless an application object already
// exists. It only serves drawing into images, so it runs on the offscreen
// platform: QT_QPA_PLATFORM is set to "offscreen" unless it is already set.
// Throws std::runtime_error when a QCoreApplication without GUI support
// exists.
void EnsureGuiApplication();

// What a Qt application made only to draw into images needs before it is
// created: the offscreen platform and a private runtime folder, each unless
// the environment already names one.
void PrepareOffscreenEnvironment();

class RasterCanvas final : public Canvas, private DrawTarget {
public:
    enum class Drawing { Incremental, Immediate };

    // Loads controller.bmp, highlight.bmp and headset.bmp from assetsDir;
    // throws std::runtime_error naming the file when one is missing, cannot be
    // read or does not have its expected size. The surface starts black.
    explicit RasterCanvas(const std::string& assetsDir, Drawing drawing = Drawing::Incremental);
    ~RasterCanvas() override;
    RasterCanvas(RasterCanvas&& other) noexcept;
    RasterCanvas(const RasterCanvas&) = delete;
    RasterCanvas& operator=(const RasterCanvas&) = delete;

    void FillRect(Rect r, Color brush) override;
    void Ellipse(Rect r, Color pen, int penWidth, Color brush) override;
    void Line(Point from, Point to, Color pen, int penWidth) override;
    // Throws std::invalid_argument when pointSize is outside 1 to 1000.
    void TextOut(Point p, std::string_view text, int pointSize, Color font, Color background) override;
    void CopyBlock(Point dest, Picture picture, Rect from) override;

    // The surface with every call so far drawn.
    const QImage& Image() const;
    // Draws what is still to be drawn and returns the rectangles of the
    // surface changed since the last call: what a window showing it has to
    // repaint. Empty when the surface shows the same picture as then.
    std::vector<Rect> Present();
    // Operations drawn and frames that changed, since the start.
    std::uint64_t OpsDrawn() const { return m_frames.opsDrawn + m_immediateOps; }

    // Throws std::runtime_error when the file cannot be written.
    void SavePng(const std::string& path) const;

    // The pixel size a point size is drawn at (96 dpi, rounded); throws
    // std::invalid_argument outside 1 to 1000 pt.
    static int PixelSizeForPoints(int pointSize);

private:
    // A font at one pixel size with its cell as GDI measures it; worked out
    // once per size, since reading the font's tables is far slower than
    // drawing a few characters.
    struct TextFont {
        QFont font;
        std::unique_ptr<QFontMetrics> metrics;
        int ascent = 0;
        int descent = 0;
    };
    // A text, line or ellipse drawn once, kept as the rows of the pixels it
    // sets relative to its anchor (a text's or line's starting point, an
    // ellipse's top-left corner), each in one of its two colours (text and
    // background, pen and brush). The views draw the same shapes tick after
    // tick, at the same or other places; a stamp needs no layout, path or
    // painter. Made by drawing the operation as Drawing::Immediate does onto a
    // clear scratch image in two marker colours.
    struct Stamp {
        struct Span {
            int y, left, right;
            bool second;  // background or brush
        };
        std::vector<Span> spans;
        // A rectangle wholly in the second colour beneath the spans of the
        // first (a text's opaque box): filled as one, its spans not kept.
        Rect box;
        Rect bounds;         // of the spans and the box
        Rect area;           // of the scratch image: where the painter may draw
        bool usable = true;  // false: drawn with the painter instead (never seen so far)
    };
    static Point AnchorOf(const CanvasOp& op);
    const Stamp& StampFor(const CanvasOp& op);
    Rect PaintedArea(const CanvasOp& op);
    const TextFont& FontForPixels(int pixelSize);
    const QImage& PictureImage(Picture picture) const;

    void Take(CanvasOp op);
    // DrawTarget: the calls as FrameDiff replays them, within its clip.
    void Draw(const CanvasOp& op) override;
    void BeginClip(const std::vector<Rect>& rects) override;
    void EndClip() override;
    Rect Bounds(const CanvasOp& op) override;
    // The calls as QPainter draws them on `device`: Drawing::Immediate, and
    // the stamps.
    void PaintWith(QPainter& painter, QImage& device, const CanvasOp& op);
    // Solid fills, picture copies and stamps are plain pixel writes: done
    // directly on the surface, within the clip.
    void FillPixels(Rect r, Color c);
    void CopyPixels(Point dest, const QImage& source, Rect from);
    void StampPixels(Point anchor, const Stamp& stamp, Color first, Color second);
    QPainter& Painter();

    Drawing m_drawing;
    std::map<int, TextFont> fonts_;
    std::unordered_map<std::string, Stamp> m_stamps;
    Stamp m_edgeStamp;  // of an operation reaching over the surface's edge (not kept)
    mutable FrameDiff m_frames{*this};
    std::unique_ptr<QPainter> m_painter;  // open while FrameDiff replays a frame, once needed
    std::vector<Rect> m_clip;             // the replay's clip; empty: the whole surface
    bool m_immediateChanged = false;
    std::uint64_t m_immediateOps = 0;
    QImage image_;
    QImage controller_;
    QImage highlight_;
    QImage headset_;
};

}  // namespace station
