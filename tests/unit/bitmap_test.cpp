// BMP reading and writing, and the three pictures in assets/.
#include "view/bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef STATION_ASSETS_DIR
#error "STATION_ASSETS_DIR must name the assets folder"
#endif

namespace station {
namespace {

// Checks the BMP codec on bytes held in memory, then uses it to check the pictures on disk.
// Pattern supplies bitmaps for round trips and for the good file that the malformed cases damage,
// while File32 builds the 32-bit layouts byte by byte, so that reading them does not depend on
// EncodeBmp. DecodeError turns a refusal into text, letting the tests compare messages. The
// picture tests share one table of rectangles: outside them the two controller pictures must
// agree, and inside them the highlight must show its lit colour.
Bitmap Pattern(int width, int height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Pixels are appended row by row from the top, so (x, y) lands at index y * width + x.
            // The channels use different factors, which makes swapped channels or axes visible:
            // (1, 0) gives red 48, green 3, blue 13, that is 0x30030D.
            b.pixels.push_back(static_cast<std::uint32_t>((x * 37 + 11) % 256) << 16 |
                               static_cast<std::uint32_t>((y * 91 + 3) % 256) << 8 |
                               static_cast<std::uint32_t>((x * 13 + y * 7) % 256));
        }
    }
    return b;
}

// Overwrites four bytes in place, lowest byte first, as BMP fields are stored: 0x80000000 becomes
// 00 00 00 80. The vector must already reach at + 3, because nothing here grows it.
void Set32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Set16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<std::uint8_t>(v);
    bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A 32-bit file written by hand: headers, optional colour masks, then rows
// of B, G, R, X in the order given.
std::vector<std::uint8_t> File32(int width, int height, std::uint32_t compression,
                                 const std::vector<std::uint32_t>& masks,
                                 const std::vector<std::vector<std::uint32_t>>& storedRows) {
    // The file header takes 14 bytes and the info header 40, so pixels start at 54, or at 66 when
    // three masks follow the headers.
    const std::size_t offset = 54 + masks.size() * 4;
    std::vector<std::uint8_t> bytes(offset, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    Set32(bytes, 10, static_cast<std::uint32_t>(offset));
    Set32(bytes, 14, 40);
    Set32(bytes, 18, static_cast<std::uint32_t>(width));
    // A negative height keeps its two's complement bits, so -2 is stored as 0xFFFFFFFE; the sign
    // is what marks the rows as stored top-down.
    Set32(bytes, 22, static_cast<std::uint32_t>(height));
    Set16(bytes, 26, 1);
    Set16(bytes, 28, 32);
    Set32(bytes, 30, compression);
    for (std::size_t i = 0; i < masks.size(); ++i) Set32(bytes, 54 + 4 * i, masks[i]);
    // Four bytes per pixel make each row a multiple of four, so no padding is needed at any width.
    for (const auto& row : storedRows) {
        for (std::uint32_t rgb : row) {
            bytes.push_back(static_cast<std::uint8_t>(rgb));
            bytes.push_back(static_cast<std::uint8_t>(rgb >> 8));
            bytes.push_back(static_cast<std::uint8_t>(rgb >> 16));
            // A reader that let this byte into the pixel would return 0xEE010203 for 0x010203, and
            // the comparisons would fail.
            bytes.push_back(0xEE);  // unused fourth byte
        }
    }
    // The total size is known only after the rows have been appended, so this field is filled in
    // last.
    Set32(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// Returns the message of a refused file. A file that decodes yields a text holding none of the
// fragments the tests look for, so an unexpected success fails them too. Exceptions not derived
// from runtime_error pass through and fail the calling test.
std::string DecodeError(const std::vector<std::uint8_t>& bytes) {
    try {
        DecodeBmp(bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(decoded without an error)";
}

// --- Writing and reading back ---

TEST(BitmapTest, RoundTripKeepsEveryPixelWhateverTheRowPadding) {
    // Widths 1 to 5 need 1, 2, 3, 0 and 1 padding bytes per row.
    for (int width = 1; width <= 5; ++width) {
        // With three rows, a wrong row length or row order shifts pixels; a single row could hide
        // both.
        for (int height : {1, 3}) {
            const Bitmap original = Pattern(width, height);
            const Bitmap back = DecodeBmp(EncodeBmp(original));
            EXPECT_EQ(back.width, width);
            EXPECT_EQ(back.height, height);
            EXPECT_EQ(back.pixels, original.pixels) << width << " x " << height;
        }
    }
}

TEST(BitmapTest, EncodesBottomUp24BitWithPaddedRows) {
    Bitmap b;
    b.width = 2;
    b.height = 2;
    b.pixels = {0x112233, 0x445566,   // top row
                0x778899, 0xAABBCC};  // bottom row
    const std::vector<std::uint8_t> bytes = EncodeBmp(b);
    // Two 3-byte pixels take 6 bytes and are padded to 8, so two rows give the 16 bytes of image
    // data, and 54 + 16 gives the file size of 70. Each pixel is stored blue first.
    const std::vector<std::uint8_t> expected = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0,
        0xC4, 0x0E, 0, 0, 0xC4, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // info header
        0x99, 0x88, 0x77, 0xCC, 0xBB, 0xAA, 0, 0,                    // bottom row first
        0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0, 0,
    };
    EXPECT_EQ(bytes, expected);
}

TEST(BitmapTest, Reads32BitFilesTopDownAndBottomUp) {
    const std::vector<std::vector<std::uint32_t>> rows = {{0x010203, 0x040506}, {0x0A0B0C, 0x0D0E0F}};
    // The same stored rows are read under both signs of the height. With -2 the first stored row
    // is the top one; with +2 it becomes the bottom one, so the two rows swap places in the
    // result.
    const Bitmap topDown = DecodeBmp(File32(2, -2, 0, {}, rows));
    EXPECT_EQ(topDown.pixels, (std::vector<std::uint32_t>{0x010203, 0x040506, 0x0A0B0C, 0x0D0E0F}));
    const Bitmap bottomUp = DecodeBmp(File32(2, 2, 0, {}, rows));
    EXPECT_EQ(bottomUp.pixels, (std::vector<std::uint32_t>{0x0A0B0C, 0x0D0E0F, 0x010203, 0x040506}));
    // Method 3 announces explicit colour masks. These three, in the order red, green, blue,
    // describe the same layout as the file without masks, so the result must be the same; only the
    // start of the pixels moves, from 54 to 66.
    const Bitmap masked = DecodeBmp(File32(2, -2, 3, {0x00FF0000, 0x0000FF00, 0x000000FF}, rows));
    EXPECT_EQ(masked.pixels, topDown.pixels);
    EXPECT_EQ(masked.at(1, 1), 0x0D0E0Fu);
}

TEST(BitmapTest, PixelAccessOutsideTheBitmapThrows) {
    const Bitmap b = Pattern(3, 2);
    // The last pixel of a 3 x 2 bitmap: 1 * 3 + 2 = 5.
    EXPECT_EQ(b.at(2, 1), b.pixels[5]);
    // Each pair is one step past one edge. Checking only the computed index would not be enough:
    // (3, 0) gives index 3, which is the valid pixel (0, 1).
    for (auto [x, y] : {std::pair{-1, 0}, std::pair{3, 0}, std::pair{0, 2}, std::pair{0, -1}}) {
        EXPECT_THROW(b.at(x, y), std::out_of_range) << x << ", " << y;
    }
}

TEST(BitmapTest, EncodeRefusesInconsistentBitmaps) {
    Bitmap empty;
    EXPECT_THROW(EncodeBmp(empty), std::invalid_argument);
    Bitmap shortOfPixels = Pattern(4, 4);
    // Leaves 15 pixels where 4 x 4 needs 16.
    shortOfPixels.pixels.pop_back();
    EXPECT_THROW(EncodeBmp(shortOfPixels), std::invalid_argument);
}

// --- Malformed files ---

struct MalformedCase {
    const char* name;
    // Changes the bytes in place, including their number when a case is about truncation.
    std::function<void(std::vector<std::uint8_t>&)> spoil;  // applied to a good 5 x 3 file
    const char* message;                                     // part of the error text
};

TEST(BitmapTest, MalformedFilesGiveAClearError) {
    // Five pixels take 15 bytes plus one of padding, so the file is 54 + 3 * 16 = 102 bytes long.
    // The length cases below depend on this size.
    const std::vector<std::uint8_t> good = EncodeBmp(Pattern(5, 3));  // rows of 16 bytes
    // Some values work through their size or sign. A 124-byte info header would end at 14 + 124 =
    // 138, past the 102 bytes present. 0xFFFFFFFB is -5 as a signed width. 0x80000000 is the one
    // 32-bit height whose negation does not fit in 32 bits, so it cannot be treated as a top-down
    // file. A height of 4 needs 64 bytes of pixels where 48 are stored. The huge size gives a byte
    // count far beyond 32 bits, which must not wrap round to a small one.
    const MalformedCase cases[] = {
        {"empty file", [](auto& b) { b.clear(); }, "too short for a BMP header"},
        {"file header only", [](auto& b) { b.resize(14); }, "too short for a BMP header"},
        {"truncated info header", [](auto& b) { b.resize(30); }, "truncated info header"},
        {"wrong magic", [](auto& b) { b[1] = 'A'; }, "no \"BM\" signature"},
        {"OS/2 core header", [](auto& b) { Set32(b, 14, 12); }, "unsupported info header of 12 bytes"},
        {"header larger than the file", [](auto& b) { Set32(b, 14, 124); }, "truncated info header"},
        {"two colour planes", [](auto& b) { Set16(b, 26, 2); }, "2 colour planes"},
        {"8-bit palette", [](auto& b) { Set16(b, 28, 8); }, "unsupported colour depth of 8 bits"},
        {"16-bit", [](auto& b) { Set16(b, 28, 16); }, "unsupported colour depth of 16 bits"},
        {"run-length compressed", [](auto& b) { Set32(b, 30, 1); }, "compression method 1"},
        {"JPEG inside", [](auto& b) { Set32(b, 30, 4); }, "compression method 4"},
        {"colour masks on 24 bits", [](auto& b) { Set32(b, 30, 3); }, "colour masks with 24 bits"},
        {"zero width", [](auto& b) { Set32(b, 18, 0); }, "width 0 is not positive"},
        {"negative width", [](auto& b) { Set32(b, 18, 0xFFFFFFFB); }, "width -5 is not positive"},
        {"zero height", [](auto& b) { Set32(b, 22, 0); }, "invalid height 0"},
        {"most negative height", [](auto& b) { Set32(b, 22, 0x80000000); }, "invalid height"},
        {"pixel data one byte short", [](auto& b) { b.pop_back(); }, "pixel data too short"},
        {"one row more than stored", [](auto& b) { Set32(b, 22, 4); }, "pixel data too short"},
        {"huge size", [](auto& b) { Set32(b, 18, 0x7FFFFFFF); Set32(b, 22, 0x7FFFFFFF); }, "pixel data too short"},
        {"pixel data past the end", [](auto& b) { Set32(b, 10, 100000); }, "pixel data too short"},
        {"pixel data inside the headers", [](auto& b) { Set32(b, 10, 40); }, "lies inside the headers"},
    };
    for (const MalformedCase& c : cases) {
        // A fresh copy for each case keeps one kind of damage from hiding the next.
        std::vector<std::uint8_t> bytes = good;
        c.spoil(bytes);
        const std::string error = DecodeError(bytes);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        // rfind with position 0 can match only at the very start, so this requires the prefix to
        // open the message.
        EXPECT_EQ(error.rfind("bad BMP file: ", 0), 0u) << c.name << ": " << error;
    }
}

TEST(BitmapTest, ColourMasksOtherThanPlainRgbAreRefused) {
    const std::vector<std::vector<std::uint32_t>> rows = {{0x010203}};
    // Red and blue are swapped here, a layout that could be decoded but is refused rather than
    // read with the wrong colours.
    EXPECT_NE(DecodeError(File32(1, 1, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}, rows)).find("colour masks"),
              std::string::npos);
    std::vector<std::uint8_t> cut = File32(1, 1, 3, {0x00FF0000, 0x0000FF00, 0x000000FF}, rows);
    // The masks occupy bytes 54 to 65, so cutting at 60 leaves half of them.
    cut.resize(60);
    EXPECT_NE(DecodeError(cut).find("truncated colour masks"), std::string::npos);
}

TEST(BitmapTest, LoadNamesTheFileInItsErrors) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string missing = (dir / "station_bitmap_test_missing.bmp").string();
    // Clears a leftover from an earlier run; removing a file that does not exist is not an error.
    std::filesystem::remove(missing);
    try {
        LoadBmp(missing);
        // FAIL records the failure and returns from the test. It does not throw, so the handler
        // below sees only what LoadBmp throws.
        FAIL() << "a missing file loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }

    const std::string bad = (dir / "station_bitmap_test_bad.bmp").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // LoadBmp opens it. Its 27 bytes are more than the 14 that count as too short, so the
    // signature is what gets refused.
    std::ofstream(bad, std::ios::binary) << "GIF89a, not a bitmap at all";
    try {
        LoadBmp(bad);
        FAIL() << "a GIF loaded";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(bad), std::string::npos) << what;
        EXPECT_NE(what.find("signature"), std::string::npos) << what;
    }
    std::filesystem::remove(bad);
}

// --- The pictures ---

const std::string kAssets = STATION_ASSETS_DIR;

// Where each button's highlight lies in the highlight picture, and how it looks lit.
enum class LitLook { Turquoise, LightGreen };

// A rectangle in pixels from the top left corner; x + w and y + h are the first column and row
// outside it.
struct LitPart {
    const char* button;
    int x, y, w, h;
    LitLook look;
};

// Both highlight tests read this table, so a change to the pictures has to be matched here.
// Rectangles may overlap: A and X share the pixel (229, 68).
constexpr LitPart kLitParts[] = {
    {"d-pad up", 97, 87, 16, 14, LitLook::LightGreen},
    {"d-pad down", 97, 122, 16, 14, LitLook::LightGreen},
    {"d-pad left", 79, 105, 18, 14, LitLook::LightGreen},
    {"d-pad right", 116, 106, 15, 14, LitLook::LightGreen},
    {"START", 176, 52, 18, 16, LitLook::Turquoise},
    {"BACK", 111, 51, 19, 17, LitLook::Turquoise},
    {"left stick", 56, 52, 13, 10, LitLook::Turquoise},
    {"right stick", 187, 104, 13, 14, LitLook::Turquoise},
    {"left bumper", 40, 1, 74, 17, LitLook::Turquoise},
    {"right bumper", 191, 1, 74, 17, LitLook::Turquoise},
    {"A", 229, 68, 23, 23, LitLook::Turquoise},
    {"B", 253, 46, 25, 23, LitLook::Turquoise},
    {"X", 206, 46, 24, 23, LitLook::Turquoise},
    {"Y", 227, 24, 26, 23, LitLook::Turquoise},
};

// Compares channels with one another as well as with fixed limits, so shades of the colour pass
// while greys fail both looks, since red must lie well below green. For example, red 32, green
// 192, blue 176 is turquoise: 32 is below both 112 and 106.
bool Looks(std::uint32_t rgb, LitLook look) {
    const int r = static_cast<int>(rgb >> 16 & 0xFF), g = static_cast<int>(rgb >> 8 & 0xFF),
              b = static_cast<int>(rgb & 0xFF);
    if (look == LitLook::Turquoise) return g > 140 && b > 130 && r < g - 80 && r < b - 70;
    return g > 170 && r < g - 40 && b < g - 50 && r > 60;
}

bool InsideSomeLitPart(int x, int y) {
    for (const LitPart& p : kLitParts) {
        // Right and bottom edges are excluded: "d-pad up" covers x from 97 to 112 and y from 87 to
        // 100.
        if (x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h) return true;
    }
    return false;
}

TEST(AssetTest, PicturesHaveTheirSizesAndBlackCorners) {
    struct Expected {
        const char* file;
        int width, height;
    };
    for (const Expected& e : {Expected{"controller.bmp", 306, 215}, Expected{"highlight.bmp", 306, 215},
                              Expected{"headset.bmp", 78, 58}}) {
        const Bitmap b = LoadBmp(kAssets + "/" + e.file);
        EXPECT_EQ(b.width, e.width) << e.file;
        EXPECT_EQ(b.height, e.height) << e.file;
        // Row height - 1 is the bottom one, so the corners compared are the two lower ones, and
        // they must be exactly 0, not merely dark.
        EXPECT_EQ(b.at(0, b.height - 1), 0u) << e.file;
        EXPECT_EQ(b.at(b.width - 1, b.height - 1), 0u) << e.file;
    }
}

TEST(AssetTest, HighlightDiffersFromControllerOnlyInsideTheLitParts) {
    const Bitmap controller = LoadBmp(kAssets + "/controller.bmp");
    const Bitmap highlight = LoadBmp(kAssets + "/highlight.bmp");
    // The loop takes its limits from the controller picture and uses them on both, so a difference
    // in size must end the test first.
    ASSERT_EQ(controller.width, highlight.width);
    ASSERT_EQ(controller.height, highlight.height);
    int strays = 0;
    for (int y = 0; y < controller.height; ++y) {
        for (int x = 0; x < controller.width; ++x) {
            if (!InsideSomeLitPart(x, y) && controller.at(x, y) != highlight.at(x, y)) {
                // Only the first five strays are reported one by one, while the count goes on; a
                // wrong picture could otherwise print up to 306 * 215 messages.
                if (++strays <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs outside the lit parts";
            }
        }
    }
    EXPECT_EQ(strays, 0);
}

TEST(AssetTest, EveryLitPartShowsItsLitColourOnlyInTheHighlight) {
    const Bitmap controller = LoadBmp(kAssets + "/controller.bmp");
    const Bitmap highlight = LoadBmp(kAssets + "/highlight.bmp");
    for (const LitPart& p : kLitParts) {
        int litInHighlight = 0, litInController = 0;
        for (int y = p.y; y < p.y + p.h; ++y) {
            for (int x = p.x; x < p.x + p.w; ++x) {
                // Looks returns a bool, which adds 1 for a match and 0 otherwise.
                litInHighlight += Looks(highlight.at(x, y), p.look);
                litInController += Looks(controller.at(x, y), p.look);
            }
        }
        // The lit part fills a good share of its rectangle, so the light lands on the button.
        EXPECT_GT(litInHighlight, p.w * p.h / 4) << p.button;
        // A single matching pixel in the unlit picture fails here, which shows that the colour
        // counted above comes from the highlight and not from the button's normal paint.
        EXPECT_EQ(litInController, 0) << p.button;
    }
}

TEST(AssetTest, HeadsetIconIsRedAndBlue) {
    const Bitmap headset = LoadBmp(kAssets + "/headset.bmp");
    int red = 0, blue = 0;
    for (std::uint32_t rgb : headset.pixels) {
        const int r = static_cast<int>(rgb >> 16 & 0xFF), g = static_cast<int>(rgb >> 8 & 0xFF),
                  b = static_cast<int>(rgb & 0xFF);
        // Adds the truth value of the whole condition. No pixel counts as both colours, since red
        // needs blue below 80 and blue needs it above 150.
        red += r > 150 && g < 80 && b < 80;
        blue += b > 150 && r < 100 && g < 140;
    }
    EXPECT_GT(red, 100);
    EXPECT_GT(blue, 100);
}

}  // namespace
}  // namespace station
