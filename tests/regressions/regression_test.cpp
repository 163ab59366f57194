// Files that once crashed or misbehaved in a fuzz target, each under
// files/<extension>/: every one is loaded through the picture registry and,
// when it loads, drawn at full size and as a thumbnail, as the editor and the
// browser do. Each file has its outcome in the table below: the message its
// refusal carries (a JPEG picture's first decode counting as part of its
// load), or the size of the picture it loads as. Files the test writes
// itself follow. The same tests run once more in a program built under
// AddressSanitizer and UBSan. Last, these files and files of every format
// are read as the browser reads its tiles, on several background threads
// at once; that test runs once more under ThreadSanitizer.

#include "../gif/GifAnimation.h"
#include "Bitmap.h"
#include "CameraPhoto.h"
#include "Canvas.h"
#include "Exceptions.h"
#include "Formats.h"
#include "Jpeg.h"
#include "Parallel.h"
#include "Picture.h"
#include "ReaderSamples.h"
#include "Streams.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What loading a file gives: a refusal whose message holds Refusal, or
// (Refusal empty) a picture of Width x Height.
struct TOutcome {
    std::string Refusal;
    int Width = 0;
    int Height = 0;
};

TOutcome Refused(const std::string& message) { return {message, 0, 0}; }
TOutcome Loads(int width, int height) { return {"", width, height}; }

// Under a budget of 2^22 pixels, by file under files/; the sizes are the
// files' own (ImageMagick's identify agrees).
const std::map<std::string, TOutcome>& Outcomes()
{
    static const std::map<std::string, TOutcome> outcomes = {
        {"bmp/no-size.bmp", Refused("L'image bitmap n'est pas valide (image vide de 0 x 0 pixels)")},
        {"bmp/offset-inside-table.bmp",
         Refused("L'image bitmap n'est pas valide (décalage des pixels dans la table des couleurs)")},
        {"gif/empty-screen.gif", Refused("Empty image: a logical screen of 0 x 0 pixels and no frame")},
        {"gif/frame-grows-screen-past-budget.gif", Refused("Logical screen too large (65535 x 65535 pixels)")},
        {"gif/frames-past-budget.gif",
         Refused("Frame too large for the data left (2048 x 2048 pixels, 102 bytes)")},
        {"gif/screen-past-budget.gif", Refused("Logical screen too large (65535 x 65535 pixels)")},
        {"ico/cursor-entry-stated-8-bytes.ico", Loads(16, 16)},
        {"ico/entry-stated-smaller.ico", Loads(8, 8)},
        {"jpg/bogus-huffman-table.jpg", Refused("Bogus Huffman table definition")},
        {"png/gamma-merged-key.png", Loads(9, 9)},
        {"png/grey16-key-00ff.png", Loads(64, 64)},
        {"png/palette-index-past-palette.png", Loads(4, 1)},
    };
    return outcomes;
}

// The editor draws a picture at full size on a 24-bit bitmap; the browser
// stretches it onto a tile whose longer side is 100 pixels.
void DrawAsTheProgramsDo(const TPicture& picture)
{
    const int width = picture.Width(), height = picture.Height();
    TBitmap full(width, height, pf24bit);
    full.Canvas().Draw(0, 0, *picture.Graphic());
    const int longer = std::max(width, height);
    const int tw = std::max(1, width * 100 / longer), th = std::max(1, height * 100 / longer);
    TBitmap thumb(tw, th, pf24bit);
    thumb.Canvas().StretchDraw(Rect(0, 0, tw, th), *picture.Graphic());
}

} // namespace

TEST(FuzzRegressions, EveryFileHasItsOutcomeAndWhatLoadsDraws)
{
    RegisterPictureFormats();
    const TPixelBudgetScope budget(std::size_t{1} << 22);
    const fs::path root = fs::path(CORVINEL_SOURCE_DIR) / "tests/regressions/files";
    ASSERT_TRUE(fs::is_directory(root)) << root;
    std::map<std::string, TOutcome> left = Outcomes();
    for (const auto& folder : fs::directory_iterator(root)) {
        if (!folder.is_directory())
            continue;
        const std::string extension = folder.path().filename().string();
        ASSERT_NE(TPicture::FindGraphicClass(extension), nullptr) << extension << " is not registered";
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            const std::string name = extension + "/" + entry.path().filename().string();
            SCOPED_TRACE(name);
            const auto expected = left.find(name);
            if (expected == left.end()) {
                ADD_FAILURE() << "no outcome in the table";
                continue;
            }
            const TOutcome want = expected->second;
            left.erase(expected);
            TPicture picture;
            try {
                TFileStream stream(entry.path().string(), fmOpenRead);
                picture.LoadFromStream(stream, extension);
                if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(picture.Graphic()))
                    jpeg->DIBNeeded();
            } catch (const Exception& e) {
                EXPECT_FALSE(want.Refusal.empty()) << "refused: " << e.Message;
                EXPECT_NE(e.Message.find(want.Refusal), std::string::npos) << e.Message;
                continue;
            }
            ASSERT_TRUE(want.Refusal.empty()) << "loaded instead of: " << want.Refusal;
            ASSERT_NE(picture.Graphic(), nullptr);
            EXPECT_EQ(picture.Width(), want.Width);
            EXPECT_EQ(picture.Height(), want.Height);
            EXPECT_NO_THROW(DrawAsTheProgramsDo(picture));
        }
    }
    for (const auto& [name, outcome] : left)
        ADD_FAILURE() << name << " is missing";
}

TEST(FuzzRegressions, AnAnimationWhoseFramesPaintNothingIsDrawnAtOnce)
{
    // Drawing it once waited for a painted frame that never came.
    RegisterPictureFormats();
    TMemoryStream stream(gifanim::DamagedDisposalsGif());
    TPicture picture;
    picture.LoadFromStream(stream, "gif");
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Width(), 2);
    EXPECT_EQ(picture.Height(), 2);
    EXPECT_NO_THROW(DrawAsTheProgramsDo(picture));
}

namespace {

// A file read as a tile is: under the thumbnails' budget, the first picture
// of an animation, drawn reduced to 100 pixels on its longer side. Answers
// the refusal's message, or the picture's size and a sum of the tile's
// pixels.
std::string ReadAsATile(const std::string& path, const std::string& extension)
{
    try {
        const TThumbnailBudgetScope budget;
        const TFirstPictureScope first;
        TPicture picture;
        TFileStream stream(path, fmOpenRead);
        picture.LoadFromStream(stream, extension);
        const int width = picture.Width(), height = picture.Height();
        const int longer = std::max(width, height);
        const int tw = std::max(1, width * 100 / longer), th = std::max(1, height * 100 / longer);
        TBitmap thumb(tw, th, pf24bit);
        StretchDrawThumbnail(thumb.Canvas(), Rect(0, 0, tw, th), *picture.Graphic());
        std::uint64_t sum = 14695981039346656037ull;
        for (int y = 0; y < th; ++y)
            for (std::size_t i = 0; i < static_cast<std::size_t>(tw) * 3; ++i)
                sum = (sum ^ thumb.ScanLine(y)[i]) * 1099511628211ull;
        return std::to_string(width) + " x " + std::to_string(height) + ": " + std::to_string(sum);
    } catch (const Exception& e) {
        return "refused: " + e.Message;
    }
}

} // namespace

TEST(FuzzRegressions, FilesReadAsTilesOnBackgroundThreadsAtOnceGiveWhatTheyGiveAlone)
{
    RegisterPictureFormats();
    const testutil::TempDir dir;
    std::vector<std::pair<std::string, std::string>> files;
    const fs::path root = fs::path(CORVINEL_SOURCE_DIR) / "tests/regressions/files";
    for (const auto& folder : fs::directory_iterator(root))
        for (const auto& entry : fs::directory_iterator(folder.path()))
            files.emplace_back(entry.path().string(), folder.path().filename().string());
    // A photo with camera data, taken turned; the readers' samples; the
    // formats ImageMagick writes, an animation among them.
    testutil::MakeCameraPhoto(dir.File("photo.jpg"), 640, 480, 6);
    files.emplace_back(dir.File("photo.jpg"), "jpg");
    for (const std::string& extension : readersamples::Extensions) {
        const std::string path = dir.File("sample." + extension);
        ASSERT_EQ(readersamples::Write(path, extension), "") << extension;
        files.emplace_back(path, extension);
    }
    for (const char* extension : {"png", "bmp", "tif", "tga", "ico"}) {
        const std::string path = dir.File(std::string("magick.") + extension);
        const testutil::CommandResult made =
            testutil::Run(testutil::Tool("convert") + " -size 64x48 gradient:yellow-navy " + testutil::Quote(path));
        ASSERT_EQ(made.ExitCode, 0) << made.Output;
        files.emplace_back(path, extension);
    }
    const std::string animation = dir.File("anim.gif");
    const testutil::CommandResult made =
        testutil::Run(testutil::Tool("convert") + " -delay 10 -size 64x48 xc:red xc:lime xc:blue " +
                      testutil::Quote(animation));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    files.emplace_back(animation, "gif");

    std::vector<std::string> alone;
    for (const auto& [path, extension] : files)
        alone.push_back(ReadAsATile(path, extension));

    // Each file four times, all on the background threads at once.
    const parallel::TThreadCountScope threads(4);
    constexpr std::size_t times = 4;
    std::vector<std::string> together(files.size() * times);
    std::mutex lock;
    std::condition_variable done;
    std::size_t left = together.size();
    for (std::size_t k = 0; k < times; ++k)
        for (std::size_t i = 0; i < files.size(); ++i)
            parallel::Post([&, i, k] {
                std::string tile = ReadAsATile(files[i].first, files[i].second);
                const std::lock_guard<std::mutex> guard(lock);
                together[k * files.size() + i] = std::move(tile);
                if (--left == 0)
                    done.notify_all();
            });
    std::unique_lock<std::mutex> wait(lock);
    ASSERT_TRUE(done.wait_for(wait, std::chrono::minutes(2), [&] { return left == 0; }));
    for (std::size_t k = 0; k < times; ++k)
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(together[k * files.size() + i], alone[i]) << files[i].first;
}
