// Pixels of station-sim's PNG snapshots: what the operator would see.
#ifdef STATION_HAVE_RASTER
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/sim/scenario_runner.h"
#include "support/temp_dir.h"
#include "view/bitmap.h"

namespace station::testing {
namespace {

namespace fs = std::filesystem;

class SnapshotPixelsTest : public ::testing::Test {
protected:
    QImage Snapshot(const std::string& script, const std::string& name) {
        std::ofstream(dir / "s.sim") << script;
        std::vector<std::string> args = {"station-sim", (dir / "s.sim").string(), "--dir", dir.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        std::ostringstream err;
        EXPECT_EQ(sim::RunScenario(static_cast<int>(argv.size()), argv.data(), err), 0) << err.str();
        QImage image((dir / (name + ".png")).string().c_str());
        EXPECT_EQ(image.width(), 617);
        EXPECT_EQ(image.height(), 409);
        return image;
    }
    static std::uint32_t Rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

    TempDir temp{"station-pixels"};
    const fs::path& dir = temp.path();
};

TEST_F(SnapshotPixelsTest, FreeModeBarsButtonsAndMargins) {
    const QImage image = Snapshot(
        "0 plug 0 X3F2A9C\n10 mode free\n20 click start\n100 pad 0 buttons=A lt=255 rt=1\n200 snapshot live\n", "live");
    // A full left trigger fills its bar to its top row; nothing above it.
    EXPECT_EQ(Rgb(image, 70, 100), 0x00FFFFu);
    EXPECT_EQ(Rgb(image, 70, 99), 0x000000u);
    // A right trigger at 1 fills the bottom row only; the row above stays white.
    EXPECT_EQ(Rgb(image, 505, 354), 0x00FFFFu);
    EXPECT_EQ(Rgb(image, 505, 353), 0xFFFFFFu);
    // The lit A button shows the highlight picture's own pixel at its centre.
    const Bitmap highlight = LoadBmp(std::string(STATION_ASSETS_DIR) + "/highlight.bmp");
    EXPECT_EQ(Rgb(image, 390, 179), highlight.at(390 - 150, 179 - 100));
    const Bitmap controller = LoadBmp(std::string(STATION_ASSETS_DIR) + "/controller.bmp");
    EXPECT_NE(highlight.at(390 - 150, 179 - 100), controller.at(390 - 150, 179 - 100));
    // Beyond the 306 x 215 picture the copied block leaves black.
    EXPECT_EQ(Rgb(image, 470, 200), 0x000000u);
    EXPECT_EQ(Rgb(image, 300, 330), 0x000000u);
}

TEST_F(SnapshotPixelsTest, TestBoardShowsOpenTargetsWhiteAndTheSerialInRedForARepeat) {
    std::ofstream(dir / "Tarvotestreport.csv") << "header\r\n3F2A9C,1,03070905,\r\n";
    const QImage image = Snapshot("0 plug 0 X3F2A9C\n10 mode test\n20 click start\n200 snapshot board\n", "board");
    EXPECT_EQ(Rgb(image, 390, 179), 0xFFFFFFu);  // the A target, open
    EXPECT_EQ(Rgb(image, 75, 200), 0xFFFFFFu);   // an empty trigger bar
    int red = 0;
    for (int x = 400; x < 617; ++x) {
        for (int y = 30; y < 50; ++y) red += Rgb(image, x, y) == 0xFF0000u;
    }
    EXPECT_GT(red, 50);
}

}  // namespace
}  // namespace station::testing
#endif
