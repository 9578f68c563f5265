// station-sim's snapshot canvas in a build with the Qt raster canvas.
#include "platform/linux/raster_canvas.h"
#include "platform/sim/snapshot_canvas.h"

namespace station::sim {

namespace {

// Adds no drawing rules of its own: each call goes straight to m_raster with its arguments
// unchanged, so clipping, fonts and exceptions are those of RasterCanvas.
class RasterSnapshotCanvas final : public SnapshotCanvas {
public:
    explicit RasterSnapshotCanvas(const std::string& assetsDirectory) : m_raster(assetsDirectory) {}
    void FillRect(Rect r, Color brush) override { m_raster.FillRect(r, brush); }
    void Ellipse(Rect r, Color pen, int penWidth, Color brush) override { m_raster.Ellipse(r, pen, penWidth, brush); }
    void Line(Point from, Point to, Color pen, int penWidth) override { m_raster.Line(from, to, pen, penWidth); }
    void TextOut(Point p, std::string_view text, int pointSize, Color font, Color background) override {
        m_raster.TextOut(p, text, pointSize, font, background);
    }
    void CopyBlock(Point dest, Picture picture, Rect from) override { m_raster.CopyBlock(dest, picture, from); }
    // Operations m_raster has collected but not yet drawn are drawn before the file is written, so
    // a snapshot needs no Present call first.
    void SavePng(const std::string& path) const override { m_raster.SavePng(path); }

private:
    RasterCanvas m_raster;
};

}  // namespace

// Throws std::runtime_error when a picture in assetsDirectory cannot be loaded, so a returned
// canvas is ready for drawing.
std::unique_ptr<SnapshotCanvas> MakeSnapshotCanvas(const std::string& assetsDirectory) {
    return std::make_unique<RasterSnapshotCanvas>(assetsDirectory);
}

}  // namespace station::sim
