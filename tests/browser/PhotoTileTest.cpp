// Tiles of camera photos: a photo taken turned shows upright in its tile,
// and a large photo is read at the JPEG decoder's reduced size, which gives
// the tile of the whole photo reduced to that size.

#include "BrowserTest.h"
#include "CameraPhoto.h"
#include "TestUtil.h"

#include "Thumbnails.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace browsertest;
using namespace testutil;

namespace {

TEST(PhotoTileTest, ATurnedPhotoIsDrawnUpright)
{
    InitOnce();
    TempDir dir;
    // Stored 150 x 100 (read at 6/8) and 1600 x 1200 (read at 1/8), to be
    // turned a quarter clockwise.
    struct TCase {
        int Width, Height, ThumbWidth;
    };
    for (const TCase c : {TCase{150, 100, 66}, TCase{1600, 1200, 75}}) {
        SCOPED_TRACE(c.Width);
        const std::string path = dir.File("IMG_" + std::to_string(c.Width) + ".JPG");
        MakeCameraPhoto(path, c.Width, c.Height, 6);
        TThumbnail tile;
        tile.FileName = path;
        DrawThumbnail(tile, path);
        ASSERT_EQ(tile.State, TThumbState::Drawn) << tile.Error;
        // The hint gives the upright photo's own size.
        EXPECT_EQ(tile.PictureWidth, c.Height);
        EXPECT_EQ(tile.PictureHeight, c.Width);
        EXPECT_EQ(tile.Hint, ThumbnailHint(path, std::filesystem::file_size(path), c.Height, c.Width));
        ASSERT_TRUE(tile.Picture);
        ASSERT_EQ(tile.Picture->Width(), c.ThumbWidth);
        ASSERT_EQ(tile.Picture->Height(), 100);
        // The green corner stored top left comes top right.
        const RgbImage pixels = FromBitmap(*tile.Picture);
        EXPECT_GT(pixels.At(c.ThumbWidth - 4, 3)[1], 200);
        EXPECT_LT(pixels.At(3, 3)[1], 60);
    }
}

// A 2000 x 1500 photo written by cjpeg: a checkerboard of single pixels,
// 100 levels apart, over smooth colours. Its tile is 100 x 75, and an eighth
// of the photo, 250 x 188, covers it: each pixel of that eighth is the mean
// of a block of 8 x 8 pixels of the whole photo. The tile must be the whole
// photo (as djpeg decodes it) so reduced, then picked from as every tile is:
// column (2i + 1) x 250 / 200 for column i, and the same for rows. A tile
// picked from the whole photo would show the checkerboard's pixels instead,
// 50 levels off.
TEST(PhotoTileTest, ALargePhotoIsReadAtAnEighthOfItsSize)
{
    InitOnce();
    TempDir dir;
    const int w = 2000, h = 1500;
    RgbImage photo;
    photo.Width = w;
    photo.Height = h;
    photo.Rgb.resize(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = (x + y) % 2 ? 50 : -50;
            std::uint8_t* p = &photo.Rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(70 + 100 * x / w + c);
            p[1] = static_cast<std::uint8_t>(80 + 60 * y / h + c);
            p[2] = static_cast<std::uint8_t>(170 - 80 * x / w + c);
        }
    const std::string ppm = dir.File("photo.ppm");
    const std::string jpeg = dir.File("photo.jpg");
    WritePpm(ppm, photo);
    const CommandResult made =
        testutil::Run(Tool("cjpeg") + " -quality 95 -outfile " + Quote(jpeg) + " " + Quote(ppm));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const std::string whole = dir.File("whole.ppm");
    const CommandResult decoded = testutil::Run(Tool("djpeg") + " -ppm -outfile " + Quote(whole) + " " + Quote(jpeg));
    ASSERT_EQ(decoded.ExitCode, 0) << decoded.Output;
    const RgbImage full = ReadPpm(whole);
    ASSERT_EQ(full.Width, w);
    ASSERT_EQ(full.Height, h);

    TThumbnail tile;
    tile.FileName = jpeg;
    DrawThumbnail(tile, jpeg);
    ASSERT_EQ(tile.State, TThumbState::Drawn) << tile.Error;
    EXPECT_EQ(tile.Hint, ThumbnailHint(jpeg, std::filesystem::file_size(jpeg), w, h));
    EXPECT_EQ(tile.Size, (TThumbSize{100, 75}));
    ASSERT_TRUE(tile.Picture);
    const RgbImage got = FromBitmap(*tile.Picture);
    ASSERT_EQ(got.Width, 100);
    ASSERT_EQ(got.Height, 75);

    const int rw = (w + 7) / 8, rh = (h + 7) / 8;
    int worst = 0;
    for (int j = 0; j < 75; ++j)
        for (int i = 0; i < 100; ++i) {
            const int bx = (2 * i + 1) * rw / 200, by = (2 * j + 1) * rh / 150;
            for (int k = 0; k < 3; ++k) {
                int sum = 0;
                for (int y = 8 * by; y < 8 * by + 8; ++y)
                    for (int x = 8 * bx; x < 8 * bx + 8; ++x)
                        sum += full.At(x, y)[k];
                worst = std::max(worst, std::abs(got.At(i, j)[k] - (sum + 32) / 64));
            }
        }
    // The decoder's own rounding at a reduced size, and its colours made
    // from chroma of an eighth of the photo's resolution.
    EXPECT_LE(worst, 4);
}

} // namespace
