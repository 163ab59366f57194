#pragma once
// The test photo of the benchmarks: a landscape-like picture with smooth
// gradients and fine noise, as a camera gives, the same for every run; and
// a folder of copies of it as a camera's JPEG photos.

#include "Bitmap.h"
#include "Jpeg.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

inline void PaintBenchPhoto(TBitmap& photo)
{
    std::uint32_t seed = 12345;
    const int width = photo.Width();
    const int height = photo.Height();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = photo.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28) - 8;
            const bool sky = y < height / 2;
            row[3 * x + 0] = static_cast<std::uint8_t>(std::clamp(sky ? 230 - y / 20 + noise : 40 + x / 40 + noise, 0, 255));
            row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(sky ? 180 - y / 30 + noise : 120 + (x ^ y) % 60 + noise, 0, 255));
            row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(sky ? 120 + x / 60 + noise : 60 + y / 50 + noise, 0, 255));
        }
    }
}

// A folder of its own under /tmp holding count copies of the photo at
// width x height as a camera's JPEG at quality 92, IMG_1000.jpg and on;
// removed with the object.
class TBenchPhotoFolder {
public:
    TBenchPhotoFolder(const std::string& name, int count, int width, int height)
    {
        std::string pattern = "/tmp/" + name + "_XXXXXX";
        const char* dir = ::mkdtemp(pattern.data());
        Path = dir ? dir : "/tmp/" + name;
        TBitmap photo(width, height, pf24bit);
        PaintBenchPhoto(photo);
        TJPEGImage jpeg;
        jpeg.Assign(photo);
        jpeg.SetCompressionQuality(92);
        jpeg.SaveToFile(Name(0));
        for (int i = 1; i < count; ++i)
            std::filesystem::copy_file(Name(0), Name(i), std::filesystem::copy_options::overwrite_existing);
    }
    ~TBenchPhotoFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    TBenchPhotoFolder(const TBenchPhotoFolder&) = delete;
    TBenchPhotoFolder& operator=(const TBenchPhotoFolder&) = delete;

    std::string Name(int i) const { return Path + "/IMG_" + std::to_string(1000 + i) + ".jpg"; }

    std::string Path;
};
