// The Qt raster canvas: pixels of each drawing operation, picture loading and
// PNG snapshots.
#ifdef STATION_HAVE_RASTER

#include "platform/linux/raster_canvas.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "view/bitmap.h"

#ifndef STATION_ASSETS_DIR
#error "STATION_ASSETS_DIR must name the assets folder"
#endif

namespace station {
namespace {

namespace fs = std::filesystem;

// Colours are held as 0xRRGGBB, so a Color's rgb compares directly with what At returns.
constexpr Color kRed{0xFF0000};
constexpr Color kBlue{0x0000FF};

// QImage::pixel gives 0xAARRGGBB. The mask drops the alpha byte; without it an opaque black pixel
// would read 0xFF000000 and never equal 0.
std::uint32_t At(const RasterCanvas& canvas, int x, int y) { return canvas.Image().pixel(x, y) & 0xFFFFFFu; }

std::string Where(int x, int y) { return "at (" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// A canvas filled with one colour, so that pixels left alone can be told
// from pixels drawn black.
RasterCanvas Filled(Color c) {
    // The constructor loads its pictures from this folder and throws if one is missing or has the
    // wrong size, so even the tests that draw no picture need the assets folder.
    RasterCanvas canvas(STATION_ASSETS_DIR);
    canvas.FillRect({0, 0, kImage1Width, kImage1Height}, c);
    return canvas;
}

// Counts the surface pixels for which `pred(x, y)` fails, reporting the first few.
int CountMismatches(const std::function<bool(int, int)>& pred, const std::string& what) {
    // ADD_FAILURE is not fatal, so the scan goes on after a mismatch. With 8 wrong pixels the
    // first 5 are reported by position and 8 is returned, which the caller's EXPECT_EQ against 0
    // reports as well.
    int bad = 0;
    for (int y = 0; y < kImage1Height; ++y) {
        for (int x = 0; x < kImage1Width; ++x) {
            if (pred(x, y)) continue;
            if (++bad <= 5) ADD_FAILURE() << what << " wrong " << Where(x, y);
        }
    }
    return bad;
}

// Left and top belong to the rectangle, right and bottom do not: {0, 0, 1, 1} holds only (0, 0).
// An empty or upside-down rectangle holds no pixel, so it can stand for "nothing drawn" in the
// expectations.
bool Inside(Rect r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// A folder that lives as long as one test. Create it inside a running test only:
// current_test_info() is null elsewhere, and the test's name is part of the path.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("raster_canvas_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The same seed and test name give the same path again, so leftovers of an earlier run are
        // cleared first. The missing-picture test relies on starting with an empty folder.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        // A destructor must not throw; the overload taking an error_code keeps a failed removal
        // from ending the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

TEST(RasterCanvasFill, CoversExactlyLeftTopUpToRightBottomExclusive) {
    const struct {
        Rect rect;
        Rect expected;  // the pixels that change, after clipping to the surface
    } cases[] = {
        {{65, 100, 85, 355}, {65, 100, 85, 355}},
        {{0, 0, 1, 1}, {0, 0, 1, 1}},
        {{600, 400, 700, 500}, {600, 400, kImage1Width, kImage1Height}},
        {{-5, -5, 3, 2}, {0, 0, 3, 2}},
        {{10, 10, 10, 20}, {}},  // empty: no width
        {{10, 20, 30, 10}, {}},  // upside down: nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rect.left) + "," + std::to_string(c.rect.top) + "," +
                     std::to_string(c.rect.right) + "," + std::to_string(c.rect.bottom));
        // Each case gets a fresh black surface, so white found outside the expected pixels can
        // only come from this case's FillRect.
        RasterCanvas canvas = Filled(clBlack);
        canvas.FillRect(c.rect, clWhite);
        EXPECT_EQ(0, CountMismatches(
                         [&](int x, int y) { return At(canvas, x, y) == (Inside(c.expected, x, y) ? 0xFFFFFFu : 0u); },
                         "fill"));
    }
}

TEST(RasterCanvasCopy, CopiesPicturePixelsAndLeavesTheRestAlone) {
    // The expected pixels are read from the same picture files with LoadBmp, independently of the
    // canvas's own drawing.
    const Bitmap controller = LoadBmp(std::string(STATION_ASSETS_DIR) + "/controller.bmp");
    const Bitmap highlight = LoadBmp(std::string(STATION_ASSETS_DIR) + "/highlight.bmp");
    const Bitmap headset = LoadBmp(std::string(STATION_ASSETS_DIR) + "/headset.bmp");
    const struct {
        const char* name;
        Point dest;
        Picture picture;
        const Bitmap* bitmap;
        Rect from;
    } cases[] = {
        // The base frame: a block larger than the picture.
        {"controller block", {150, 100}, Picture::Controller, &controller, {0, 0, 506, 265}},
        {"button A highlight", {379, 168}, Picture::Highlight, &highlight, {229, 68, 252, 91}},
        {"headset icon", {269, 259}, Picture::Headset, &headset, {0, 0, 78, 58}},
        {"source before the picture", {0, 0}, Picture::Headset, &headset, {-10, -5, 20, 20}},
        {"beyond the surface", {590, 380}, Picture::Headset, &headset, {0, 0, 78, 58}},
        {"entirely outside the picture", {10, 10}, Picture::Controller, &controller, {306, 0, 400, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RasterCanvas canvas = Filled(kRed);
        canvas.CopyBlock(c.dest, c.picture, c.from);
        const Rect pictureBounds{0, 0, c.bitmap->width, c.bitmap->height};
        EXPECT_EQ(0, CountMismatches(
                         [&](int x, int y) {
                             // Maps the surface pixel back to the source pixel it should show. In
                             // "source before the picture", (0, 0) maps to (-10, -5), outside the
                             // picture, and must stay red; (10, 5) maps to (0, 0) and must hold
                             // the picture's first pixel.
                             const int sx = x - c.dest.x + c.from.left;
                             const int sy = y - c.dest.y + c.from.top;
                             // Both tests are needed: the source rectangle may reach past the
                             // picture, and the picture past the source rectangle. Either way the
                             // surface must keep its old colour there.
                             const bool copied = Inside(c.from, sx, sy) && Inside(pictureBounds, sx, sy);
                             return At(canvas, x, y) == (copied ? c.bitmap->at(sx, sy) : kRed.rgb);
                         },
                         "copy"));
    }
}

TEST(RasterCanvasCopy, BaseFrameLeavesBlackBeyondThePicture) {
    const Bitmap controller = LoadBmp(std::string(STATION_ASSETS_DIR) + "/controller.bmp");
    RasterCanvas canvas = Filled(clBlack);
    canvas.CopyBlock({150, 100}, Picture::Controller, {0, 0, 506, 265});
    EXPECT_EQ(At(canvas, 150, 100), controller.at(0, 0));
    // The picture is 306 x 215, so its last pixel (305, 214) lands on (150 + 305, 100 + 214) =
    // (455, 314).
    EXPECT_EQ(At(canvas, 455, 314), controller.at(305, 214));
    // The 506 x 265 block covers rows 100 to 364 on the surface, but the picture ends before
    // column 456 and row 315. This loop checks the part to the right of it, the next one the part
    // below; together they cover the rest of the block.
    for (int y = 100; y < 365; ++y) {
        for (int x = 456; x < kImage1Width; ++x) ASSERT_EQ(At(canvas, x, y), 0u) << Where(x, y);
    }
    for (int y = 315; y < 365; ++y) {
        for (int x = 150; x < kImage1Width; ++x) ASSERT_EQ(At(canvas, x, y), 0u) << Where(x, y);
    }
}

TEST(RasterCanvasEllipse, FillsInsideOutlinesAtTheEdgesAndStaysInItsRectangle) {
    const struct {
        Rect rect;
        int penWidth;
    } cases[] = {
        {{247, 187, 263, 201}, 1},  // a d-pad target
        {{379, 168, 402, 191}, 1},  // button A
        {{20, 300, 60, 340}, 4},
        {{100, 100, 140, 120}, 0},  // width 0 draws like 1
    };
    for (const auto& c : cases) {
        const Rect r = c.rect;
        SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top) + " pen " + std::to_string(c.penWidth));
        RasterCanvas canvas = Filled(kRed);
        canvas.Ellipse(r, clBlack, c.penWidth, clWhite);

        // For the first case this is (255, 194), which lies inside the outline; the edge checks
        // below walk out from it along its row and column.
        const int cx = (r.left + r.right) / 2;
        const int cy = (r.top + r.bottom) / 2;
        EXPECT_EQ(At(canvas, cx, cy), clWhite.rgb) << "centre";
        // The outline reaches the rectangle's first and last column and row.
        EXPECT_EQ(At(canvas, r.left, cy), clBlack.rgb) << "left edge";
        EXPECT_EQ(At(canvas, r.right - 1, cy), clBlack.rgb) << "right edge";
        EXPECT_EQ(At(canvas, cx, r.top), clBlack.rgb) << "top edge";
        EXPECT_EQ(At(canvas, cx, r.bottom - 1), clBlack.rgb) << "bottom edge";
        // Pen width 0 counts as 1. With pen 4 and left edge 20, columns 20 to 23 may be outline,
        // and column 24 on the centre row must already be filled white.
        const int thick = c.penWidth > 1 ? c.penWidth : 1;
        EXPECT_EQ(At(canvas, r.left + thick, cy), clWhite.rgb) << "inside the outline";
        for (const Point corner : {Point{r.left, r.top}, Point{r.right - 1, r.top}, Point{r.left, r.bottom - 1},
                                   Point{r.right - 1, r.bottom - 1}}) {
            EXPECT_EQ(At(canvas, corner.x, corner.y), kRed.rgb) << "corner " << Where(corner.x, corner.y);
        }
        // Pixels inside the rectangle pass unseen here, as the checks above deal with them;
        // everything outside must still be the red background.
        EXPECT_EQ(0, CountMismatches([&](int x, int y) { return Inside(r, x, y) || At(canvas, x, y) == kRed.rgb; },
                                     "outside the rectangle"));
    }
}

TEST(RasterCanvasEllipse, EmptyRectangleDrawsNothing) {
    RasterCanvas canvas = Filled(kRed);
    // The first rectangle has no width, the second has its top below its bottom. Neither may leave
    // even a trace of the outline.
    canvas.Ellipse({50, 50, 50, 80}, clBlack, 1, clWhite);
    canvas.Ellipse({50, 80, 90, 50}, clBlack, 4, clWhite);
    EXPECT_EQ(0, CountMismatches([&](int x, int y) { return At(canvas, x, y) == kRed.rgb; }, "empty ellipse"));
}

TEST(RasterCanvasLine, CoversThePenWidthAlongTheLine) {
    // Every pixel of `covered` must be drawn, but beyond it only the `clear` points are checked.
    // The wide lines include their end point, column 218 in the first case; columns 219 and 220
    // are left unchecked, while 221 must be untouched.
    const struct {
        const char* name;
        Point from, to;
        int width;
        Rect covered;             // every pixel drawn
        std::vector<Point> clear;  // pixels left alone
    } cases[] = {
        // A stick cross's horizontal stroke: rows y - 2 to y + 1.
        {"4 px horizontal", {208, 157}, {218, 157}, 4, {208, 155, 219, 159}, {{213, 154}, {213, 159}, {221, 157}}},
        {"4 px vertical", {213, 152}, {213, 162}, 4, {211, 152, 215, 163}, {{210, 157}, {215, 157}, {213, 165}}},
        // A one-pixel line leaves its end point alone, as LineTo does.
        {"1 px horizontal", {10, 10}, {20, 10}, 1, {10, 10, 20, 11}, {{20, 10}, {15, 9}, {15, 11}, {9, 10}}},
        {"1 px vertical upwards", {30, 40}, {30, 30}, 1, {30, 31, 31, 41}, {{30, 30}, {29, 35}, {31, 35}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RasterCanvas canvas = Filled(clBlack);
        canvas.Line(c.from, c.to, clFuchsia, c.width);
        for (int y = c.covered.top; y < c.covered.bottom; ++y) {
            for (int x = c.covered.left; x < c.covered.right; ++x) {
                EXPECT_EQ(At(canvas, x, y), clFuchsia.rgb) << Where(x, y);
            }
        }
        for (const Point p : c.clear) EXPECT_EQ(At(canvas, p.x, p.y), 0u) << Where(p.x, p.y);
    }
}

TEST(RasterCanvasText, PointSizesAreDrawnAt96Dpi) {
    const struct {
        int points;
        int pixels;
    } cases[] = {{8, 11}, {12, 16}, {14, 19}, {1, 1}};
    for (const auto& c : cases) EXPECT_EQ(RasterCanvas::PixelSizeForPoints(c.points), c.pixels) << c.points << " pt";
    RasterCanvas canvas = Filled(clBlack);
    for (const int bad : {0, -12, 1001}) {
        EXPECT_THROW(canvas.TextOut({0, 0}, "x", bad, clYellow, clBlack), std::invalid_argument) << bad << " pt";
    }
}

// The box of pixels that differ from the black surface.
Rect ChangedBox(const RasterCanvas& canvas) {
    // Starts inside out, so the first changed pixel sets all four sides. If nothing changed it
    // stays that way, with left and top beyond right and bottom.
    Rect box{kImage1Width, kImage1Height, 0, 0};
    for (int y = 0; y < kImage1Height; ++y) {
        for (int x = 0; x < kImage1Width; ++x) {
            // Black drawn on black cannot be seen, so callers need a text background other than
            // black for the box to show its full extent.
            if (At(canvas, x, y) == 0) continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            // The + 1 keeps right and bottom exclusive, so Width() and Height() count pixels.
            box.right = std::max(box.right, x + 1);
            box.bottom = std::max(box.bottom, y + 1);
        }
    }
    return box;
}

TEST(RasterCanvasText, DrawsGlyphsOnAnOpaqueBoxStartingAtThePoint) {
    const struct {
        Point at;
        const char* text;
        int points;
    } cases[] = {
        {{500, 30}, "SN: 0A1B2C", 12},
        {{400, 30}, "SN: 0A1B2C---OverLoad", 14},
        {{200, 25}, "LX :-32768", 12},
        {{65, 50}, "255", 12},
    };
    // Three cases use 12 pt and the last one's height stays in the map; it is compared with the 14
    // pt height after the loop.
    std::map<int, int> heightByPoints;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RasterCanvas canvas = Filled(clBlack);
        canvas.TextOut(c.at, c.text, c.points, clYellow, kBlue);
        const Rect box = ChangedBox(canvas);
        EXPECT_EQ(box.left, c.at.x);
        EXPECT_EQ(box.top, c.at.y);
        // The limits are loose so as not to depend on exact font metrics. At 12 pt, 16 pixels, the
        // box must be 16 to 24 high, and the ten characters of "SN: 0A1B2C" must be wider than 16
        // / 3 * 10 = 50, the division being done in integers.
        const int pixels = RasterCanvas::PixelSizeForPoints(c.points);
        EXPECT_GE(box.Height(), pixels);
        EXPECT_LE(box.Height(), pixels * 3 / 2);
        EXPECT_GT(box.Width(), pixels / 3 * static_cast<int>(std::string(c.text).size()));
        int glyphPixels = 0;
        for (int y = box.top; y < box.bottom; ++y) {
            for (int x = box.left; x < box.right; ++x) {
                const std::uint32_t p = At(canvas, x, y);
                // Only the exact text and background colours are accepted, so smoothed glyph edges
                // with blended colours would fail here.
                if (p == clYellow.rgb) ++glyphPixels;
                else ASSERT_EQ(p, kBlue.rgb) << "neither text nor background " << Where(x, y);
            }
        }
        EXPECT_GT(glyphPixels, 3 * static_cast<int>(std::string(c.text).size()));
        heightByPoints[c.points] = box.Height();
    }
    EXPECT_GT(heightByPoints[14], heightByPoints[12]);
}

TEST(RasterCanvasText, EmptyTextDrawsNothing) {
    RasterCanvas canvas = Filled(clBlack);
    canvas.TextOut({500, 30}, "", 12, clYellow, kBlue);
    EXPECT_EQ(0, CountMismatches([&](int x, int y) { return At(canvas, x, y) == 0u; }, "empty text"));
}

TEST(RasterCanvasSnapshot, SavesAPngThatLoadsBackUnchanged) {
    TempDir dir;
    RasterCanvas canvas = Filled(clBlack);
    canvas.CopyBlock({150, 100}, Picture::Controller, {0, 0, 506, 265});
    canvas.FillRect({65, 100, 85, 355}, clWhite);
    const std::string path = (dir.path / "frame.png").string();
    canvas.SavePng(path);

    QImage loaded;
    ASSERT_TRUE(loaded.load(QString::fromStdString(path), "PNG"));
    EXPECT_EQ(loaded.width(), kImage1Width);
    EXPECT_EQ(loaded.height(), kImage1Height);
    // The PNG may load in another pixel format; converting to RGB32 gives both sides the same
    // layout before the alpha byte is masked off.
    const QImage saved = loaded.convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(0, CountMismatches([&](int x, int y) { return (saved.pixel(x, y) & 0xFFFFFFu) == At(canvas, x, y); },
                                 "reloaded snapshot"));

    // SavePng does not create missing folders: it must report the failure by throwing, not return
    // as if the snapshot had been written.
    EXPECT_THROW(canvas.SavePng((dir.path / "no such folder" / "frame.png").string()), std::runtime_error);
}

// Builds a canvas only to see whether its pictures load. Just std::runtime_error is turned into
// text; any other exception escapes and fails the calling test.
std::string ErrorOf(const std::string& assetsDir) {
    try {
        RasterCanvas canvas(assetsDir);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

void WriteBmp(const fs::path& path, int width, int height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    // One colour is enough, since only the picture's size matters here. The casts come before the
    // multiplication so that it is done in std::size_t.
    b.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0x123456u);
    const std::vector<std::uint8_t> bytes = EncodeBmp(b);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // canvas reads it. Opening it again for the same path replaces the old contents.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(RasterCanvasPictures, MissingOrMisfitPictureIsNamedInTheError) {
    TempDir dir;
    EXPECT_NE(ErrorOf(dir.path.string()).find("controller.bmp"), std::string::npos) << ErrorOf(dir.path.string());

    WriteBmp(dir.path / "controller.bmp", 306, 215);
    WriteBmp(dir.path / "highlight.bmp", 306, 215);
    const std::string missingHeadset = ErrorOf(dir.path.string());
    EXPECT_NE(missingHeadset.find("headset.bmp"), std::string::npos) << missingHeadset;

    // Width and height are swapped: 58 x 78 has as many pixels as 78 x 58, so a check of the pixel
    // count alone would let it through.
    WriteBmp(dir.path / "headset.bmp", 58, 78);
    const std::string wrongSize = ErrorOf(dir.path.string());
    EXPECT_NE(wrongSize.find("headset.bmp"), std::string::npos) << wrongSize;
    EXPECT_NE(wrongSize.find("expected 78 x 58"), std::string::npos) << wrongSize;

    // Putting the right size in place must clear the error, which shows that the size was the only
    // complaint.
    WriteBmp(dir.path / "headset.bmp", 78, 58);
    EXPECT_EQ(ErrorOf(dir.path.string()), "no error");
}

}  // namespace
}  // namespace station

#endif  // STATION_HAVE_RASTER
