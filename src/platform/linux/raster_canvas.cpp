#include "platform/linux/raster_canvas.h"

#include <unistd.h>

#include <QDir>
#include <QFile>

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <QRawFont>
#include <QString>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "view/bitmap.h"

#if defined(__SANITIZE_ADDRESS__)
#define STATION_RASTER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STATION_RASTER_ASAN 1
#endif
#endif

#ifdef STATION_RASTER_ASAN
// Registering a font file leaves fontconfig holding memory that
// LeakSanitizer cannot trace back to a live pointer; it is fontconfig's, and
// reporting it at exit would fail every sanitized run that draws text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace station {

namespace {

constexpr const char* kTextFontFile = "/usr/share/wine/fonts/tahoma.ttf";

QColor ToQColor(Color c) { return QColor::fromRgb(0xFF000000u | (c.rgb & 0xFFFFFFu)); }

QRect ToQRect(Rect r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// The text font's family: Tahoma from its file, or Qt's default sans font when
// the file is missing or unreadable. Registered once per process.
QFont BaseTextFont() {
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kTextFontFile));
        return id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    QFont font;
    if (family.isEmpty()) {
        font.setStyleHint(QFont::SansSerif);
        font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    } else {
        font.setFamily(family);
    }
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// Reads a big-endian 16-bit unsigned value of a font table.
int TableU16(const QByteArray& table, int offset) {
    return (static_cast<unsigned char>(table[offset]) << 8) | static_cast<unsigned char>(table[offset + 1]);
}

QImage ToQImage(const Bitmap& bitmap) {
    QImage image(bitmap.width, bitmap.height, QImage::Format_RGB32);
    for (int y = 0; y < bitmap.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.width; ++x) {
            line[x] = 0xFF000000u | bitmap.pixels[static_cast<std::size_t>(y) * bitmap.width + x];
        }
    }
    return image;
}

QImage LoadPicture(const std::string& assetsDir, const char* name, int width, int height) {
    const std::string path = (std::filesystem::path(assetsDir) / name).string();
    Bitmap bitmap;
    try {
        bitmap = LoadBmp(path);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("raster canvas: cannot load picture: ") + e.what());
    }
    if (bitmap.width != width || bitmap.height != height) {
        throw std::runtime_error("raster canvas: picture '" + path + "' is " + std::to_string(bitmap.width) + " x " +
                                 std::to_string(bitmap.height) + " pixels, expected " + std::to_string(width) +
                                 " x " + std::to_string(height));
    }
    return ToQImage(bitmap);
}

// A painter on the surface that writes colours as they are (no blending) and
// never antialiases.
class SurfacePainter : public QPainter {
public:
    explicit SurfacePainter(QImage* image) : QPainter(image) {
        setCompositionMode(QPainter::CompositionMode_Source);
        setRenderHint(QPainter::Antialiasing, false);
        setRenderHint(QPainter::TextAntialiasing, false);
        setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
};

}  // namespace

void PrepareOffscreenEnvironment() {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        // Qt wants a private runtime folder; without one it warns on every run.
        const QString runtime = QDir::tempPath() + "/station-runtime-" + QString::number(getuid());
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }
}

void EnsureGuiApplication() {
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        if (qobject_cast<QGuiApplication*>(existing) == nullptr) {
            throw std::runtime_error(
                "raster canvas: text needs a QGuiApplication, but a QCoreApplication without GUI support exists");
        }
        return;
    }
    PrepareOffscreenEnvironment();
    static int argc = 1;
    static char name[] = "station";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own globals (the font cache among them)
    // are torn down first, and destroying the application after them crashes.
    static QGuiApplication* const app = new QGuiApplication(argc, argv);
    (void)app;
}

RasterCanvas::RasterCanvas(const std::string& assetsDir, Drawing drawing)
    : m_drawing(drawing),
      image_(kImage1Width, kImage1Height, QImage::Format_RGB32),
      controller_(LoadPicture(assetsDir, "controller.bmp", 306, 215)),
      highlight_(LoadPicture(assetsDir, "highlight.bmp", 306, 215)),
      headset_(LoadPicture(assetsDir, "headset.bmp", 78, 58)) {
    EnsureGuiApplication();
    image_.fill(ToQColor(clBlack));
}

RasterCanvas::~RasterCanvas() = default;

RasterCanvas::RasterCanvas(RasterCanvas&& other) noexcept
    : m_drawing(other.m_drawing),
      fonts_(std::move(other.fonts_)),
      m_stamps(std::move(other.m_stamps)),
      m_frames(std::move(other.m_frames)),
      m_immediateChanged(other.m_immediateChanged),
      m_immediateOps(other.m_immediateOps),
      image_(std::move(other.image_)),
      controller_(std::move(other.controller_)),
      highlight_(std::move(other.highlight_)),
      headset_(std::move(other.headset_)) {
    m_frames.Retarget(*this);
}

void RasterCanvas::FillRect(Rect r, Color brush) {
    Take(FillOp(r, brush));
}

void RasterCanvas::Ellipse(Rect r, Color pen, int penWidth, Color brush) {
    Take(EllipseOp(r, pen, penWidth, brush));
}

void RasterCanvas::Line(Point from, Point to, Color pen, int penWidth) {
    Take(LineOp(from, to, pen, penWidth));
}

void RasterCanvas::TextOut(Point p, std::string_view text, int pointSize, Color font, Color background) {
    PixelSizeForPoints(pointSize);  // a bad size fails here, not when the frame is drawn
    Take(TextOp(p, text, pointSize, font, background));
}

void RasterCanvas::CopyBlock(Point dest, Picture picture, Rect from) {
    PictureImage(picture);  // an unknown picture fails here
    Take(CopyOp(dest, picture, from));
}

void RasterCanvas::Take(CanvasOp op) {
    if (m_drawing == Drawing::Immediate) {
        SurfacePainter painter(&image_);
        PaintWith(painter, image_, op);
        ++m_immediateOps;
        m_immediateChanged = true;
        return;
    }
    m_frames.Add(std::move(op));
}

const QImage& RasterCanvas::Image() const {
    m_frames.Flush();
    return image_;
}

std::vector<Rect> RasterCanvas::Present() {
    if (m_drawing == Drawing::Immediate) {
        if (!m_immediateChanged) return {};
        m_immediateChanged = false;
        return {Rect{0, 0, kImage1Width, kImage1Height}};
    }
    return m_frames.TakeChanged();
}

void RasterCanvas::BeginClip(const std::vector<Rect>& rects) { m_clip = rects; }

void RasterCanvas::EndClip() {
    m_painter.reset();
    m_clip.clear();
}

QPainter& RasterCanvas::Painter() {
    if (!m_painter) {
        m_painter = std::make_unique<SurfacePainter>(&image_);
        if (!m_clip.empty()) {
            QRegion region;
            for (const Rect& r : m_clip) region += ToQRect(r);
            m_painter->setClipRegion(region);
        }
    }
    return *m_painter;
}

void RasterCanvas::Draw(const CanvasOp& op) {
    switch (op.kind) {
    case CanvasOp::Fill:
        FillPixels(op.rect, op.brush);
        return;
    case CanvasOp::Copy:
        CopyPixels(op.from, PictureImage(op.picture), op.rect);
        return;
    case CanvasOp::Text:
    case CanvasOp::Line:
    case CanvasOp::Ellipse:
        break;
    }
    const Stamp& stamp = StampFor(op);
    if (stamp.usable) {
        const bool text = op.kind == CanvasOp::Text;
        StampPixels(AnchorOf(op), stamp, text ? op.font : op.pen, text ? op.background : op.brush);
        return;
    }
    QPainter& painter = Painter();
    painter.save();
    PaintWith(painter, image_, op);
    painter.restore();
}

namespace {

// Runs `write(part)` for the parts of r within the clip (the whole surface
// when there is none) and the surface.
template <typename Write>
void ForClipped(Rect r, const std::vector<Rect>& clip, Write&& write) {
    const Rect surface{0, 0, kImage1Width, kImage1Height};
    if (clip.empty()) {
        const Rect in = Intersection(r, surface);
        if (!IsEmpty(in)) write(in);
        return;
    }
    for (const Rect& c : clip) {
        const Rect in = Intersection(Intersection(r, c), surface);
        if (!IsEmpty(in)) write(in);
    }
}

QRgb* Row(QImage& image, int y) {
    // Written in place: the image is never shared, and a painter may be
    // drawing on it at the same time (see Pixels).
    return const_cast<QRgb*>(reinterpret_cast<const QRgb*>(image.constScanLine(y)));
}

}  // namespace

namespace {

// The surface's pixels for direct writes: the image is never shared, and a
// painter may be drawing on it at the same time, so it is not detached.
struct Pixels {
    explicit Pixels(const QImage& image)
        : bits(const_cast<uchar*>(image.constBits())), stride(static_cast<std::size_t>(image.bytesPerLine())) {}
    QRgb* Row(int y) const { return reinterpret_cast<QRgb*>(bits + stride * static_cast<std::size_t>(y)); }
    uchar* bits;
    std::size_t stride;
};

}  // namespace

void RasterCanvas::FillPixels(Rect r, Color c) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    const QRgb value = 0xFF000000u | (c.rgb & 0xFFFFFFu);
    const Pixels surface(image_);
    ForClipped(r, m_clip, [&](Rect in) {
        for (int y = in.top; y < in.bottom; ++y) std::fill(surface.Row(y) + in.left, surface.Row(y) + in.right, value);
    });
}

void RasterCanvas::CopyPixels(Point dest, const QImage& source, Rect from) {
    if (from.right <= from.left || from.bottom <= from.top) return;
    const Rect copied = Intersection(from, {0, 0, source.width(), source.height()});
    if (IsEmpty(copied)) return;
    const int dx = dest.x - from.left, dy = dest.y - from.top;
    const Pixels surface(image_);
    const Pixels picture(source);
    ForClipped({copied.left + dx, copied.top + dy, copied.right + dx, copied.bottom + dy}, m_clip, [&](Rect in) {
        for (int y = in.top; y < in.bottom; ++y) {
            const QRgb* src = picture.Row(y - dy) + (in.left - dx);
            std::copy(src, src + in.Width(), surface.Row(y) + in.left);
        }
    });
}

void RasterCanvas::StampPixels(Point anchor, const Stamp& stamp, Color first, Color second) {
    const QRgb colors[2] = {0xFF000000u | (first.rgb & 0xFFFFFFu), 0xFF000000u | (second.rgb & 0xFFFFFFu)};
    const Rect at{anchor.x + stamp.bounds.left, anchor.y + stamp.bounds.top, anchor.x + stamp.bounds.right,
                  anchor.y + stamp.bounds.bottom};
    if (!IsEmpty(stamp.box)) {
        FillPixels({anchor.x + stamp.box.left, anchor.y + stamp.box.top, anchor.x + stamp.box.right,
                    anchor.y + stamp.box.bottom},
                   second);
    }
    const Pixels surface(image_);
    ForClipped(at, m_clip, [&](Rect in) {
        // The spans run top to bottom: skip to the first row inside.
        const int firstRow = in.top - anchor.y;
        auto span = std::lower_bound(stamp.spans.begin(), stamp.spans.end(), firstRow,
                                     [](const Stamp::Span& s, int row) { return s.y < row; });
        for (; span != stamp.spans.end() && anchor.y + span->y < in.bottom; ++span) {
            const int left = std::max(anchor.x + span->left, in.left);
            const int right = std::min(anchor.x + span->right, in.right);
            if (left < right) std::fill(surface.Row(anchor.y + span->y) + left, surface.Row(anchor.y + span->y) + right,
                                        colors[span->second ? 1 : 0]);
        }
    });
}

void RasterCanvas::PaintWith(QPainter& painter, QImage& device, const CanvasOp& op) {
    switch (op.kind) {
    case CanvasOp::Fill: {
        const Rect r = op.rect;
        if (r.right <= r.left || r.bottom <= r.top) return;
        painter.fillRect(ToQRect(Intersection(r, {0, 0, device.width(), device.height()})), ToQColor(op.brush));
        return;
    }
    case CanvasOp::Ellipse: {
        const Rect r = op.rect;
        if (r.right <= r.left || r.bottom <= r.top) return;
        // One larger than Qt's coordinates reach is not drawn.
        constexpr long long kLargest = 1 << 24;
        if (static_cast<long long>(r.right) - r.left > kLargest || static_cast<long long>(r.bottom) - r.top > kLargest) {
            return;
        }
        // Within the clip of a replayed frame, when there is one.
        painter.setClipRect(ToQRect(r), Qt::IntersectClip);
        painter.setBrush(ToQColor(op.brush));
        if (op.penWidth <= 1) {
            // A one-pixel outline lies to the right of and below the path, so the
            // path runs through the first and the last-but-one column and row.
            painter.setPen(QPen(ToQColor(op.pen), 0));
            painter.drawEllipse(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1));
        } else {
            const double half = op.penWidth / 2.0;
            painter.setPen(QPen(ToQColor(op.pen), op.penWidth));
            painter.drawEllipse(
                QRectF(r.left + half, r.top + half, r.Width() - op.penWidth, r.Height() - op.penWidth));
        }
        return;
    }
    case CanvasOp::Line: {
        const Point from = op.from, to = op.to;
        if (op.penWidth <= 1) {
            // LineTo leaves its end point alone: it is put back after drawing.
            QRgb* end = device.rect().contains(to.x, to.y) ? Row(device, to.y) + to.x : nullptr;
            const QRgb kept = end ? *end : 0;
            painter.setPen(QPen(ToQColor(op.pen), 0));
            painter.drawLine(QPoint(from.x, from.y), QPoint(to.x, to.y));
            if (end) *end = kept;
            return;
        }
        painter.setPen(QPen(ToQColor(op.pen), op.penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(QPointF(from.x, from.y), QPointF(to.x, to.y));
        return;
    }
    case CanvasOp::Text: {
        // A text that far off the surface shows nothing (and its box would
        // overflow Qt's coordinates).
        constexpr int kFar = 1 << 20;
        if (std::abs(static_cast<long long>(op.from.x)) > kFar || std::abs(static_cast<long long>(op.from.y)) > kFar) return;
        const TextFont& f = FontForPixels(PixelSizeForPoints(op.pointSize));
        const QString qtext = QString::fromLatin1(op.text.data(), static_cast<qsizetype>(op.text.size()));
        const int width = f.metrics->horizontalAdvance(qtext);
        const Point p = op.from;
        if (width > 0) painter.fillRect(QRect(p.x, p.y, width, f.ascent + f.descent), ToQColor(op.background));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setFont(f.font);
        painter.setPen(ToQColor(op.font));
        painter.drawText(QPoint(p.x, p.y + f.ascent), qtext);
        return;
    }
    case CanvasOp::Copy: {
        const QImage& source = PictureImage(op.picture);
        const QRect wanted = ToQRect(op.rect);
        if (wanted.isEmpty()) return;
        const QRect copied = wanted.intersected(source.rect());
        if (copied.isEmpty()) return;
        painter.drawImage(QPoint(op.from.x + copied.left() - op.rect.left, op.from.y + copied.top() - op.rect.top),
                          source, copied);
        return;
    }
    }
}

Rect RasterCanvas::Bounds(const CanvasOp& op) {
    switch (op.kind) {
    case CanvasOp::Fill:
        return FillBounds(op.rect);
    case CanvasOp::Ellipse:
    case CanvasOp::Line:
    case CanvasOp::Text: {
        const Stamp& stamp = StampFor(op);
        if (!stamp.usable) return SurfaceBounds(PaintedArea(op));
        const Point a = AnchorOf(op);
        return SurfaceBounds({a.x + stamp.bounds.left, a.y + stamp.bounds.top, a.x + stamp.bounds.right,
                              a.y + stamp.bounds.bottom});
    }
    case CanvasOp::Copy: {
        const QImage& source = PictureImage(op.picture);
        return CopyBounds(op.from, op.rect, source.width(), source.height());
    }
    }
    return SurfaceBounds({0, 0, kImage1Width, kImage1Height});
}

const RasterCanvas::TextFont& RasterCanvas::FontForPixels(int pixelSize) {
    const auto found = fonts_.find(pixelSize);
    if (found != fonts_.end()) return found->second;
    TextFont f;
    f.font = BaseTextFont();
    f.font.setPixelSize(pixelSize);
    // The cell as GDI measures it: the OS/2 Windows ascent and descent at this
    // size, which for Tahoma include the accents and descenders that Qt's own
    // ascent and descent leave out.
    f.metrics = std::make_unique<QFontMetrics>(f.font, &image_);
    f.ascent = f.metrics->ascent();
    f.descent = f.metrics->descent();
    const QRawFont raw = QRawFont::fromFont(f.font);
    const QByteArray os2 = raw.fontTable("OS/2");
    if (os2.size() >= 78 && raw.unitsPerEm() > 0) {
        const double scale = pixelSize / raw.unitsPerEm();
        f.ascent = static_cast<int>(std::lround(TableU16(os2, 74) * scale));
        f.descent = static_cast<int>(std::lround(TableU16(os2, 76) * scale));
    }
    return fonts_.emplace(pixelSize, std::move(f)).first->second;
}

Point RasterCanvas::AnchorOf(const CanvasOp& op) {
    return op.kind == CanvasOp::Ellipse ? Point{op.rect.left, op.rect.top} : op.from;
}

Rect RasterCanvas::PaintedArea(const CanvasOp& op) {
    // Generous: the scratch image must hold every pixel the painter sets.
    // Coordinates far off the surface are held first (so no sum overflows);
    // that keeps what lies on the surface within the area.
    const auto held = [](int v) { return std::clamp(v, -(1 << 20), 1 << 20); };
    const Point from{held(op.from.x), held(op.from.y)}, to{held(op.to.x), held(op.to.y)};
    const Rect r{std::min(held(op.rect.left), held(op.rect.right)), std::min(held(op.rect.top), held(op.rect.bottom)),
                 std::max(held(op.rect.left), held(op.rect.right)), std::max(held(op.rect.top), held(op.rect.bottom))};
    switch (op.kind) {
    case CanvasOp::Text: {
        const int pixelSize = PixelSizeForPoints(op.pointSize);
        const TextFont& f = FontForPixels(pixelSize);
        const QString qtext = QString::fromLatin1(op.text.data(), static_cast<qsizetype>(op.text.size()));
        const QRect box(from.x, from.y, f.metrics->horizontalAdvance(qtext), f.ascent + f.descent);
        const QRect ink = f.metrics->boundingRect(qtext).translated(from.x, from.y + f.ascent);
        const QRect all = box.united(ink).adjusted(-pixelSize - 4, -pixelSize - 4, pixelSize + 4, pixelSize + 4);
        return {all.left(), all.top(), all.right() + 1, all.bottom() + 1};
    }
    case CanvasOp::Line: {
        const int m = std::clamp(op.penWidth, 1, 1 << 12) + 4;
        return {std::min(from.x, to.x) - m, std::min(from.y, to.y) - m, std::max(from.x, to.x) + m,
                std::max(from.y, to.y) + m};
    }
    case CanvasOp::Ellipse: {
        // Qt's fill of a flat ellipse can spill over the clip at its widest
        // rows, by up to a few pixels; a margin of its larger side holds that.
        const int m = std::min(std::max(r.Width(), r.Height()), 1 << 12) + 4;
        return {r.left - m, r.top - m, r.right + m, r.bottom + m};
    }
    default:
        return {0, 0, kImage1Width, kImage1Height};
    }
}

const RasterCanvas::Stamp& RasterCanvas::StampFor(const CanvasOp& op) {
    std::string key;
    switch (op.kind) {
    case CanvasOp::Text:
        key = "T" + std::to_string(op.pointSize) + '\n' + op.text;
        break;
    case CanvasOp::Line:
        key = "L" + std::to_string(static_cast<long long>(op.to.x) - op.from.x) + ',' +
              std::to_string(static_cast<long long>(op.to.y) - op.from.y) + ',' + std::to_string(op.penWidth);
        break;
    default:
        key = "E" + std::to_string(static_cast<long long>(op.rect.right) - op.rect.left) + ',' +
              std::to_string(static_cast<long long>(op.rect.bottom) - op.rect.top) + ',' + std::to_string(op.penWidth);
        break;
    }
    const Point anchor = AnchorOf(op);
    const Rect surface{0, 0, kImage1Width, kImage1Height};
    if (const auto found = m_stamps.find(key); found != m_stamps.end()) {
        // Still wholly on the surface at this place?
        const Rect& a = found->second.area;
        const auto within = [](long long v, int limit) { return v >= 0 && v <= limit; };
        if (within(static_cast<long long>(anchor.x) + a.left, kImage1Width) &&
            within(static_cast<long long>(anchor.x) + a.right, kImage1Width) &&
            within(static_cast<long long>(anchor.y) + a.top, kImage1Height) &&
            within(static_cast<long long>(anchor.y) + a.bottom, kImage1Height)) {
            return found->second;
        }
    }
    const Rect area = PaintedArea(op);
    const Rect visible = Intersection(area, surface);
    if (IsEmpty(visible) || area.Width() > (1 << 14) || area.Height() > (1 << 14)) {
        // Nothing of it on the surface: an empty stamp. Too large a scratch
        // image: the painter draws it.
        m_edgeStamp = Stamp{};
        m_edgeStamp.usable = IsEmpty(visible);
        return m_edgeStamp;
    }
    // A shape reaching over the surface's edge is cut there, as the painter
    // cuts it: its scratch image ends where the surface ends, and its stamp
    // holds for this place only.
    const bool edge = !(visible == area);

    // Drawn in two marker colours onto a clear scratch image over the area.
    constexpr QRgb kFirst = 0xFFFF0000u, kSecond = 0xFF0000FFu;
    QImage scratch(visible.Width(), visible.Height(), QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    CanvasOp moved = op;
    const int dx = -visible.left, dy = -visible.top;
    moved.from = {op.from.x + dx, op.from.y + dy};
    moved.to = {op.to.x + dx, op.to.y + dy};
    moved.rect = {op.rect.left + dx, op.rect.top + dy, op.rect.right + dx, op.rect.bottom + dy};
    moved.pen = moved.font = Color{kFirst & 0xFFFFFFu};
    moved.brush = moved.background = Color{kSecond & 0xFFFFFFu};
    {
        SurfacePainter painter(&scratch);
        PaintWith(painter, scratch, moved);
    }
    Stamp stamp;
    stamp.area = {area.left - anchor.x, area.top - anchor.y, area.right - anchor.x, area.bottom - anchor.y};
    const int toAnchorX = visible.left - anchor.x, toAnchorY = visible.top - anchor.y;
    for (int y = 0; y < scratch.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
        int x = 0;
        while (x < scratch.width()) {
            const QRgb c = row[x];
            if (qAlpha(c) == 0) {
                ++x;
                continue;
            }
            if (c != kFirst && c != kSecond) stamp.usable = false;  // blended: not a plain pixel
            const int start = x;
            while (x < scratch.width() && row[x] == c) ++x;
            // Ink on a border the surface does not share: the margin was too small.
            if ((y == 0 && visible.top > 0) || (y == scratch.height() - 1 && visible.bottom < kImage1Height) ||
                (start == 0 && visible.left > 0) || (x == scratch.width() && visible.right < kImage1Width)) {
                stamp.usable = false;
            }
            const Stamp::Span span{y + toAnchorY, start + toAnchorX, x + toAnchorX, c == kSecond};
            stamp.spans.push_back(span);
            stamp.bounds = Union(stamp.bounds, {span.left, span.y, span.right, span.y + 1});
        }
    }
    // A box of the second colour holding every pixel of that colour, with
    // nothing unset inside: kept as the box and the first colour's spans.
    Rect second{};
    long long secondPixels = 0, firstInside = 0;
    for (const Stamp::Span& span : stamp.spans) {
        if (span.second) {
            second = Union(second, {span.left, span.y, span.right, span.y + 1});
            secondPixels += span.right - span.left;
        }
    }
    for (const Stamp::Span& span : stamp.spans) {
        if (!span.second) {
            const Rect in = Intersection({span.left, span.y, span.right, span.y + 1}, second);
            if (!IsEmpty(in)) firstInside += in.Width();
        }
    }
    if (!IsEmpty(second) && secondPixels + firstInside == static_cast<long long>(second.Width()) * second.Height()) {
        stamp.box = second;
        stamp.spans.erase(std::remove_if(stamp.spans.begin(), stamp.spans.end(),
                                         [](const Stamp::Span& span) { return span.second; }),
                          stamp.spans.end());
    }
    if (edge) {
        m_edgeStamp = std::move(stamp);
        return m_edgeStamp;
    }
    // Numbers change from tick to tick: the cache must not grow without end.
    constexpr std::size_t kMaxStamps = 4096;
    if (m_stamps.size() >= kMaxStamps) m_stamps.clear();
    return m_stamps.emplace(std::move(key), std::move(stamp)).first->second;
}

void RasterCanvas::SavePng(const std::string& path) const {
    if (!Image().save(QString::fromStdString(path), "PNG")) {
        throw std::runtime_error("raster canvas: cannot write PNG file '" + path + "'");
    }
}

int RasterCanvas::PixelSizeForPoints(int pointSize) {
    constexpr int kMaxPoints = 1000;
    if (pointSize <= 0 || pointSize > kMaxPoints) {
        throw std::invalid_argument("raster canvas: text size " + std::to_string(pointSize) + " pt is outside 1 to " +
                                    std::to_string(kMaxPoints) + " pt");
    }
    return (pointSize * 96 + 36) / 72;
}

const QImage& RasterCanvas::PictureImage(Picture picture) const {
    switch (picture) {
        case Picture::Controller:
            return controller_;
        case Picture::Highlight:
            return highlight_;
        case Picture::Headset:
            return headset_;
    }
    throw std::invalid_argument("raster canvas: unknown picture " + std::to_string(static_cast<int>(picture)));
}

}  // namespace station
