// The readers' speed. TIFF: a 24 MP photo written by libtiff with LZW and
// horizontal differencing, decoded by TTIFFGraphic into its 24-bit bitmap and
// by libtiff strip by strip into RGB rows, beside a plain memcpy of the same
// pixels into an already-mapped buffer (the memory limit). Targa: run-length
// encoding of the same photo by TTargaGraphic, and by ImageMagick's convert
// (a whole process with the PPM read; for the record only), and reading the
// file back. GIF: the first-image reader's LZW on the photo in 256 colours
// (written by ImageMagick), beside giflib's gif2rgb (a whole process; for
// the record only).

#include "ImageReaders.h"

#include "Bitmap.h"
#include "Streams.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Width × Height × 3 gives the 72,000,000 bytes of RGB that every TIFF and Targa benchmark below
// reports as processed per iteration.
constexpr int Width = 6000;
constexpr int Height = 4000;

// A photo-like picture as RGB rows: smooth light and shade, a few soft
// shapes and a little sensor noise.
Bytes MakePhotoRgb()
{
    Bytes rgb(static_cast<std::size_t>(Width) * Height * 3);
    // A fixed seed makes the noise, and so every file written from these pixels, the same on each
    // run.
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    for (int y = 0; y < Height; ++y) {
        const double v = static_cast<double>(y) / Height;
        for (int x = 0; x < Width; ++x) {
            const double u = static_cast<double>(x) / Width;
            const double sky = 0.5 + 0.5 * std::sin(3.1 * u + 1.7 * v);
            const double hill = 0.5 + 0.5 * std::cos(7.0 * u * v + 2.0 * std::sin(5.0 * v));
            const double blob = std::exp(-((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4)) * 18.0);
            const double c[3] = {40 + 150 * sky + 60 * blob, 60 + 120 * hill + 40 * blob, 90 + 100 * sky * hill};
            // Pixel (x, y) starts at byte (y × Width + x) × 3; for x = 1, y = 1 that is 18003.
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * Width + x) * 3];
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<std::uint8_t>(std::clamp(c[k] + noise(rng), 0.0, 255.0));
        }
    }
    return rgb;
}

// Everything the benchmarks share: the source pixels, the files written from them in the temporary
// directory, and the bitmap the Targa encoder saves.
struct Fixture {
    Bytes Rgb;
    std::string TiffPath;
    std::string PpmPath;
    std::string GifPath;
    std::unique_ptr<TTargaGraphic> Bitmap;
    std::string TargaPath; // the bitmap as a run-length Targa file
};

// Builds the fixture on the first call and hands the same one to every later call; a non-empty Rgb
// marks it as built. The steps run in an order the later ones rely on: the PPM is written before
// convert makes the GIF from it.
Fixture& Get()
{
    static Fixture f;
    if (!f.Rgb.empty())
        return f;
    f.Rgb = MakePhotoRgb();
    const std::string dir = std::filesystem::temp_directory_path().string();
    f.TiffPath = dir + "/corvinel-readers-bench.tif";
    f.PpmPath = dir + "/corvinel-readers-bench.ppm";
    TIFF* tif = TIFFOpen(f.TiffPath.c_str(), "w");
    if (!tif)
        throw std::runtime_error("cannot write the TIFF file");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, Height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // TIFFDefaultStripSize with 0 lets libtiff choose the rows per strip, so the strip count the
    // libtiff benchmark reads is whatever libtiff picked here.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // Rows go in from 0 to Height − 1, one call each; a negative return aborts the setup with an
    // exception.
    for (int y = 0; y < Height; ++y)
        if (TIFFWriteScanline(tif, &f.Rgb[static_cast<std::size_t>(y) * Width * 3], static_cast<std::uint32_t>(y), 0) < 0)
            throw std::runtime_error("libtiff write failed");
    TIFFClose(tif);
    // The PPM is the input of both ImageMagick commands: the GIF made below and the Targa encode
    // benchmark.
    if (std::FILE* out = std::fopen(f.PpmPath.c_str(), "wb")) {
        std::fprintf(out, "P6\n%d %d\n255\n", Width, Height);
        std::fwrite(f.Rgb.data(), 1, f.Rgb.size(), out);
        std::fclose(out);
    }
    // The Targa writer works on a 24-bit bitmap of the same pixels.
    f.Bitmap = std::make_unique<TTargaGraphic>();
    f.Bitmap->SetSize(Width, Height);
    for (int y = 0; y < Height; ++y) {
        std::uint8_t* row = f.Bitmap->ScanLine(y);
        const std::uint8_t* src = &f.Rgb[static_cast<std::size_t>(y) * Width * 3];
        for (int x = 0; x < Width; ++x) {
            // The bitmap's rows hold each pixel with red and blue swapped against the RGB source:
            // source bytes R, G, B become B, G, R.
            row[3 * x] = src[3 * x + 2];
            row[3 * x + 1] = src[3 * x + 1];
            row[3 * x + 2] = src[3 * x];
        }
    }
    f.TargaPath = dir + "/corvinel-readers-bench.tga";
    // The Targa decode benchmark reads this file, so the pixels it decodes are this encoder's own
    // output.
    f.Bitmap->SaveToFile(f.TargaPath);
    f.GifPath = dir + "/corvinel-readers-bench.gif";
    // convert reduces the PPM above to 256 colours; a non-zero exit aborts the setup.
    if (std::system(("/usr/bin/convert " + f.PpmPath + " -colors 256 " + f.GifPath).c_str()) != 0)
        throw std::runtime_error("convert could not write the GIF file");
    return f;
}

void BM_TiffLzwPredictorOurs(benchmark::State& state)
{
    Fixture& f = Get();
    for (auto _ : state) {
        TTIFFGraphic tiff;
        tiff.LoadFromFile(f.TiffPath);
        // Using the last row's pointer keeps the compiler from treating the whole load as dead
        // work.
        benchmark::DoNotOptimize(tiff.ScanLine(Height - 1));
    }
    // Bytes processed count the decoded 24-bit pixels, not the compressed file size, so this, the
    // libtiff run and the memcpy limit compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.Rgb.size()));
}

void BM_TiffLzwPredictorLibtiff(benchmark::State& state)
{
    Fixture& f = Get();
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(f.TiffPath.c_str(), "r");
        // Each strip decodes into pixels at offset at, the running total of bytes decoded so far.
        const tmsize_t stripSize = TIFFStripSize(tif);
        const std::uint32_t strips = TIFFNumberOfStrips(tif);
        Bytes pixels(static_cast<std::size_t>(Width) * Height * 3);
        std::size_t at = 0;
        for (std::uint32_t s = 0; s < strips; ++s) {
            // The size passed is capped by what is left of the 72,000,000-byte buffer, so a last
            // strip holding fewer rows cannot be asked to write past it.
            const tmsize_t n = TIFFReadEncodedStrip(tif, s, pixels.data() + at,
                                                    std::min<tmsize_t>(stripSize, static_cast<tmsize_t>(pixels.size() - at)));
            if (n < 0)
                throw std::runtime_error("libtiff read failed");
            at += static_cast<std::size_t>(n);
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.Rgb.size()));
}

void BM_MemcpyLimit(benchmark::State& state)
{
    Fixture& f = Get();
    // Filling with 1 writes every page before timing starts, so the loop measures copy speed and
    // not first-touch page faults.
    Bytes target(f.Rgb.size(), 1);
    for (auto _ : state) {
        std::memcpy(target.data(), f.Rgb.data(), f.Rgb.size());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.Rgb.size()));
}

void BM_TargaRleEncodeOurs(benchmark::State& state)
{
    Fixture& f = Get();
    // Only the last iteration's encoded size survives the loop; it is reported as the bytes
    // counter beside the throughput.
    std::size_t size = 0;
    for (auto _ : state) {
        TMemoryStream out;
        f.Bitmap->SaveToStream(out);
        size = static_cast<std::size_t>(out.Size());
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.Rgb.size()));
}

void BM_TargaRleEncodeImageMagick(benchmark::State& state)
{
    Fixture& f = Get();
    const std::string out = f.PpmPath + ".tga";
    const std::string command = "/usr/bin/convert " + f.PpmPath + " -compress RLE " + out;
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("convert failed");
    // The bytes counter reads the file convert left after its last run.
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.Rgb.size()));
}

void BM_TargaRleDecodeOurs(benchmark::State& state)
{
    Fixture& f = Get();
    for (auto _ : state) {
        TTargaGraphic targa;
        targa.LoadFromFile(f.TargaPath);
        benchmark::DoNotOptimize(targa.ScanLine(Height - 1));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.Rgb.size()));
}

void BM_GifFirstImageOurs(benchmark::State& state)
{
    Fixture& f = Get();
    for (auto _ : state) {
        TGIFGraphic gif;
        gif.LoadFromFile(f.GifPath);
        benchmark::DoNotOptimize(gif.ScanLine(Height - 1));
    }
    // The GIF holds one palette index per pixel, so throughput counts Width × Height bytes,
    // 24,000,000, rather than three per pixel.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Width) * Height);
}

void BM_GifFirstImageGiflib(benchmark::State& state)
{
    Fixture& f = Get();
    const std::string command = "/usr/bin/gif2rgb -1 -o " + f.GifPath + ".rgb " + f.GifPath;
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("gif2rgb failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Width) * Height);
}

} // namespace

// The first benchmark to call Get builds the fixture before its timed loop starts, so setup time
// lands in no measurement.
BENCHMARK(BM_TiffLzwPredictorOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwPredictorLibtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargaRleEncodeOurs)->Unit(benchmark::kMillisecond);
// Whole-process runs are fixed at two iterations, since each one spawns convert, reads the PPM and
// writes a file.
BENCHMARK(BM_TargaRleEncodeImageMagick)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TargaRleDecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifFirstImageOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifFirstImageGiflib)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
