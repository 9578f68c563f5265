// In-memory pictures and the BMP files they are stored in.
//
// The controller picture, its highlight picture and the headset icon live in
// assets/ as uncompressed Windows bitmaps. DecodeBmp reads the 24- and 32-bit
// uncompressed kinds, bottom-up or top-down; anything else is refused with a
// std::runtime_error that says what is wrong. EncodeBmp writes 24-bit
// bottom-up files with a BITMAPINFOHEADER.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace station {

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, top row first

    // The pixel at (x, y), origin top left; throws std::out_of_range outside.
    std::uint32_t at(int x, int y) const;
};

// Decodes a whole BMP file held in memory.
Bitmap DecodeBmp(std::span<const std::uint8_t> bytes);

// Reads and decodes a BMP file; the error message names the file.
Bitmap LoadBmp(const std::string& path);

// A 24-bit bottom-up BMP file; throws std::invalid_argument when the size is
// not positive or does not match the pixel count.
std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap);

}  // namespace station
