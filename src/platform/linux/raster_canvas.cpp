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

void EnsureGuiApplication() {
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        if (qobject_cast<QGuiApplication*>(existing) == nullptr) {
            throw std::runtime_error(
                "raster canvas: text needs a QGuiApplication, but a QCoreApplication without GUI support exists");
        }
        return;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        // Qt wants a private runtime folder; without one it warns on every run.
        const QString runtime = QDir::tempPath() + "/station-runtime-" + QString::number(getuid());
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }
    static int argc = 1;
    static char name[] = "station";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own globals (the font cache among them)
    // are torn down first, and destroying the application after them crashes.
    static QGuiApplication* const app = new QGuiApplication(argc, argv);
    (void)app;
}

RasterCanvas::RasterCanvas(const std::string& assetsDir)
    : image_(kImage1Width, kImage1Height, QImage::Format_RGB32),
      controller_(LoadPicture(assetsDir, "controller.bmp", 306, 215)),
      highlight_(LoadPicture(assetsDir, "highlight.bmp", 306, 215)),
      headset_(LoadPicture(assetsDir, "headset.bmp", 78, 58)) {
    EnsureGuiApplication();
    image_.fill(ToQColor(clBlack));
}

void RasterCanvas::FillRect(Rect r, Color brush) {
    if (r.Width() <= 0 || r.Height() <= 0) return;
    SurfacePainter painter(&image_);
    painter.fillRect(ToQRect(r), ToQColor(brush));
}

void RasterCanvas::Ellipse(Rect r, Color pen, int penWidth, Color brush) {
    if (r.Width() <= 0 || r.Height() <= 0) return;
    SurfacePainter painter(&image_);
    painter.setClipRect(ToQRect(r));
    painter.setBrush(ToQColor(brush));
    if (penWidth <= 1) {
        // A one-pixel outline lies to the right of and below the path, so the
        // path runs through the first and the last-but-one column and row.
        painter.setPen(QPen(ToQColor(pen), 0));
        painter.drawEllipse(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1));
    } else {
        const double half = penWidth / 2.0;
        painter.setPen(QPen(ToQColor(pen), penWidth));
        painter.drawEllipse(QRectF(r.left + half, r.top + half, r.Width() - penWidth, r.Height() - penWidth));
    }
}

void RasterCanvas::Line(Point from, Point to, Color pen, int penWidth) {
    SurfacePainter painter(&image_);
    if (penWidth <= 1) {
        const bool endInside = image_.rect().contains(to.x, to.y);
        const QRgb end = endInside ? image_.pixel(to.x, to.y) : 0;
        painter.setPen(QPen(ToQColor(pen), 0));
        painter.drawLine(QPoint(from.x, from.y), QPoint(to.x, to.y));
        painter.end();
        if (endInside) image_.setPixel(to.x, to.y, end);
        return;
    }
    painter.setPen(QPen(ToQColor(pen), penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(from.x, from.y), QPointF(to.x, to.y));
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
    const QFontMetrics metrics(f.font, &image_);
    f.ascent = metrics.ascent();
    f.descent = metrics.descent();
    const QRawFont raw = QRawFont::fromFont(f.font);
    const QByteArray os2 = raw.fontTable("OS/2");
    if (os2.size() >= 78 && raw.unitsPerEm() > 0) {
        const double scale = pixelSize / raw.unitsPerEm();
        f.ascent = static_cast<int>(std::lround(TableU16(os2, 74) * scale));
        f.descent = static_cast<int>(std::lround(TableU16(os2, 76) * scale));
    }
    return fonts_.emplace(pixelSize, std::move(f)).first->second;
}

void RasterCanvas::TextOut(Point p, std::string_view text, int pointSize, Color font, Color background) {
    const TextFont& f = FontForPixels(PixelSizeForPoints(pointSize));
    const QString qtext = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    const int width = QFontMetrics(f.font, &image_).horizontalAdvance(qtext);
    SurfacePainter painter(&image_);
    if (width > 0) painter.fillRect(QRect(p.x, p.y, width, f.ascent + f.descent), ToQColor(background));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setFont(f.font);
    painter.setPen(ToQColor(font));
    painter.drawText(QPoint(p.x, p.y + f.ascent), qtext);
}

void RasterCanvas::CopyBlock(Point dest, Picture picture, Rect from) {
    const QImage& source = PictureImage(picture);
    const QRect wanted = ToQRect(from);
    if (wanted.isEmpty()) return;
    const QRect copied = wanted.intersected(source.rect());
    if (copied.isEmpty()) return;
    SurfacePainter painter(&image_);
    painter.drawImage(QPoint(dest.x + copied.left() - from.left, dest.y + copied.top() - from.top), source, copied);
}

void RasterCanvas::SavePng(const std::string& path) const {
    if (!image_.save(QString::fromStdString(path), "PNG")) {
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
