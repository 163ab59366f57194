// The frame's logic over windows held in memory: command rules, opening,
// the same-document check, saving, the close-all loop and the image commands.

#include "../gif/GifAnimation.h"
#include "EditorTest.h"
#include "TestUtil.h"

#include "Canvas.h"
#include "Exceptions.h"
#include "Picture.h"
#include "photo.h"
#include "PngCodec.h"
#include "Streams.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace edtest;
using testutil::TempDir;

namespace {

// Drives a TEditorFrame held by a TTestFrame fixture, whose recording objects (T.Windows, T.Boxes,
// T.Shell, T.Clipboard) log what the frame asks of windows, message boxes, the shell and the
// clipboard, and hand back scripted answers such as T.Boxes.Answers in order. Each test gets a
// fresh frame and a fresh TempDir. Open writes a patterned BMP there and opens it through
// F.OpenImage, so later checks can compare pixels with Pattern of the same size. Many saving and
// opening tests cross-check files with outside tools (ImageMagick convert and identify, pngcheck,
// pngtopnm, gif2rgb, Python with PIL, picdump) against the editor's own decoding.
class FrameLogicTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so T must stay above F: the reference binds to
    // *T.Frame, which has to exist by then.
    TTestFrame T;
    TEditorFrame& F = *T.Frame;
    // Every file a test writes lives under this directory.
    TempDir Dir;

    // Writes the file only when it is not already there, so a second Open of the same name keeps
    // the first picture and its first size, and goes through the frame's same-document check
    // instead of making a new file.
    TDocument& Open(const std::string& name, int width = 40, int height = 30)
    {
        const std::string path = Dir.File(name);
        if (!std::filesystem::exists(path))
            SaveBmp(Pattern(width, height), path);
        TDocument* document = F.OpenImage(path);
        EXPECT_NE(document, nullptr);
        return *document;
    }
};

TEST_F(FrameLogicTest, EnableImageCommandsSwitchesExactlyItsSet)
{
    // After start-up every image command is off and the rest as in the form.
    for (const std::string& name : ImageCommandNames())
        EXPECT_FALSE(F.States.Enabled(name)) << name;
    // These controls are outside the image command set and are on from start-up.
    for (const char* name : {"bouvrir", "Bparcourir", "bsourcescan", "bscan", "bcoller", "bkavrelc", "baide",
                             "ToolButton10", "FileOpenItem", "FileExitItem", "Parcourir1", "Numriser1"})
        EXPECT_TRUE(F.States.Enabled(name)) << name;
    // These three stay off in every state this test reaches.
    for (const char* name : {"bimpv", "bannuler", "Imprimerlesvignettes1"})
        EXPECT_FALSE(F.States.Enabled(name)) << name;

    F.EnableImageCommands(true);
    // The set holds exactly 25 names, so adding or removing an image command means updating this
    // count.
    EXPECT_EQ(ImageCommandNames().size(), 25u);
    for (const std::string& name : ImageCommandNames())
        EXPECT_TRUE(F.States.Enabled(name)) << name;
    // Never switched by it.
    for (const char* name : {"bimpv", "bannuler", "Imprimerlesvignettes1"})
        EXPECT_FALSE(F.States.Enabled(name)) << name;
    // Switching the set off must leave paste and file opening usable, since they do not need a
    // document.
    F.EnableImageCommands(false);
    EXPECT_TRUE(F.States.Enabled("bcoller"));
    EXPECT_TRUE(F.States.Enabled("FileOpenItem"));
}

TEST_F(FrameLogicTest, StatusPanelsAndStartFolder)
{
    // Checks the fixed result for a 1024-pixel-wide frame. Panels 0 and 2 hold the initial status
    // text and the pointer position.
    EXPECT_EQ(StatusPanel0Width(1024), 760);
    EXPECT_EQ(F.States.Panel(0), "texte état");
    EXPECT_EQ(F.States.Panel(2), "x=0 y=0");
    {
        // The guard restores the working directory when this block ends, so the current_path
        // change below cannot leak into later tests. At the root the result is "/" with no doubled
        // slash. Elsewhere a slash is appended.
        const testutil::CurrentDirGuard root("/");
        EXPECT_EQ(CurrentStartDir(), "/");
        std::filesystem::current_path(Dir.Path());
        EXPECT_EQ(CurrentStartDir(), std::filesystem::current_path().string() + "/");
    }

    // StartDir is the prefix of both paths checked below: the help page is StartDir plus
    // "aide/corvinel.htm" as a file URL, and the batch program is StartDir plus "kavrel".
    StartDir = "/opt/corvinel/";
    F.baideClick();
    F.bkavrelcClick();
    // baide opens one URL and bkavrelc runs one program. Neither touches the other's list.
    ASSERT_EQ(T.Shell.Urls.size(), 1u);
    EXPECT_EQ(T.Shell.Urls[0], "file:///opt/corvinel/aide/corvinel.htm");
    ASSERT_EQ(T.Shell.Executed.size(), 1u);
    EXPECT_EQ(T.Shell.Executed[0], "/opt/corvinel/kavrel");
    // A missing batch program is told, in French, with where it was looked for.
    ASSERT_EQ(T.Boxes.Calls.size(), 1u);
    EXPECT_EQ(T.Boxes.Calls[0].Text,
              "Le programme de redimensionnement groupé est introuvable : /opt/corvinel/kavrel.");
    EXPECT_EQ(T.Boxes.Calls[0].Type, mtError);
    // One that ran says nothing.
    T.Boxes.Calls.clear();
    // With a successful run, the second click must add no box.
    T.Shell.ExecResult = true;
    F.bkavrelcClick();
    EXPECT_TRUE(T.Boxes.Calls.empty());
}

TEST_F(FrameLogicTest, ExecAndWaitStartsWithoutAShellAndWaits)
{
    // A path that does not exist gives false.
    EXPECT_FALSE(ExecAndWait(Dir.File("kavrel")));
    EXPECT_FALSE(ExecAndWait("true; touch " + Dir.File("x"))); // never a shell line
    EXPECT_FALSE(std::filesystem::exists(Dir.File("x")));
    const std::string script = Dir.File("slow");
    {
        // The script sleeps before writing "ended", so the existence check after ExecAndWait
        // passes only if the call waited for the child to exit.
        std::string text = "#!/bin/sh\nsleep 0.3\necho done > '" + Dir.File("ended") + "'\n";
        testutil::WriteFile(script, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // Setting owner_all replaces the file's permissions and makes the script executable, which the
    // run needs.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    EXPECT_TRUE(ExecAndWait(script));
    EXPECT_TRUE(std::filesystem::exists(Dir.File("ended")));
}

TEST_F(FrameLogicTest, FitZoomFindsTheSmallestReduction)
{
    // A zoom of -n shows the picture at 1:(n+1). For 3000 x 2000 in 1000 x 600, -2 gives 1000 x
    // 666, still too tall, and -3 gives 750 x 500, the first that fits.
    EXPECT_EQ(FitZoom(3000, 2000, 1000, 600), -3);
    EXPECT_EQ(FitZoom(800, 500, 1000, 600), 0);
    // An exact fit is not reduced.
    EXPECT_EQ(FitZoom(1000, 600, 1000, 600), 0);
    // One pixel too wide is enough to halve, here to 500 x 5.
    EXPECT_EQ(FitZoom(1001, 10, 1000, 600), -1);
    // No room at all: the search would never end; the picture stays 1:1.
    EXPECT_EQ(FitZoom(3000, 2000, 1000, 0), 0);
    EXPECT_EQ(FitZoom(3000, 2000, -5, 600), 0);

    // With 100 pixels of height kept free, this 1000 x 700 client leaves 1000 x 600, the same case
    // as the first FitZoom line. The document therefore opens at -3.
    T.Windows.ClientWidth = 1000;
    T.Windows.ClientHeight = 700;
    TDocument& big = Open("big.bmp", 3000, 2000);
    EXPECT_EQ(big.Zoom, -3);
    EXPECT_EQ(big.DisplayWidth(), 750);
    EXPECT_EQ(big.DisplayHeight(), 500);
    EXPECT_EQ(big.Caption(), "big.bmp(1:4)");
    // Aspect is height over width of the picture. Panel 1 holds its full size, not the displayed
    // one.
    EXPECT_FLOAT_EQ(big.Aspect, 2000.0f / 3000.0f);
    EXPECT_EQ(F.States.Panel(1), "3000 x 2000");

    // 50 minus the 100 kept free leaves no room, so FitZoom returns 0 and the document opens at
    // 1:1.
    T.Windows.ClientHeight = 50; // less than the 100 kept free
    TDocument& other = Open("other.bmp", 300, 200);
    EXPECT_EQ(other.Zoom, 0);
}

TEST_F(FrameLogicTest, OpeningEnablesTheCommandsAndAFailedLoadLeavesNoWindow)
{
    TDocument& d = Open("a.bmp");
    EXPECT_EQ(F.ChildCount, 1);
    // Saving is on once a document is open, but cropping waits for a selection (see
    // CropTurnAndZoom).
    EXPECT_TRUE(F.States.Enabled("benr"));
    EXPECT_FALSE(F.States.Enabled("brecadrer"));
    EXPECT_FALSE(d.Modified);
    EXPECT_EQ(d.Caption(), "a.bmp(1:1)");

    // Only a BMP signature and three bytes, so the decoder fails partway through.
    testutil::WriteFile(Dir.File("broken.bmp"), {'B', 'M', 1, 2, 3});
    EXPECT_THROW(F.OpenImage(Dir.File("broken.bmp")), Exception);
    EXPECT_THROW(F.OpenImage(Dir.File("missing.bmp")), Exception);
    // An unknown extension is refused with EInvalidGraphic before any reading, unlike the two load
    // failures above.
    EXPECT_THROW(F.OpenImage(Dir.File("notes.xyz")), EInvalidGraphic);
    // None of the three failures may leave a window or raise the child count.
    EXPECT_EQ(T.Windows.Open.size(), 1u);
    EXPECT_EQ(F.ChildCount, 1);
}

TEST_F(FrameLogicTest, TransparentAreasOfAPngOpenWhite)
{
    const std::string python = testutil::PythonWithPil();
    // Left half fully transparent blue, right half opaque red.
    const std::string path = Dir.File("clear.png");
    // The script goes to Python as one double-quoted -c argument. The path sits inside single
    // quotes in the Python source.
    const auto made = testutil::Run(python + " -c \"from PIL import Image\n"
                                             "im = Image.new('RGBA', (10, 8), (255, 0, 0, 255))\n"
                                             "for x in range(5):\n"
                                             "    for y in range(8): im.putpixel((x, y), (0, 0, 255, 0))\n"
                                             "im.save('" + path + "')\"");
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    TDocument* d = F.OpenImage(path);
    ASSERT_NE(d, nullptr);
    // Alpha is dropped on opening: the picture is 24-bit, fully transparent pixels (column 2) come
    // out white, and opaque ones keep their colour.
    EXPECT_EQ(d->Picture().PixelFormat(), pf24bit);
    EXPECT_EQ(d->Picture().GetPixelColor(2, 3), clWhite);
    EXPECT_EQ(d->Picture().GetPixelColor(7, 3), clRed);
}

TEST_F(FrameLogicTest, SameDocumentComparesCanonicalPathsAndKeepsCase)
{
    TDocument& a = Open("a.bmp");
    Open("b.bmp");
    // The directory has to exist for "sub/../a.bmp" to resolve to a.bmp.
    std::filesystem::create_directory(Dir.File("sub"));
    // Reopening an open file returns its existing document and activates it. No window is added.
    EXPECT_EQ(F.OpenImage(Dir.File("sub/../a.bmp")), &a);
    EXPECT_EQ(T.Windows.Open.size(), 2u);
    EXPECT_EQ(F.ActiveDocument(), &a);
    // A symlink resolves to the same target, so it is treated as the same document as well.
    std::filesystem::create_symlink(Dir.File("a.bmp"), Dir.File("link.bmp"));
    EXPECT_EQ(F.OpenImage(Dir.File("link.bmp")), &a);

    // Another case is another file here.
    SaveBmp(Pattern(8, 8), Dir.File("A.BMP"));
    TDocument* upper = F.OpenImage(Dir.File("A.BMP"));
    ASSERT_NE(upper, &a);
    EXPECT_EQ(upper->Picture().Width(), 8);
    EXPECT_EQ(T.Windows.Open.size(), 3u);

    // Untitled windows are never taken for one another.
    F.NewImageWidth = 5;
    F.NewImageHeight = 5;
    TDocument* blank1 = F.OpenImage("Sans nom");
    TDocument* blank2 = F.OpenImage("Sans nom");
    EXPECT_NE(blank1, blank2);
    EXPECT_TRUE(blank2->Modified);
    EXPECT_EQ(blank2->Caption(), "Sans nom(1:1)*");
    EXPECT_EQ(blank2->Picture().GetPixelColor(2, 2), clWhite);
}

TEST_F(FrameLogicTest, DirectSaveWritesUnderTheRealPathBmpAndJpeg)
{
    TDocument& d = Open("Photo.BMP");
    // badoucirClick changes the picture and leaves one undo step, as checked below.
    F.badoucirClick();
    // Removing the file first means its presence afterwards proves benr wrote it. The lowercase
    // check proves the name was not case-folded.
    std::filesystem::remove(Dir.File("Photo.BMP"));
    // CloseConfirmed is a shared flag that a successful direct save sets.
    CloseConfirmed = false;
    F.benrClick();
    EXPECT_TRUE(CloseConfirmed);
    EXPECT_TRUE(std::filesystem::exists(Dir.File("Photo.BMP")));
    EXPECT_FALSE(std::filesystem::exists(Dir.File("photo.bmp")));
    // The save leaves the modified state and the undo stack alone.
    EXPECT_TRUE(d.Modified);
    EXPECT_EQ(d.UndoCount(), 1);
    // Reading back through TPicture and drawing into a bitmap compares pixels whatever graphic
    // class the loader picks.
    TPicture back;
    back.LoadFromFile(Dir.File("Photo.BMP"));
    TBitmap pixels(back.Width(), back.Height());
    pixels.Canvas().Draw(0, 0, *back.Graphic());
    EXPECT_TRUE(SamePixels(pixels, d.Picture()));

    TDocument& j = Open("x.bmp", 16, 16);
    // The format follows the extension, here in capitals, so the same command now writes JPEG.
    j.FileName = Dir.File("Shot.JPEG");
    F.benrClick();
    EXPECT_TRUE(std::filesystem::exists(Dir.File("Shot.JPEG")));
}

// An animated GIF written by ImageMagick, one plain colour a frame.
void MakeAnimatedGif(const std::string& path, int frames)
{
    // Frames alternate red and blue, 10 x 6 each. The "gif:" prefix on the output forces GIF
    // whatever the extension.
    std::string command = testutil::Tool("convert") + " -delay 10";
    for (int i = 0; i < frames; ++i)
        command += i % 2 ? " -size 10x6 xc:blue" : " -size 10x6 xc:red";
    const auto made = testutil::Run(command + " " + testutil::Quote("gif:" + path));
    // ASSERT_EQ in a void helper only returns from the helper, and the calling test goes on.
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
}

// "frames width height" of a GIF file's first frame, by ImageMagick.
std::string GifFrames(const std::string& path)
{
    const auto result =
        testutil::Run(testutil::Tool("identify") + " -format \"%n %w %h,\" " + testutil::Quote(path));
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    return result.Output.substr(0, result.Output.find(','));
}

TEST_F(FrameLogicTest, DirectSaveOverAnAnimatedGifAsksFirst)
{
    const std::string animation = Dir.File("anim.gif");
    MakeAnimatedGif(animation, 4);
    ASSERT_EQ(GifFrames(animation), "4 10 6");
    // The original bytes are kept so that a refused save can be shown to leave the file untouched.
    const std::vector<std::uint8_t> before = testutil::ReadFile(animation);
    TDocument* d = F.OpenImage(animation);
    ASSERT_NE(d, nullptr);
    F.badoucirClick();

    // "Non", the default: the file stays byte for byte.
    CloseConfirmed = true;
    F.benrClick();
    // With no scripted answer the box returns its default, recorded here as IDNO.
    ASSERT_EQ(T.Boxes.Calls.size(), 1u);
    const auto& question = T.Boxes.Calls[0];
    EXPECT_EQ(question.Caption, "Confirmation");
    EXPECT_EQ(question.Flags & MB_TYPEMASK, MB_YESNO);
    EXPECT_EQ(question.Answer, IDNO) << "Non by default";
    EXPECT_NE(question.Text.find("anim.gif"), std::string::npos) << question.Text;
    // The text counts the frames that would be lost: 4 frames give "3 autres images".
    EXPECT_NE(question.Text.find("3 autres images"), std::string::npos) << question.Text;
    EXPECT_FALSE(CloseConfirmed);
    EXPECT_EQ(testutil::ReadFile(animation), before);

    // "Oui": the picture shown replaces the animation.
    T.Boxes.Answers = {IDYES};
    F.benrClick();
    EXPECT_TRUE(CloseConfirmed);
    EXPECT_EQ(GifFrames(animation), "1 10 6");

    // Now a still picture: saved over itself without a question.
    T.Boxes.Calls.clear();
    F.benrClick();
    EXPECT_TRUE(T.Boxes.Calls.empty());
    EXPECT_TRUE(CloseConfirmed);
}

TEST_F(FrameLogicTest, DirectSaveWritesPngAtTheStrongestCompression)
{
    TDocument& d = Open("x.bmp", 37, 23);
    d.MouseDown(3, 3);
    // The selection frame is drawn into the picture's pixels, yet the saved file must not contain
    // it, and the save must not take the frame off the screen either.
    d.MouseMove(20, 15, true); // the frame never reaches the file
    d.MouseUp(20, 15);
    ASSERT_TRUE(d.SelVisible);
    d.FileName = Dir.File("Shot.PNG");
    CloseConfirmed = false;
    F.benrClick();
    EXPECT_TRUE(CloseConfirmed);
    EXPECT_TRUE(T.Boxes.Calls.empty());
    ASSERT_TRUE(std::filesystem::exists(Dir.File("Shot.PNG")));
    EXPECT_TRUE(d.SelVisible);

    // The image data's zlib stream announces the strongest level.
    const std::vector<std::uint8_t> bytes = testutil::ReadFile(Dir.File("Shot.PNG"));
    const std::string text(bytes.begin(), bytes.end());
    const auto idat = text.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // Both zlib header bytes must lie inside the file before they are read.
    ASSERT_LT(idat + 5, bytes.size());
    EXPECT_EQ(bytes[idat + 4] & 0x0F, 8);  // deflate
    EXPECT_EQ(bytes[idat + 5] >> 6, 3);    // level 7 or more
    // Level 9 exactly: the codec's own output at 9, which differs at 7.
    auto encoded = [](int level) {
        TPngPicture png;
        png.Assign(Pattern(37, 23));
        png.CompressionLevel = static_cast<std::uint8_t>(level);
        TMemoryStream stream;
        png.SaveToStream(stream);
        const std::uint8_t* data = stream.Memory();
        return std::vector<std::uint8_t>(data, data + stream.Size());
    };
    // If levels 7 and 9 gave identical bytes, the next equality could not tell them apart, so this
    // guard must hold first.
    ASSERT_NE(encoded(9), encoded(7));
    EXPECT_EQ(bytes, encoded(9));

    // pngcheck validates the file, and pngtopnm decodes it outside the editor to the exact
    // pattern. The editor's own reload is checked last.
    const testutil::RgbImage expected = testutil::FromBitmap(Pattern(37, 23));
    const auto check = testutil::Run(testutil::Tool("pngcheck") + " -q " + testutil::Quote(Dir.File("Shot.PNG")));
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    const auto run = testutil::Run(testutil::Tool("pngtopnm") + " " + testutil::Quote(Dir.File("Shot.PNG")) + " > " +
                                   testutil::Quote(Dir.File("shot.ppm")));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const testutil::RgbImage outside = testutil::ReadPpm(Dir.File("shot.ppm"));
    ASSERT_EQ(outside.Width, expected.Width);
    ASSERT_EQ(outside.Height, expected.Height);
    EXPECT_EQ(testutil::MaxDifference(outside, expected), 0);
    TPicture back;
    back.LoadFromFile(Dir.File("Shot.PNG"));
    TBitmap pixels(back.Width(), back.Height());
    pixels.Canvas().Draw(0, 0, *back.Graphic());
    EXPECT_TRUE(SamePixels(pixels, Pattern(37, 23)));
}

TEST_F(FrameLogicTest, DirectSaveWritesGifReducedTo256ColoursAndOpensItAgain)
{
    TDocument& d = Open("x.bmp", 41, 29);
    d.FileName = Dir.File("Shot.GIF");
    CloseConfirmed = false;
    F.benrClick();
    EXPECT_TRUE(CloseConfirmed);
    EXPECT_TRUE(T.Boxes.Calls.empty());
    ASSERT_TRUE(std::filesystem::exists(Dir.File("Shot.GIF")));
    const std::vector<std::uint8_t> bytes = testutil::ReadFile(Dir.File("Shot.GIF"));
    ASSERT_GT(bytes.size(), 13u);
    // A GIF starts with the 6-byte signature and ends with the 0x3B trailer byte. The 13-byte
    // minimum covers the signature plus the logical screen descriptor.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
    EXPECT_EQ(bytes.back(), 0x3B);

    // giflib reads the same picture as the editor opens again.
    const std::string rgb = Dir.File("shot.rgb");
    const auto run = testutil::Run(testutil::Tool("gif2rgb") + " -1 -o " + testutil::Quote(rgb) + " " +
                                   testutil::Quote(Dir.File("Shot.GIF")));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::vector<std::uint8_t> outside = testutil::ReadFile(rgb);
    TPicture back;
    back.LoadFromFile(Dir.File("Shot.GIF"));
    TBitmap pixels(back.Width(), back.Height());
    pixels.Canvas().Draw(0, 0, *back.Graphic());
    // The reopened document must keep 41 x 29 and match giflib byte for byte.
    const testutil::RgbImage opened = testutil::FromBitmap(pixels);
    ASSERT_EQ(opened.Width, 41);
    ASSERT_EQ(opened.Height, 29);
    EXPECT_EQ(opened.Rgb, outside);
    // Reduced and dithered, but near the picture on average.
    const testutil::RgbImage original = testutil::FromBitmap(Pattern(41, 29));
    // The mean absolute difference per channel value, on a 0 to 255 scale, must stay below 12.
    double total = 0;
    for (std::size_t i = 0; i < original.Rgb.size(); ++i)
        total += std::abs(int(opened.Rgb[i]) - int(original.Rgb[i]));
    EXPECT_LT(total / static_cast<double>(original.Rgb.size()), 12.0);
}

TEST_F(FrameLogicTest, OpensGifFilesAsImageMagickDrawsThem)
{
    const std::string gif = Dir.File("Anim.gif");
    const std::string ppm = Dir.File("anim.ppm");
    // Two frames; the document shows the first, holes on white.
    auto made = testutil::Run(testutil::Tool("convert") + " -size 30x20 xc:none -fill blue -draw 'rectangle 0,0 14,19' "
                              "-size 30x20 xc:red -loop 0 " + testutil::Quote(gif));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    made = testutil::Run(testutil::Tool("convert") + " " + testutil::Quote(gif + "[0]") +
                         " -background white -flatten " + testutil::Quote(ppm));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    TDocument* d = F.OpenImage(gif);
    ASSERT_NE(d, nullptr);
    const testutil::RgbImage opened = testutil::FromBitmap(d->Picture());
    const testutil::RgbImage outside = testutil::ReadPpm(ppm);
    ASSERT_EQ(opened.Width, outside.Width);
    ASSERT_EQ(opened.Height, outside.Height);
    EXPECT_EQ(testutil::MaxDifference(opened, outside), 0);
    // (20, 5) lies in the transparent part, so it is white. (5, 5) lies inside the blue block.
    EXPECT_EQ(d->Picture().GetPixelColor(20, 5), clWhite);
    EXPECT_EQ(d->Picture().GetPixelColor(5, 5), clBlue);
}

TEST_F(FrameLogicTest, GifsWhoseFramesPaintNothingOpenWithTheirFirstFrame)
{
    // The editor and picdump, which opens files as the editor does, show
    // what ImageMagick shows as frame 0; neither waits for the animation.
    for (const std::string& gif : gifanim::WriteDisposalsGifs(Dir)) {
        // Names the failing file in every failure message from this iteration.
        SCOPED_TRACE(gif);
        const std::string ppm = gif + ".ppm";
        const auto first = testutil::Run(testutil::Tool("convert") + " " + testutil::Quote(gif + "[0]") + " " +
                                         testutil::Quote(ppm));
        ASSERT_EQ(first.ExitCode, 0) << first.Output;
        const testutil::RgbImage outside = testutil::ReadPpm(ppm);
        TDocument* d = F.OpenImage(gif);
        ASSERT_NE(d, nullptr);
        const testutil::RgbImage opened = testutil::FromBitmap(d->Picture());
        ASSERT_EQ(opened.Width, outside.Width);
        ASSERT_EQ(opened.Height, outside.Height);
        EXPECT_EQ(testutil::MaxDifference(opened, outside), 0);
        const testutil::DumpResult dumped = testutil::PicDump(gif);
        ASSERT_TRUE(dumped.Ok) << dumped.Error;
        ASSERT_EQ(dumped.Image.Width, outside.Width);
        ASSERT_EQ(dumped.Image.Height, outside.Height);
        EXPECT_EQ(testutil::MaxDifference(dumped.Image, outside), 0);
    }
}

TEST_F(FrameLogicTest, AGifWhoseScreenItsDataCouldNotFillOpensAtItsScreen)
{
    // 62 bytes, a 1024 x 1024 screen and one red pixel: the document is the
    // screen as ImageMagick flattens it on white.
    const std::string gif = Dir.File("Ecran.gif");
    const std::string ppm = Dir.File("ecran.ppm");
    // The document keeps the full screen size. The part the data never painted comes out white,
    // while the painted pixel at (0, 0) is red.
    testutil::WriteFile(gif, gifanim::ScreenPastItsDataGif());
    const auto made = testutil::Run(testutil::Tool("convert") + " " + testutil::Quote(gif) +
                                    " -background white -flatten " + testutil::Quote(ppm));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const testutil::RgbImage outside = testutil::ReadPpm(ppm);
    ASSERT_EQ(outside.Width, 1024);
    ASSERT_EQ(outside.Height, 1024);
    TDocument* d = F.OpenImage(gif);
    ASSERT_NE(d, nullptr);
    const testutil::RgbImage opened = testutil::FromBitmap(d->Picture());
    ASSERT_EQ(opened.Width, 1024);
    ASSERT_EQ(opened.Height, 1024);
    EXPECT_EQ(testutil::MaxDifference(opened, outside), 0);
    EXPECT_EQ(d->Picture().GetPixelColor(0, 0), clRed);
    EXPECT_EQ(d->Picture().GetPixelColor(1023, 1023), clWhite);
}

TEST_F(FrameLogicTest, DirectSaveOfAnotherFormatTellsTheUserAndConfirmsNothing)
{
    TDocument& d = Open("a.bmp");
    // TIFF is not a format the direct save writes. Only the warning box appears, no file is made,
    // and CloseConfirmed is cleared.
    d.FileName = Dir.File("a.tif");
    // After memorise the document asks before closing (see also CloseAllStopsAtCancel).
    d.memorise();
    CloseConfirmed = true;
    F.benrClick();
    EXPECT_FALSE(CloseConfirmed);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("a.tif")));
    ASSERT_EQ(T.Boxes.Calls.size(), 1u);
    EXPECT_EQ(T.Boxes.Calls[0].Type, mtWarning);

    // The close question's Yes cannot lose the changes that way.
    T.Boxes.Calls.clear();
    T.Boxes.Answers = {IDYES};
    // Yes tries the same direct save, and when that fails the window refuses to close, so the
    // changes are kept.
    EXPECT_FALSE(T.Windows.Open.front()->Close());
    EXPECT_EQ(T.Windows.Open.size(), 1u);

    // An untitled picture has nowhere to go without the save assistant.
    F.NewImageWidth = F.NewImageHeight = 4;
    F.OpenImage("Sans nom");
    T.Boxes.Calls.clear();
    F.benrClick();
    EXPECT_FALSE(CloseConfirmed);
    ASSERT_EQ(T.Boxes.Calls.size(), 1u);
    EXPECT_EQ(T.Boxes.Calls[0].Type, mtInformation);
}

TEST_F(FrameLogicTest, CloseQuestionYesSavesTheClosingWindowNotTheActiveOne)
{
    TDocument& first = Open("first.bmp");
    TDocument& second = Open("second.bmp"); // active
    first.memorise();
    second.memorise();
    first.Picture().SetPixelColor(0, 0, clRed);
    second.Picture().SetPixelColor(0, 0, clBlue);
    const auto firstTime = std::filesystem::last_write_time(Dir.File("first.bmp"));
    const auto secondTime = std::filesystem::last_write_time(Dir.File("second.bmp"));
    // Removing first.bmp means its presence after the close proves that window was saved.
    std::filesystem::remove(Dir.File("first.bmp"));

    // The loop starts at the bottom window: "first", which is not active.
    T.Boxes.Answers = {IDYES, IDCANCEL};
    EXPECT_FALSE(F.FormClose());
    ASSERT_TRUE(std::filesystem::exists(Dir.File("first.bmp")));
    TPicture back;
    back.LoadFromFile(Dir.File("first.bmp"));
    EXPECT_EQ(back.Bitmap().GetPixelColor(0, 0), clRed);
    // second.bmp's unchanged time shows that the Yes did not save the active window instead.
    EXPECT_EQ(std::filesystem::last_write_time(Dir.File("second.bmp")), secondTime);
    (void)firstTime;
    EXPECT_EQ(T.Windows.Open.size(), 1u);
    EXPECT_EQ(T.Windows.Open.front()->Document(), &second);
}

TEST_F(FrameLogicTest, CloseAllStopsAtCancelAndAsksTheClipboardQuestionLast)
{
    for (const char* name : {"1.bmp", "2.bmp", "3.bmp"})
        Open(name).memorise();
    T.Clipboard.SetBitmap(Pattern(2, 2));
    // No closes 1.bmp unsaved and Cancel on 2.bmp stops the loop. The clipboard question is asked
    // only after every window has closed.
    T.Boxes.Answers = {IDNO, IDCANCEL};
    EXPECT_FALSE(F.FormClose());
    ASSERT_EQ(T.Boxes.Calls.size(), 2u); // no clipboard question
    EXPECT_EQ(T.Boxes.Calls[0].Caption, "1.bmp");
    EXPECT_EQ(T.Boxes.Calls[1].Caption, "2.bmp");
    ASSERT_EQ(T.Windows.Open.size(), 2u);
    // With two documents still open, the image commands stay on.
    EXPECT_EQ(F.ChildCount, 2);
    EXPECT_TRUE(F.States.Enabled("baccentuer"));

    T.Boxes.Calls.clear();
    // No and No close 2.bmp and 3.bmp. The third answer, Yes, goes to the clipboard question and
    // empties the clipboard.
    T.Boxes.Answers = {IDNO, IDNO, IDYES};
    EXPECT_TRUE(F.FormClose());
    ASSERT_EQ(T.Boxes.Calls.size(), 3u);
    EXPECT_EQ(T.Boxes.Calls[2].Text, "Vider le presse-papier avant de quitter ?");
    EXPECT_EQ(T.Boxes.Calls[2].Caption, "Le presse-papier contient une image");
    EXPECT_EQ(T.Boxes.Calls[2].Flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_FALSE(T.Clipboard.HasBitmap());
    EXPECT_EQ(F.ChildCount, 0);
    // Once the last window has gone, the image commands, undo and duplicate are all off.
    for (const char* name : {"baccentuer", "bannuler", "bduplique", "Dupliquer1"})
        EXPECT_FALSE(F.States.Enabled(name)) << name;
}

TEST_F(FrameLogicTest, ClipboardQuestionAloneWithoutDocuments)
{
    // With no windows and an empty clipboard, closing succeeds and asks nothing.
    EXPECT_TRUE(F.FormClose());
    EXPECT_TRUE(T.Boxes.Calls.empty()); // empty clipboard: no question

    T.Clipboard.SetBitmap(Pattern(2, 2));
    // Answering No keeps the bitmap, and the close still succeeds.
    T.Boxes.Answers = {IDNO};
    EXPECT_TRUE(F.FormClose());
    ASSERT_EQ(T.Boxes.Calls.size(), 1u);
    EXPECT_TRUE(T.Clipboard.HasBitmap());
}

TEST_F(FrameLogicTest, CommandsWithoutADocumentWindowDoNothing)
{
    Open("a.bmp");
    // A window with no document becomes active. Every command below must then return quietly, with
    // no box, no clipboard change and no undo step.
    T.Windows.AddOtherWindow(); // the browser is active
    const auto calls = T.Boxes.Calls.size();
    F.baccentuerClick();
    F.brotateDClick();
    F.brecadrerClick();
    F.blplusClick();
    F.bannulerClick();
    F.bcopierClick();
    F.bdupliqueClick();
    F.btrameClick();
    F.bcontrasteClick();
    F.benrClick();
    EXPECT_EQ(T.Boxes.Calls.size(), calls);
    EXPECT_FALSE(T.Clipboard.HasBitmap());
    EXPECT_EQ(T.Windows.Open.size(), 2u);
    EXPECT_EQ(T.Windows.Open.back()->Document()->UndoCount(), 0);
}

TEST_F(FrameLogicTest, PasteCopyAndDuplicate)
{
    // Pasting with an empty clipboard shows a message and opens no window.
    F.bcollerClick();
    ASSERT_EQ(T.Boxes.Calls.size(), 1u);
    EXPECT_EQ(T.Boxes.Calls[0].Text, "Pas d'image dans le Presse-papiers");
    EXPECT_TRUE(T.Windows.Open.empty());

    TDocument& a = Open("a.bmp");
    a.MouseDown(3, 3);
    a.MouseMove(20, 15, true);
    a.MouseUp(20, 15);
    ASSERT_TRUE(a.SelVisible);
    const TBitmap framed = Copy(a.Picture());
    F.bcopierClick();
    ASSERT_TRUE(T.Clipboard.HasBitmap());
    // Copy puts the picture without the drawn frame on the clipboard, while the document still
    // shows its frame.
    EXPECT_TRUE(SamePixels(*T.Clipboard.GetBitmap(), Pattern(40, 30))); // no frame
    EXPECT_TRUE(SamePixels(a.Picture(), framed));

    // The duplicate is an untitled, modified picture with no frame and no undo history. The source
    // keeps its selection.
    TDocument* copy = F.DuplicateChild(a);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(SamePixels(copy->Picture(), Pattern(40, 30)));
    EXPECT_TRUE(SamePixels(a.Picture(), framed));
    EXPECT_TRUE(a.SelVisible);
    EXPECT_EQ(copy->Caption(), "Sans nom(1:1)*");
    EXPECT_EQ(copy->UndoCount(), 0);
    EXPECT_FALSE(copy->SelVisible);

    // The paste opens a further untitled window from the clipboard and makes it active, bringing
    // the count to 3.
    F.bcollerClick();
    TDocument* pasted = F.ActiveDocument();
    ASSERT_NE(pasted, copy);
    EXPECT_EQ(pasted->FileName, "Sans nom");
    EXPECT_TRUE(SamePixels(pasted->Picture(), Pattern(40, 30)));
    EXPECT_EQ(F.ChildCount, 3);

    F.bscanClick(); // no scanner: nothing acquired, no window
    EXPECT_EQ(F.ChildCount, 3);
}

TEST_F(FrameLogicTest, SharpenWithASelectionAndUndoBringsBothBack)
{
    TDocument& d = Open("a.bmp");
    d.MouseDown(3, 3);
    d.MouseMove(20, 15, true);
    d.MouseUp(20, 15);
    const TBitmap framed = Copy(d.Picture());
    F.baccentuerClick();
    EXPECT_FALSE(d.SelVisible);
    // Panel 3 shows the selection size as right minus left by bottom minus top: 20 - 3 = 17 and 15
    // - 3 = 12.
    EXPECT_EQ(F.States.Panel(3), "17 x 12");
    TBitmap expected = Pattern(40, 30);
    // The sharpen runs over the whole picture without the frame, and the frame is taken off.
    Convolve3x3(expected, SharpenKernel);
    EXPECT_TRUE(SamePixels(d.Picture(), expected));
    EXPECT_EQ(d.Caption(), "a.bmp(1:1)*");
    // Undo brings back the framed pixels, the same selection rectangle and the unmodified caption.
    F.bannulerClick();
    EXPECT_TRUE(d.SelVisible);
    EXPECT_EQ(d.Selection, Rect(3, 3, 20, 15));
    EXPECT_TRUE(SamePixels(d.Picture(), framed));
    EXPECT_EQ(d.Caption(), "a.bmp(1:1)");
}

TEST_F(FrameLogicTest, CropTurnAndZoom)
{
    TDocument& d = Open("a.bmp", 640, 480);
    // A right turn swaps the sides and sets Aspect to the new height over width. The left turn
    // undoes it exactly.
    F.brotateDClick();
    EXPECT_EQ(d.Picture().Width(), 480);
    EXPECT_EQ(d.Picture().Height(), 640);
    EXPECT_FLOAT_EQ(d.Aspect, 640.0f / 480.0f);
    F.brotateGClick();
    EXPECT_TRUE(SamePixels(d.Picture(), Pattern(640, 480)));

    d.MouseDown(10, 20);
    d.MouseMove(110, 70, true);
    d.MouseUp(110, 70);
    // A drag from (10, 20) to (110, 70) gives 100 x 50, and cropping needs such a selection to be
    // enabled.
    EXPECT_EQ(F.States.Panel(3), "100 x 50");
    ASSERT_TRUE(F.States.Enabled("brecadrer"));
    F.brecadrerClick();
    EXPECT_EQ(d.Picture().Width(), 100);
    EXPECT_EQ(d.Picture().Height(), 50);
    EXPECT_EQ(F.States.Panel(1), "100 x 50");
    EXPECT_EQ(F.States.Panel(3), "0 x 0");
    EXPECT_FLOAT_EQ(d.Aspect, 0.5f);
    const TBitmap whole = Pattern(640, 480);
    // The crop keeps the source pixels from (10, 20) up to (109, 69): the selection's right and
    // bottom edges are exclusive.
    EXPECT_EQ(d.Picture().GetPixelColor(0, 0), whole.GetPixelColor(10, 20));
    EXPECT_EQ(d.Picture().GetPixelColor(99, 49), whole.GetPixelColor(109, 69));
    // Three steps: the two turns and the crop.
    EXPECT_EQ(d.UndoCount(), 3);

    // Zooming in from 1:1 gives 2:1 and adds no undo step. Two reductions then bring it from +1 to
    // -1.
    F.blplusClick();
    EXPECT_EQ(d.Caption(), "a.bmp(2:1)*");
    EXPECT_EQ(d.UndoCount(), 3);
    F.blmoinsClick();
    F.blmoinsClick();
    EXPECT_EQ(d.Zoom, -1);
}

TEST_F(FrameLogicTest, UndoOfATurnOrACropGivesBackTheProportions)
{
    TDocument& d = Open("a.bmp", 640, 480);
    F.brotateDClick();
    F.bannulerClick();
    // 480 / 640 = 0.75 is exact in float, so plain equality is used. Undoing a turn or a crop
    // restores Aspect as well as the pixels.
    EXPECT_EQ(d.Aspect, 0.75f);

    d.MouseDown(10, 20);
    d.MouseMove(110, 70, true);
    d.MouseUp(110, 70);
    F.brecadrerClick();
    ASSERT_EQ(d.Picture().Width(), 100);
    F.bannulerClick();
    EXPECT_EQ(d.Picture().Width(), 640);
    EXPECT_EQ(d.Aspect, 0.75f);
}

TEST_F(FrameLogicTest, CropOfASmallPartAtAStrongReductionStaysVisible)
{
    TDocument& d = Open("a.bmp", 400, 300);
    // Each reduction lowers Zoom by one, so 20 clicks give 1:21.
    for (int i = 0; i < 20; ++i)
        F.blmoinsClick();
    ASSERT_EQ(d.Zoom, -20);
    // The selection is set directly, then drawn with Trace and marked visible, the same state a
    // mouse drag leaves.
    d.Selection = Rect(0, 0, 5, 5); // shown at 1:21 as less than a pixel
    d.Trace();
    d.SelVisible = true;
    // A 5 x 5 crop divided by 21 would round to 0. The displayed size must stay at least 1 in each
    // direction.
    F.brecadrerClick();
    EXPECT_GE(d.DisplayWidth(), 1);
    EXPECT_GE(d.DisplayHeight(), 1);
}

TEST_F(FrameLogicTest, FiltersAndTurnsWorkInPlaceAndUndoGivesBackPictureAndFrame)
{
    // A 24 MB picture: large enough for its pixels to be mapped on their own.
    TDocument& d = Open("big.bmp", 2001, 1333);
    d.MouseDown(10, 10);
    d.MouseMove(300, 200, true);
    d.MouseUp(300, 200);
    ASSERT_TRUE(d.SelVisible);
    const TRect selection = d.Selection;
    TBitmap framed;
    // The copy includes the drawn frame, which is what undo must give back.
    framed.Assign(d.Picture()); // the frame is drawn in the picture

    F.baccentuerClick();
    EXPECT_FALSE(d.SelVisible);
    // The filter ran on the picture without its frame.
    TBitmap expected = Pattern(2001, 1333);
    Convolve3x3(expected, SharpenKernel);
    EXPECT_TRUE(SamePixels(d.Picture(), expected));

    F.bannulerClick();
    EXPECT_TRUE(SamePixels(d.Picture(), framed));
    EXPECT_TRUE(d.SelVisible);
    EXPECT_EQ(d.Selection, selection);
    // With the frame removed, the pixels underneath must equal the untouched pattern, so neither
    // the filter nor the undo left a trace.
    d.annuleselection();
    EXPECT_TRUE(SamePixels(d.Picture(), Pattern(2001, 1333)));

    // The right turn swaps to 1333 x 2001, and undo returns the original pixels.
    F.brotateDClick();
    EXPECT_EQ(d.Picture().Width(), 1333);
    EXPECT_EQ(d.Picture().Height(), 2001);
    EXPECT_FLOAT_EQ(d.Aspect, 2001.0f / 1333.0f);
    F.bannulerClick();
    EXPECT_TRUE(SamePixels(d.Picture(), Pattern(2001, 1333)));
}

TEST_F(FrameLogicTest, HalftoneCommandTakesTheFrameOffBeforeTheZoomChanges)
{
    TDocument& d = Open("a.bmp", 120, 90);
    F.blmoinsClick();
    // The frame is drawn with a pen that depends on the zoom. Removing it after the zoom went back
    // to 0 would use a different width and leave marks, so the command has to remove it first.
    F.blmoinsClick(); // pen width 3
    d.MouseDown(6, 6);
    d.MouseMove(30, 21, true);
    d.MouseUp(30, 21);
    ASSERT_TRUE(d.SelVisible);
    F.btrameClick();
    EXPECT_EQ(d.Zoom, 0);
    d.annuleselection();
    // A pattern with no trace left shows the frame was fully erased.
    EXPECT_TRUE(SamePixels(d.Picture(), Pattern(120, 90)));
    // Without that window the user is told.
    ASSERT_FALSE(T.Boxes.Calls.empty());
    EXPECT_EQ(T.Boxes.Calls.back().Type, mtInformation);
}

TEST_F(FrameLogicTest, BrowserToggleWithoutTheBrowserComesBackUp)
{
    // Without a browser the toggle turns back off: both the button and the menu item lose their
    // check mark, and one box explains why.
    F.BparcourirClick(true);
    EXPECT_FALSE(F.States.Checked("Bparcourir"));
    EXPECT_FALSE(F.States.Checked("Parcourir1"));
    EXPECT_EQ(T.Boxes.Calls.size(), 1u);
}

TEST_F(FrameLogicTest, TilingSharesTheArea)
{
    // Three horizontal strips of 100 / 3 = 33 each. The last absorbs the remainder and runs from
    // 66 to 100.
    const std::vector<TRect> h = TileRects(3, 300, 100, true);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0], Rect(0, 0, 300, 33));
    EXPECT_EQ(h[2], Rect(0, 66, 300, 100));
    // 301 / 2 = 150, and the second column takes the extra pixel, from 150 to 301.
    const std::vector<TRect> v = TileRects(2, 301, 100, false);
    EXPECT_EQ(v[0], Rect(0, 0, 150, 100));
    EXPECT_EQ(v[1], Rect(150, 0, 301, 100));
    EXPECT_TRUE(TileRects(0, 10, 10, true).empty());
}

TEST_F(FrameLogicTest, TheCascadeGoesBackToTheCornerWhenTheNextWindowWouldPassTheBottom)
{
    // Windows of 200 x 150 in a wide, low area of 1000 x 300, a step of 30:
    // at 150 the sixth ends on the area's bottom edge; at 180 the seventh
    // would end at 330, below it, while its right edge (380) is far inside.
    TWindowCascade cascade;
    // The cascade steps diagonally, so X and Y follow the same list.
    const std::vector<int> tops = {0, 30, 60, 90, 120, 150, 0, 30};
    for (std::size_t i = 0; i < tops.size(); ++i) {
        // Each call returns a position and advances the cascade's own state, so results depend on
        // the number and order of earlier calls. A fresh TWindowCascade starts at the corner.
        const TPoint at = cascade.Next(200, 150, 1000, 300, 30);
        EXPECT_EQ(at.X, tops[i]) << "window " << i + 1;
        EXPECT_EQ(at.Y, tops[i]) << "window " << i + 1;
    }

    // The same turned a quarter: the right edge stops it.
    TWindowCascade turned;
    for (std::size_t i = 0; i < tops.size(); ++i) {
        const TPoint at = turned.Next(150, 200, 300, 1000, 30);
        EXPECT_EQ(at.X, tops[i]) << "window " << i + 1;
        EXPECT_EQ(at.Y, tops[i]) << "window " << i + 1;
    }
}

} // namespace
