// The browser's road from a folder to its tiles: the file list reading a
// folder of 5,000 photos and handing each name and path on, and the tiles
// drawn for 300 small JPEGs from that list. Each is timed beside the road it
// replaced, in the same run: a list that carried the names as the items'
// text, turned to UTF-8 and back (which lost the bytes of names that are not
// UTF-8). The ratios are printed at the end: the roads are the same work
// but for that, so a ratio near 1 is expected (on a busy machine, run with
// --benchmark_repetitions and compare the medians).

#include "BenchPhoto.h"
#include "BenchRatios.h"
#include "Bitmap.h"
#include "FileListBox.h"
#include "Formats.h"
#include "Jpeg.h"
#include "Thumbnails.h"
#include "photo.h"

#include <QApplication>
#include <QListWidget>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int ListedCount = 5000;
constexpr int PhotoCount = 300;

std::string Join(const std::string& dir, const std::string& name)
{
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The list as it was: it read the folder as the list does, and gave the
// names back from the items' text.
class TTextList : public TFileListBox {
public:
    std::string Items(int i) const { return item(i)->text().toStdString(); }
    std::string FilePath(int i) const { return Join(Directory(), Items(i)); }
};

// The two folders, made once: 5,000 empty files named as a camera does
// (with a few Latin-1 names among them), and 300 small JPEGs.
struct TFolders {
    TFolders()
    {
        InitPhotoTables();
        RegisterPictureFormats();
        char pattern[] = "/tmp/browser_bench_XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        Root = dir ? dir : "/tmp/browser_bench";
        Listed = Root + "/listed";
        Photos = Root + "/photos";
        fs::create_directories(Listed);
        fs::create_directories(Photos);
        for (int i = 0; i < ListedCount; ++i) {
            const std::string name = i % 100 == 0 ? "caf\xE9_" + std::to_string(i) + ".jpg"
                                                  : "IMG_" + std::to_string(10000 + i) + ".JPG";
            std::ofstream(Join(Listed, name)).put('x');
        }
        TBitmap photo(160, 120, pf24bit);
        PaintBenchPhoto(photo);
        TJPEGImage jpeg;
        jpeg.Assign(photo);
        jpeg.SetCompressionQuality(85);
        const std::string first = Join(Photos, "IMG_0000.jpg");
        jpeg.SaveToFile(first);
        for (int i = 1; i < PhotoCount; ++i)
            fs::copy_file(first, Join(Photos, "IMG_" + std::to_string(i) + ".jpg"));
    }
    ~TFolders()
    {
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
    std::string Root, Listed, Photos;
};

TFolders& Folders()
{
    static TFolders folders;
    return folders;
}

// What the browser takes from the list: each file's path and name.
template <class List>
std::vector<TListedFile> ListFolder(List& list, const std::string& folder)
{
    list.SetDirectory(folder);
    std::vector<TListedFile> files;
    files.reserve(static_cast<std::size_t>(list.count()));
    for (int i = 0; i < list.count(); ++i)
        files.push_back(TListedFile{list.FilePath(i), list.Items(i)});
    return files;
}

template <class List>
void TimeListing(benchmark::State& state)
{
    List list;
    list.SetMask(BrowseMask);
    for (auto _ : state) {
        const std::vector<TListedFile> files = ListFolder(list, Folders().Listed);
        if (files.size() != ListedCount)
            state.SkipWithError("the folder was not listed whole");
        benchmark::DoNotOptimize(files.data());
    }
    state.counters["files"] = ListedCount;
}

template <class List>
void TimeTiles(benchmark::State& state)
{
    List list;
    list.SetMask(BrowseMask);
    TThumbnailList tiles;
    for (auto _ : state) {
        tiles.BeginRebuild(ListFolder(list, Folders().Photos));
        while (tiles.Building())
            tiles.BuildNext();
        if (tiles.Count() != PhotoCount || tiles[PhotoCount - 1].State != TThumbState::Drawn)
            state.SkipWithError("a tile was not drawn");
    }
    state.counters["tiles"] = PhotoCount;
}

void BM_ListFolder(benchmark::State& state) { TimeListing<TFileListBox>(state); }
void BM_ListFolderAsText(benchmark::State& state) { TimeListing<TTextList>(state); }
void BM_Tiles(benchmark::State& state) { TimeTiles<TFileListBox>(state); }
void BM_TilesListedAsText(benchmark::State& state) { TimeTiles<TTextList>(state); }

} // namespace

BENCHMARK(BM_ListFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListFolderAsText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TilesListedAsText)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    return benchratios::RunAndPrintRatios(argc, argv,
                                          {
                                              {"BM_ListFolder", "BM_ListFolderAsText", 0},
                                              {"BM_Tiles", "BM_TilesListedAsText", 0},
                                          });
}
