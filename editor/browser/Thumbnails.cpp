#include "Thumbnails.h"

#include "Bitmap.h"
#include "Canvas.h"
#include "Document.h"
#include "EditorFrame.h"
#include "Exceptions.h"
#include "Formats.h"
#include "Numeric.h"
#include "Parallel.h"
#include "Picture.h"

#include <QString>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

const char* const BrowseMask =
    "*.png;*.bw;*.cel;*.cut;*.dib;*.gif;*.icb;*.pcc;*.pcd;*.pcx;*.pic;*.pbm;*.pgm;*.ppm;*.psd;*.rgb;*.rgba;"
    "*.rla;*.rle;*.rpf;*.scr;*.sgi;*.tga;*.tif;*.tiff;*.vda;*.vst;*.win;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf";

int ColumnsFor(int clientWidth)
{
    // The area is never narrower than one tile; a hidden one may be.
    return std::max(1, (clientWidth - TileMargin) / TileStepX);
}

TPoint TileOrigin(int index, int columns)
{
    columns = std::max(1, columns);
    return TPoint{(index % columns) * TileStepX + TileMargin, (index / columns) * TileStepY + TileMargin};
}

std::int64_t GridHeight(int count, int columns)
{
    if (count <= 0)
        return 0;
    columns = std::max(1, columns);
    const std::int64_t rows = (static_cast<std::int64_t>(count) + columns - 1) / columns;
    return rows * TileStepY;
}

TThumbSize ThumbnailSize(int pictureWidth, int pictureHeight)
{
    const float ratio = StoreSingle(static_cast<Extended>(pictureHeight) / pictureWidth);
    // The other side is worked out in single precision, as all pixel
    // arithmetic, then cut: a 3000 x 4000 photo gets a 75-pixel width.
    const float box = static_cast<float>(ThumbBox);
    TThumbSize size;
    if (ratio >= 1.0f) {
        size.Height = ThumbBox;
        size.Width = static_cast<int>(Trunc(box / ratio));
    } else {
        size.Width = ThumbBox;
        size.Height = static_cast<int>(Trunc(ratio * box));
    }
    return size;
}

TPoint ThumbnailOffset(const TThumbSize& size)
{
    return TPoint{(ThumbBox - size.Width) / 2 + TileMargin, (ThumbBox - size.Height) / 2 + TileMargin};
}

const char* const IncompleteHint = "Fichier incomplet";

std::string ThumbnailHint(const std::string& path, std::uint64_t fileSize, int width, int height)
{
    return path + ". \n" + std::to_string(fileSize) + " octets.\n" + std::to_string(width) + " x " +
           std::to_string(height);
}

namespace {

// Whether something stands under the path, and the size of a regular file
// there (0 for anything else: its opening says what it is).
bool FileSize(const std::string& path, std::uint64_t& size, bool& regular)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    regular = S_ISREG(st.st_mode);
    size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

void MakePlaceholder(TThumbnail& tile, const std::string& hintPath, std::uint64_t fileSize, const std::string& why)
{
    tile.State = TThumbState::Failed;
    tile.Picture.reset();
    tile.PictureWidth = 0;
    tile.PictureHeight = 0;
    tile.Size = TThumbSize{ThumbBox, ThumbBox};
    tile.Offset = ThumbnailOffset(tile.Size);
    tile.Error = why;
    tile.Hint = hintPath + ". \n" + std::to_string(fileSize) + " octets.\n" + why;
}

} // namespace

void DrawThumbnail(TThumbnail& tile, const std::string& hintPath)
{
    std::uint64_t fileSize = 0;
    bool regular = false;
    if (!FileSize(tile.FileName, fileSize, regular)) {
        MakePlaceholder(tile, hintPath, 0, "Fichier introuvable");
        return;
    }
    // An empty file holds no picture; no reader need be asked.
    if (regular && fileSize == 0) {
        MakePlaceholder(tile, hintPath, 0, "Fichier vide");
        return;
    }
    try {
        // A thumbnail never waits on a small file that describes a huge
        // picture, nor on the frames of an animation after its first.
        const TThumbnailBudgetScope budget;
        const TFirstPictureScope first;
        TPicture picture;
        picture.LoadFromFile(tile.FileName);
        TGraphic* graphic = picture.Graphic();
        if (!graphic || graphic->Empty() || picture.Width() <= 0 || picture.Height() <= 0) {
            MakePlaceholder(tile, hintPath, fileSize, "Image vide");
            return;
        }
        const int width = picture.Width();
        const int height = picture.Height();
        const TThumbSize size = ThumbnailSize(width, height);
        std::shared_ptr<TBitmap> thumb;
        if (size.Width > 0 && size.Height > 0) {
            // A new bitmap is white: what the photo leaves uncovered (a
            // transparent part) stays white as the tile around it.
            thumb = std::make_shared<TBitmap>(size.Width, size.Height, pf24bit);
            // A camera's photo is read at an eighth of its size.
            StretchDrawThumbnail(thumb->Canvas(), Rect(0, 0, size.Width, size.Height), *graphic);
        }
        tile.State = TThumbState::Drawn;
        tile.Picture = std::move(thumb);
        tile.PictureWidth = width;
        tile.PictureHeight = height;
        tile.Size = size;
        tile.Offset = ThumbnailOffset(size);
        tile.Error.clear();
        tile.Hint = ThumbnailHint(hintPath, fileSize, width, height);
        // A damaged file shows what it holds; its tool tip says so, quietly
        // (a folder of them raises no boxes).
        if (!graphic->ReadWarning().empty())
            tile.Hint += "\n" + std::string(IncompleteHint);
    } catch (const Exception& e) {
        MakePlaceholder(tile, hintPath, fileSize, e.Message);
    } catch (const std::bad_alloc&) {
        MakePlaceholder(tile, hintPath, fileSize, "Mémoire insuffisante");
    } catch (const std::exception& e) {
        MakePlaceholder(tile, hintPath, fileSize, e.what());
    }
}

// The rebuild whose tiles the background threads draw. Each of them takes
// the next file, draws its tile apart and leaves it here for the list's
// thread; a rebuild or clear makes a new generation, and what belongs to an
// older one is neither started nor kept.
struct TThumbnailList::TBackground {
    std::mutex Lock;
    std::condition_variable Changed;
    std::uint64_t Generation = 0;
    // The generation's tiles to draw, by index and file, and the next one.
    std::vector<std::pair<int, std::string>> Files;
    std::size_t Next = 0;
    // Tiles of the generation being drawn.
    int Running = 0;
    std::vector<std::pair<int, TThumbnail>> Drawn;
    std::function<void()> Ready;
    bool ReadySent = false;

    // Whether tiles of the generation are still to come.
    bool Working() const { return Next < Files.size() || Running > 0; }
    // Drops the generation's work: Generation must have changed.
    void Drop()
    {
        Files.clear();
        Next = 0;
        Running = 0;
        Drawn.clear();
        Ready = nullptr;
        ReadySent = false;
        Changed.notify_all();
    }
};

void TThumbnailList::DrawTiles(const std::shared_ptr<TBackground>& shared, std::uint64_t generation,
                               const TDrawTile& draw, std::size_t budget)
{
    for (;;) {
        TThumbnail tile;
        int index = 0;
        {
            std::lock_guard<std::mutex> guard(shared->Lock);
            if (shared->Generation != generation || shared->Next >= shared->Files.size())
                return;
            const auto& next = shared->Files[shared->Next++];
            index = next.first;
            tile.FileName = next.second;
            ++shared->Running;
        }
        {
            const TPixelBudgetScope scope(budget);
            try {
                draw(tile, tile.FileName);
            } catch (const std::exception& e) {
                MakePlaceholder(tile, tile.FileName, 0, e.what());
            } catch (...) {
                MakePlaceholder(tile, tile.FileName, 0, "Erreur inconnue");
            }
        }
        std::lock_guard<std::mutex> guard(shared->Lock);
        if (shared->Generation != generation)
            return;
        --shared->Running;
        shared->Drawn.emplace_back(index, std::move(tile));
        // Called under the lock: the list cannot drop its receiver meanwhile.
        if (!shared->ReadySent && shared->Ready) {
            shared->ReadySent = true;
            shared->Ready();
        }
        shared->Changed.notify_all();
    }
}

TThumbnailList::TThumbnailList() : Draw(DrawThumbnail), FBackground(std::make_shared<TBackground>())
{
}

TThumbnailList::~TThumbnailList()
{
    StopBackground();
}

bool TThumbnailList::SetColumns(int columns)
{
    columns = std::max(1, columns);
    if (columns == FColumns)
        return false;
    FColumns = columns;
    return true;
}

void TThumbnailList::Clear()
{
    ++FGeneration;
    StopBackground();
    FTiles.clear();
    FListed = 0;
    FNext = 0;
    FPending = 0;
    FBackgroundFrom = 0;
}

void TThumbnailList::StopBackground()
{
    {
        std::lock_guard<std::mutex> guard(FBackground->Lock);
        ++FBackground->Generation;
        FBackground->Drop();
    }
    // The tiles left pending can be drawn here again.
    FNext = std::min(FNext, FBackgroundFrom);
    FBackgroundFrom = FListed;
}

void TThumbnailList::BeginRebuild(const std::vector<TListedFile>& files)
{
    Clear();
    FTiles.reserve(files.size());
    for (const TListedFile& file : files) {
        TThumbnail tile;
        tile.FileName = ExpandFileName(file.Path);
        tile.Caption = file.Caption;
        FTiles.push_back(std::move(tile));
    }
    FListed = static_cast<int>(FTiles.size());
    FPending = FListed;
    FBackgroundFrom = FListed;
}

void TThumbnailList::DrawInBackground(std::function<void()> ready)
{
    std::uint64_t generation = 0;
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(FBackground->Lock);
        ++FBackground->Generation;
        FBackground->Drop();
        generation = FBackground->Generation;
        for (int i = FNext; i < FListed; ++i) {
            const TThumbnail& tile = FTiles[static_cast<std::size_t>(i)];
            if (tile.State == TThumbState::Pending)
                FBackground->Files.emplace_back(i, tile.FileName);
        }
        count = FBackground->Files.size();
        FBackground->Ready = std::move(ready);
    }
    // Those tiles are the background's now: BuildNext passes them by.
    FBackgroundFrom = std::min(FBackgroundFrom, FNext);
    FNext = FListed;
    const std::size_t threads = std::min<std::size_t>(count, std::max(1u, parallel::ThreadCount()));
    const std::size_t budget = PixelBudget();
    for (std::size_t i = 0; i < threads; ++i)
        parallel::Post([shared = FBackground, generation, draw = Draw, budget] {
            DrawTiles(shared, generation, draw, budget);
        });
}

std::vector<int> TThumbnailList::TakeDrawn(bool wait)
{
    std::vector<int> stored;
    for (;;) {
        std::vector<std::pair<int, TThumbnail>> drawn;
        bool working = false;
        {
            std::unique_lock<std::mutex> lock(FBackground->Lock);
            if (wait)
                FBackground->Changed.wait(lock,
                                          [this] { return !FBackground->Drawn.empty() || !FBackground->Working(); });
            drawn.swap(FBackground->Drawn);
            FBackground->ReadySent = false;
            working = FBackground->Working();
        }
        for (auto& [index, tile] : drawn) {
            // A tile drawn here since (a refresh) keeps that drawing.
            if (index >= FListed || FTiles[static_cast<std::size_t>(index)].State != TThumbState::Pending)
                continue;
            Store(index, std::move(tile));
            stored.push_back(index);
        }
        if (!wait || !stored.empty() || !working)
            return stored;
    }
}

void TThumbnailList::Store(int index, TThumbnail&& drawn)
{
    TThumbnail& tile = FTiles[static_cast<std::size_t>(index)];
    if (index < FListed && tile.State == TThumbState::Pending && drawn.State != TThumbState::Pending)
        --FPending;
    drawn.FileName = tile.FileName;
    drawn.Caption = tile.Caption;
    tile = std::move(drawn);
}

bool TThumbnailList::DrawInto(int index, const std::string& hintPath)
{
    const std::uint64_t generation = FGeneration;
    // The tile is drawn apart: whatever runs while the file loads may
    // change the list, and then this drawing belongs to no tile.
    TThumbnail work = FTiles[static_cast<std::size_t>(index)];
    Draw(work, hintPath);
    if (generation != FGeneration || index >= Count())
        return false;
    Store(index, std::move(work));
    return true;
}

int TThumbnailList::BuildNext()
{
    while (FNext < FListed) {
        const int index = FNext++;
        const TThumbnail& tile = FTiles[static_cast<std::size_t>(index)];
        // A tile drawn since the rebuild began (a refresh) stands.
        if (tile.State != TThumbState::Pending)
            continue;
        const std::string path = tile.FileName;
        if (DrawInto(index, path))
            return index;
        return -1;
    }
    return -1;
}

int TThumbnailList::Append(const std::string& fileName)
{
    TThumbnail tile;
    tile.FileName = ExpandFileName(fileName);
    tile.Caption = ExtractFileName(fileName);
    FTiles.push_back(std::move(tile));
    const int index = Count() - 1;
    DrawInto(index, fileName);
    return index;
}

std::vector<int> TThumbnailList::Refresh(const std::string& fileName)
{
    const QString wanted = QString::fromStdString(ExpandFileName(fileName));
    std::vector<int> drawn;
    for (int i = 0; i < FListed && i < Count(); ++i) {
        const std::string path = FTiles[static_cast<std::size_t>(i)].FileName;
        if (QString::compare(QString::fromStdString(path), wanted, Qt::CaseInsensitive) != 0)
            continue;
        if (!DrawInto(i, path))
            break;
        drawn.push_back(i);
    }
    return drawn;
}
