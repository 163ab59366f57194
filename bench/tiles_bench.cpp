// The browser's tiles of a folder of twelve 12-megapixel camera photos:
// drawn on the background threads (each photo read at an eighth of its
// size) until the last one is in its place, beside djpeg reading the same
// files at an eighth one after another, and beside the road they replace:
// each photo decoded whole and reduced on the calling thread. A tile of one
// photo is timed on its own, and so is the window's side: the longest time
// the event loop of the window's thread waited between two turns of a timer
// while the twelve tiles were drawn and taken in. The ratios are printed at
// the end.

#include "BenchPhoto.h"
#include "BenchProcess.h"
#include "BenchRatios.h"
#include "Canvas.h"
#include "Formats.h"
#include "Picture.h"
#include "Thumbnails.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using benchprocess::RunProgram;

constexpr int Width = 4000;
constexpr int Height = 3000;
constexpr int Photos = 12;

// Twelve camera-like 12-megapixel JPEG photos at quality 92, made once.
struct TPhotoFolder : TBenchPhotoFolder {
    TPhotoFolder() : TBenchPhotoFolder("tiles_bench", Photos, Width, Height)
    {
        for (int i = 0; i < Photos; ++i)
            Files.push_back(TListedFile{Name(i), fs::path(Name(i)).filename().string()});
    }
    std::vector<TListedFile> Files;
};

TPhotoFolder& Folder()
{
    static TPhotoFolder folder;
    return folder;
}

// The tiles of the folder drawn in the background and taken in, to the last.
void BM_Tiles12(benchmark::State& state)
{
    const std::vector<TListedFile>& files = Folder().Files;
    TThumbnailList list;
    for (auto _ : state) {
        list.BeginRebuild(files);
        list.DrawInBackground([] {});
        while (list.Building())
            list.TakeDrawn(true);
        benchmark::DoNotOptimize(list[Photos - 1].Picture.get());
    }
    if (list[Photos - 1].State != TThumbState::Drawn)
        state.SkipWithError("a tile was not drawn");
}

// The road it replaces: on the calling thread, each photo loaded and
// decoded whole, then stretched onto its tile.
void BM_TilesWholeOneByOne12(benchmark::State& state)
{
    const std::vector<TListedFile>& files = Folder().Files;
    for (auto _ : state)
        for (const TListedFile& file : files) {
            const TThumbnailBudgetScope budget;
            TPicture picture;
            picture.LoadFromFile(file.Path);
            const TThumbSize size = ThumbnailSize(picture.Width(), picture.Height());
            TBitmap thumb(size.Width, size.Height, pf24bit);
            thumb.Canvas().StretchDraw(Rect(0, 0, size.Width, size.Height), *picture.Graphic());
            benchmark::DoNotOptimize(thumb.ScanLine(0));
        }
}

// The reference: libjpeg-turbo's own decoder reading each photo at an
// eighth of its size, one after another, writing the pixels nowhere.
void BM_DjpegEighth12(benchmark::State& state)
{
    const std::vector<TListedFile>& files = Folder().Files;
    for (auto _ : state)
        for (const TListedFile& file : files)
            if (!RunProgram({"/usr/bin/djpeg", "-scale", "1/8", "-outfile", "/dev/null", file.Path})) {
                state.SkipWithError("djpeg failed");
                return;
            }
}

// One tile drawn on the calling thread, as a background thread draws it.
void BM_TileOne(benchmark::State& state)
{
    const std::string path = Folder().Files[0].Path;
    for (auto _ : state) {
        TThumbnail tile;
        tile.FileName = path;
        DrawThumbnail(tile, path);
        benchmark::DoNotOptimize(tile.Picture.get());
    }
}

// The window's side: an event loop whose timer turns every millisecond
// while the tiles are drawn in the background and taken in as they come,
// as the browser takes them. The counter is the longest wait between two
// turns, in ms.
void BM_TilesWindowLongestWait(benchmark::State& state)
{
    const std::vector<TListedFile>& files = Folder().Files;
    TThumbnailList list;
    QObject window;
    qint64 longest = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QElapsedTimer sinceTurn;
        QTimer timer;
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [&] { longest = std::max(longest, sinceTurn.restart()); });
        list.BeginRebuild(files);
        list.DrawInBackground([&] {
            QMetaObject::invokeMethod(
                &window,
                [&] {
                    list.TakeDrawn();
                    if (!list.Building())
                        loop.quit();
                },
                Qt::QueuedConnection);
        });
        sinceTurn.start();
        timer.start();
        loop.exec();
    }
    state.counters["longest_wait_ms"] = static_cast<double>(longest);
}

} // namespace

BENCHMARK(BM_Tiles12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TilesWholeOneByOne12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DjpegEighth12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TileOne)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TilesWindowLongestWait)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    RegisterPictureFormats();
    return benchratios::RunAndPrintRatios(argc, argv,
                                          {{"BM_Tiles12", "BM_DjpegEighth12", 0.5},
                                           {"BM_TilesWholeOneByOne12", "BM_DjpegEighth12", 0},
                                           {"BM_Tiles12", "BM_TilesWholeOneByOne12", 1.0}});
}
