// What a user meets around the documents: pictures pasted from other
// programs, the start folder, the wait for the batch program, damaged JPEG
// files and the error texts that name the file.

#include "EditorTest.h"
#include "TestUtil.h"

#include "ChildWin.h"
#include "Exceptions.h"
#include "MainForm.h"
#include "Picture.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace edtest;
using testutil::TempDir;

namespace {

// Writes a PNG with PIL: four pixels in a row, RGBA each.
void MakeAlphaPng(const std::string& path)
{
    // The script's line breaks sit inside one double-quoted shell argument, so Python runs it as
    // several statements. The four pixels have alpha 0, 255, 128 and 64, so the row covers full
    // transparency, full opacity and two partial blends.
    const auto made = testutil::Run(testutil::PythonWithPil() + " -c \"from PIL import Image\n"
                                             "im = Image.new('RGBA', (4, 1))\n"
                                             "im.putdata([(0, 0, 255, 0), (255, 0, 0, 255), (0, 0, 255, 128), "
                                             "(0, 255, 0, 64)])\n"
                                             "im.save('" + path + "')\"");
    // An ASSERT in a void helper only returns from the helper. The calling test goes on running
    // and meets the missing file in its own checks.
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
}

// The colours of those four pixels laid on white, worked by hand with
// (a * c + (255 - a) * 255 + 255) >> 8 per channel.
const TColor OnWhite[4] = {RGB(255, 255, 255), RGB(255, 0, 0), RGB(127, 127, 255), RGB(191, 255, 191)};

// A main form built with the platform's real clipboard and a recording desktop as its shell. Every
// paste test goes through the same clipboard that other programs use.
class PasteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ResetScripts();
        TMainFormServices services; // the system's clipboard
        services.Shell = &Shell;
        Form = std::make_unique<TMainForm>(services);
        Form->resize(800, 600);
        Form->show();
        // Lets the show and resize events be handled before a test acts, so the form has its final
        // size and an active state.
        TApplication::ProcessMessages();
    }
    void TearDown() override
    {
        // The system clipboard outlives each test. Clearing it keeps one test's mime data from
        // being pasted by the next.
        QGuiApplication::clipboard()->clear();
        // The form goes before the events are processed, so any deletions it queues while closing
        // are carried out here.
        Form.reset();
        TApplication::ProcessMessages();
    }

    // The paste button; the pasted document's picture, or null.
    const TBitmap* Paste()
    {
        // Clicks the paste button and processes events, then reads whichever document window is
        // active. If a window was already open and the paste made none, this returns that earlier
        // window's picture, not null.
        Form->Action("bcoller")->trigger();
        TApplication::ProcessMessages();
        TMDIChild* pasted = Form->ActiveDocumentWindow();
        // The pointer is into the document of a window the form owns. It stays valid only while
        // that window is open.
        return pasted ? &pasted->Document()->Picture() : nullptr;
    }

    TRecordingDesktop Shell;
    TempDir Dir;
    // Members are destroyed in reverse order, so the form goes before the temporary folder and the
    // shell it points to.
    std::unique_ptr<TMainForm> Form;
};

TEST_F(PasteTest, APngWithTransparencyFromAnotherProgramIsLaidOnWhiteAsWhenOpened)
{
    const std::string path = Dir.File("alpha.png");
    MakeAlphaPng(path);
    // Another program offers the file's bytes as image/png.
    auto* data = new QMimeData;
    // The raw file bytes go on the clipboard, not a decoded image. The paste must then decode the
    // PNG itself, as a file open would.
    const std::vector<std::uint8_t> bytes = testutil::ReadFile(path);
    data->setData("image/png", QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<qsizetype>(bytes.size())));
    // The clipboard takes ownership of the mime data, so the test never deletes it.
    QGuiApplication::clipboard()->setMimeData(data);

    const TBitmap* p = Paste();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->Width(), 4);
    ASSERT_EQ(p->Height(), 1);
    // Pixel 2 is (0, 0, 255) at alpha 128. Red is (128 * 0 + 127 * 255 + 255) >> 8 = 32640 >> 8 =
    // 127, and blue is (128 * 255 + 127 * 255 + 255) >> 8 = 255, giving RGB(127, 127, 255).
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(p->GetPixelColor(x, 0), OnWhite[x]) << x;

    // The same file opened gives the same picture.
    TDocument* opened = Form->Frame().OpenImage(path);
    ASSERT_NE(opened, nullptr);
    // The same picture from both ways in shows that paste and open blend alpha against white
    // identically.
    EXPECT_TRUE(SamePixels(opened->Picture(), *p));
}

TEST_F(PasteTest, AQtImageWithAlphaIsLaidOnWhiteToo)
{
    // ARGB32 is not premultiplied, so the blue pixel keeps its full 255 blue with alpha 128. It
    // must come out as OnWhite[2], and the fully transparent pixel as plain white.
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));
    image.setPixel(1, 0, qRgba(0, 0, 255, 128));
    // This time the clipboard holds a Qt image rather than PNG bytes, which is a different path
    // into the paste.
    QGuiApplication::clipboard()->setImage(image);
    const TBitmap* p = Paste();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->Width(), 2);
    ASSERT_EQ(p->Height(), 1);
    EXPECT_EQ(p->GetPixelColor(0, 0), clWhite);
    EXPECT_EQ(p->GetPixelColor(1, 0), RGB(127, 127, 255));
}

// Clipboard contents as another program offers them, counting how often
// the paste looks: each look at the list of formats (or for one format) and
// each fetch of data is a request that waits on that program when it does
// not answer. Notes whether each came under the wait cursor.
class TCountingMimeData : public QMimeData {
public:
    // Counts a request for the whole list of formats.
    QStringList formats() const override
    {
        Note(FormatLooks);
        return QMimeData::formats();
    }
    // Asks the base class's formats() directly rather than the override. A single hasFormat call
    // is then counted once, not twice.
    bool hasFormat(const QString& format) const override
    {
        Note(FormatLooks);
        return QMimeData::formats().contains(format);
    }

    // Mutable because every counting override is const.
    mutable int FormatLooks = 0;
    mutable int DataFetches = 0;
    // Starts true and can only be cleared, so a single request made without the wait cursor fails
    // the check for good.
    mutable bool AllUnderWaitCursor = true;

protected:
    // Qt routes the mime data's typed fetches through retrieveData, so each fetch of one format's
    // contents is counted here.
    QVariant retrieveData(const QString& format, QMetaType type) const override
    {
        Note(DataFetches);
        return QMimeData::retrieveData(format, type);
    }

private:
    // Any request made while no override cursor is set, or while the override is not the wait
    // cursor, clears AllUnderWaitCursor.
    void Note(int& count) const
    {
        ++count;
        const QCursor* cursor = QGuiApplication::overrideCursor();
        if (!cursor || cursor->shape() != Qt::WaitCursor)
            AllUnderWaitCursor = false;
    }
};

QByteArray Bytes(const std::vector<std::uint8_t>& bytes)
{
    // An explicit size is passed, so the bytes are copied as they are, including any zeros.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// A 64 x 48 PNG written by ImageMagick.
std::vector<std::uint8_t> SmallPng(const std::string& path)
{
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value.
    const auto made = testutil::Run(testutil::Tool("convert") + " -size 64x48 gradient:red-blue " + testutil::Quote(path));
    EXPECT_EQ(made.ExitCode, 0) << made.Output;
    return testutil::ReadFile(path);
}

TEST_F(PasteTest, APasteAsksForTheFormatsOnceAndForOnePictureOnceUnderTheWaitCursor)
{
    auto* png = new TCountingMimeData;
    // Two image formats are offered. With one fetch and a 64 x 48 result, the paste read the PNG
    // alone and never fetched the two-byte bitmap stub.
    png->setData("image/png", Bytes(SmallPng(Dir.File("petit.png"))));
    png->setData("image/bmp", QByteArray("BM"));
    QGuiApplication::clipboard()->setMimeData(png);
    const TBitmap* p = Paste();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Width(), 64);
    EXPECT_EQ(p->Height(), 48);
    EXPECT_EQ(png->FormatLooks, 1);
    EXPECT_EQ(png->DataFetches, 1);
    EXPECT_TRUE(png->AllUnderWaitCursor);
    // A good paste shows no message box.
    EXPECT_TRUE(Boxes().Calls.empty());

    // Text only: one look, and the box of an empty clipboard.
    auto* text = new TCountingMimeData;
    // Plain text only: the paste must decide from one look at the formats, fetching nothing.
    text->setText("pas une image");
    QGuiApplication::clipboard()->setMimeData(text);
    // Paste() is not used here. The first paste's window is still active, so Paste() would return
    // its picture even though nothing new was made.
    Form->Action("bcoller")->trigger();
    TApplication::ProcessMessages();
    EXPECT_EQ(text->FormatLooks, 1);
    EXPECT_EQ(text->DataFetches, 0);
    EXPECT_TRUE(text->AllUnderWaitCursor);
    ASSERT_EQ(Boxes().Calls.size(), 1u);
    EXPECT_EQ(Boxes().Calls[0].Text, "Pas d'image dans le Presse-papiers");
    EXPECT_EQ(Boxes().Calls[0].Type, mtInformation);
    // The wait cursor is removed again even when nothing was pasted.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Still only the window of the first paste.
    EXPECT_EQ(Form->DocumentWindows().size(), 1u);
}

TEST_F(PasteTest, ALargePngFromAnotherProgramPastesUnderTheProgramsOwnBudget)
{
    // 6000 x 6000 (36 megapixels), made by PIL: red x mod 256, green y mod
    // 256, blue (16 (x div 256) + y div 256) mod 256.
    const std::string path = Dir.File("grand.png");
    // linear_gradient('L') is a 256 x 256 tile running black to white from top to bottom. Its
    // transpose runs left to right, and those two tiles repeated give red and green. Blue is one
    // flat value per tile.
    const auto made = testutil::Run(testutil::PythonWithPil() + " -c \"from PIL import Image\n"
                                    "w = h = 6000\n"
                                    "g = Image.linear_gradient('L')\n"
                                    "r = g.transpose(Image.Transpose.TRANSPOSE)\n"
                                    "R, G, B = (Image.new('L', (w, h)) for _ in range(3))\n"
                                    "for tx in range(0, w, 256):\n"
                                    "    for ty in range(0, h, 256):\n"
                                    "        R.paste(r, (tx, ty))\n"
                                    "        G.paste(g, (tx, ty))\n"
                                    "        B.paste((tx // 256 * 16 + ty // 256) % 256, (tx, ty, tx + 256, ty + 256))\n"
                                    "Image.merge('RGB', (R, G, B)).save('" + path + "', compress_level=1)\"");
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    auto* data = new QMimeData;
    data->setData("image/png", Bytes(testutil::ReadFile(path)));
    QGuiApplication::clipboard()->setMimeData(data);

    const TBitmap* p = Paste();
    // No box appears, so the 36-megapixel picture passed whatever pixel budget the program
    // applies.
    EXPECT_TRUE(Boxes().Calls.empty());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->Width(), 6000);
    ASSERT_EQ(p->Height(), 6000);
    std::size_t wrong = 0;
    for (int y = 0; y < 6000; ++y) {
        // Rows are 3 bytes per pixel, in blue, green, red order, so row[2] is red and row[0] blue.
        // At x = 300, y = 700 that gives red 44, green 188, and blue (1 * 16 + 2) & 255 = 18.
        const std::uint8_t* row = p->ScanLine(y);
        for (int x = 0; x < 6000; ++x, row += 3)
            wrong += row[2] != (x & 255) || row[1] != (y & 255) || row[0] != (((x >> 8) * 16 + (y >> 8)) & 255);
    }
    // Counts mismatches rather than asserting per pixel, so a failure reports one number instead
    // of millions.
    EXPECT_EQ(wrong, 0u);
}

TEST_F(PasteTest, APictureThatCannotBeReadIsToldWithTheReason)
{
    const std::vector<std::uint8_t> good = SmallPng(Dir.File("petit.png"));
    // The first half of a good PNG, cut off in the middle of its data.
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    // The last byte of the first IDAT chunk's CRC flipped.
    std::vector<std::uint8_t> badCrc = good;
    // The bytes are searched as text for the first chunk type IDAT. The four bytes before it are
    // that chunk's length, big-endian.
    const std::size_t idat = std::string(good.begin(), good.end()).find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    const std::size_t length = std::size_t{good[idat - 4]} << 24 | std::size_t{good[idat - 3]} << 16 |
                               std::size_t{good[idat - 2]} << 8 | good[idat - 1];
    // The CRC follows the 4 type bytes and the data, so it sits at idat + 4 + length. For a length
    // of 100, the CRC spans idat + 104 to idat + 107, and the last of those is flipped.
    badCrc.at(idat + 4 + length + 3) ^= 0xFF;
    std::vector<std::uint8_t> noise(500);
    std::uint32_t x = 3;
    // A fixed linear congruential sequence seeded with 3, keeping bits 16 to 23 of each state. The
    // same 500 bytes come every run.
    for (std::uint8_t& b : noise)
        b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);

    const struct {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
    } cases[] = {{"coupe.png", cut}, {"crc.png", badCrc}, {"bruit.png", noise}, {"vide.png", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Why: the reader's words, as when the same bytes are opened as a
        // file; nothing at all came for the empty one.
        std::string why = "aucune donnée n'est arrivée du programme qui l'y a placée";
        // The empty case has no file to open, so it keeps the default reason.
        if (!c.Bytes.empty()) {
            const std::string file = Dir.File(c.Name);
            testutil::WriteFile(file, c.Bytes);
            try {
                Form->Frame().OpenImage(file);
                ADD_FAILURE() << "opened";
            } catch (const Exception& e) {
                const std::string prefix = "Impossible d'ouvrir le fichier " + file + " : ";
                // rfind with position 0 equal to 0 is a starts-with test.
                ASSERT_EQ(e.Message.rfind(prefix, 0), 0u) << e.Message;
                // The reader's own words are taken from the file error, so the clipboard error
                // must carry exactly the same reason.
                why = e.Message.substr(prefix.size());
            }
        }
        auto* data = new QMimeData;
        // For the empty case the format is offered with zero bytes of data.
        data->setData("image/png", Bytes(c.Bytes));
        QGuiApplication::clipboard()->setMimeData(data);
        // Cleared per case, so each case must show exactly one box.
        Boxes().Calls.clear();
        // Null, because the failed paste left no window to be active.
        EXPECT_EQ(Paste(), nullptr);
        EXPECT_TRUE(Form->DocumentWindows().empty());
        ASSERT_EQ(Boxes().Calls.size(), 1u);
        EXPECT_EQ(Boxes().Calls[0].Flags, MB_OK | MB_ICONSTOP);
        // The expected text is built by ErrorBoxText from the clipboard sentence followed by the
        // reader's reason.
        EXPECT_EQ(Boxes().Calls[0].Text, ErrorBoxText("Impossible de lire l'image du Presse-papiers (image/png) : " + why));
        // The wait cursor is given back after a failure too.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST_F(PasteTest, GifGarbageIsToldIncompleteAsWhenOpened)
{
    // "GIF89a" and random bytes: a 21 x 7519 screen whose data never comes.
    std::vector<std::uint8_t> bytes = {'G', 'I', 'F', '8', '9', 'a'};
    // A fixed seed for the same linear congruential sequence, so the garbage is identical every
    // run.
    std::uint32_t x = 186;
    for (int i = 0; i < 4000; ++i)
        bytes.push_back(static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16));
    const std::string file = Dir.File("bruit.gif");
    testutil::WriteFile(file, bytes);
    // A GIF whose data stops is still opened, with one warning box rather than an error.
    TDocument* opened = Form->Frame().OpenImage(file);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(Boxes().Calls.size(), 1u);
    const std::string fileText = Boxes().Calls[0].Text;
    // The prefix runs up to the opening parenthesis. The rest, the reader's words and the closing
    // text, is kept to compare with the paste's message.
    const std::string filePrefix = "Le fichier " + file + " est incomplet : seule la partie lue de l'image est affichée (";
    ASSERT_EQ(fileText.rfind(filePrefix, 0), 0u) << fileText;
    const std::string warning = fileText.substr(filePrefix.size());
    // A copy, so the comparison does not depend on that document staying open or unchanged.
    const TBitmap openedPicture = Copy(opened->Picture());
    Boxes().Calls.clear();

    auto* data = new QMimeData;
    // The same bytes, offered as image/gif.
    data->setData("image/gif", Bytes(bytes));
    QGuiApplication::clipboard()->setMimeData(data);
    const TBitmap* p = Paste();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(SamePixels(*p, openedPicture));
    ASSERT_EQ(Boxes().Calls.size(), 1u);
    EXPECT_EQ(Boxes().Calls[0].Type, mtWarning);
    // Only the opening names the clipboard instead of the file. The reader's reason after the
    // parenthesis must be identical.
    EXPECT_EQ(Boxes().Calls[0].Text,
              "L'image du Presse-papiers est incomplète : seule la partie lue de l'image est affichée (" + warning);
}

class FrameFaultsTest : public ::testing::Test {
protected:
    // T is declared before F, so it is built first and F can bind to the frame it owns.
    TTestFrame T;
    TEditorFrame& F = *T.Frame;
    TempDir Dir;
};

TEST_F(FrameFaultsTest, TheStartFolderIsTheProgramsFolderWhereverItIsStartedFrom)
{
    {
        // FormCreate runs inside this block while the guard, built with the temporary folder, is
        // alive. The checks below run after the block closes.
        const testutil::CurrentDirGuard elsewhere(Dir.Path());
        F.FormCreate();
    }

    // The test program's own path, as the kernel knows it.
    const std::string program = std::filesystem::canonical("/proc/self/exe").string();
    // Keeps the trailing slash. For /a/b/tests this gives /a/b/. A path with no slash would make
    // rfind + 1 wrap to 0 and give an empty folder, which the next line rules out.
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(StartDir, folder);
    // The trailing slash matches StartDir's form, so this rules out the folder the program was
    // started from.
    EXPECT_NE(StartDir, Dir.Path() + "/");

    F.baideClick();
    F.bkavrelcClick();
    ASSERT_EQ(T.Shell.Urls.size(), 1u);
    // The help link and the batch program are both built from StartDir, not from the current
    // folder.
    EXPECT_EQ(T.Shell.Urls[0], "file://" + folder + "aide/corvinel.htm");
    ASSERT_EQ(T.Shell.Executed.size(), 1u);
    EXPECT_EQ(T.Shell.Executed[0], folder + "kavrel");
    // Nothing was made in the folder it was started from.
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

TEST_F(FrameFaultsTest, ABatchProgramThatCannotStartIsTold)
{
    // StartDir is set directly, so the batch button looks for kavrel in the temporary folder.
    StartDir = Dir.Path() + "/";
    // The temporary stream closes at the end of the statement, so the file exists before the
    // click. It gets default permissions, which carry no execute bit.
    std::ofstream(Dir.File("kavrel")) << "not a program\n"; // there, but not executable
    F.bkavrelcClick();
    ASSERT_EQ(T.Boxes.Calls.size(), 1u);
    EXPECT_EQ(T.Boxes.Calls[0].Text, "Impossible de lancer le programme de redimensionnement groupé " +
                                         Dir.File("kavrel") + ".");
    // The failure to start is reported as an error box.
    EXPECT_EQ(T.Boxes.Calls[0].Type, mtError);
}

TEST_F(FrameFaultsTest, ATruncatedJpegOpensWithWhatItHoldsAndTheUserIsTold)
{
    const std::string whole = Dir.File("entier.jpg");
    const std::string cut = Dir.File("coupe.jpg");
    testutil::MakeJpegAndCutCopy(whole, cut, 3);

    // The whole file opens with no box, so the warning below comes from the cut alone.
    ASSERT_NE(F.OpenImage(whole), nullptr);
    EXPECT_TRUE(T.Boxes.Calls.empty());

    TDocument* d = F.OpenImage(cut);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(T.Boxes.Calls.size(), 1u);
    EXPECT_EQ(T.Boxes.Calls[0].Type, mtWarning);
    EXPECT_EQ(T.Boxes.Calls[0].Text, "Le fichier " + cut +
                                         " est incomplet : seule la partie lue de l'image est affichée "
                                         "(Premature end of JPEG file).");

    // What the file holds is what libjpeg's own djpeg makes of it.
    const std::string ppm = Dir.File("coupe.ppm");
    const auto run = testutil::Run(testutil::Tool("djpeg") + " -ppm -outfile " + testutil::Quote(ppm) + " " +
                                   testutil::Quote(cut));
    // djpeg ends with its warning status, 2, and the same words.
    ASSERT_EQ(run.ExitCode, 2) << run.Output;
    // Beyond the exit status, djpeg's output must name the same premature end.
    EXPECT_NE(run.Output.find("Premature end of JPEG file"), std::string::npos) << run.Output;
    const testutil::RgbImage theirs = testutil::ReadPpm(ppm);
    const testutil::RgbImage ours = testutil::FromBitmap(d->Picture());
    ASSERT_EQ(ours.Width, theirs.Width);
    ASSERT_EQ(ours.Height, theirs.Height);
    // A difference of 0 means our decode of the cut file matches libjpeg's own, pixel for pixel.
    EXPECT_EQ(testutil::MaxDifference(ours, theirs), 0);
}

TEST_F(FrameFaultsTest, ATruncatedGifOpensWithWhatItHoldsAndTheUserIsTold)
{
    const std::string whole = Dir.File("entier.gif");
    const std::string cut = Dir.File("coupe.gif");
    testutil::MakeGifAndCutCopy(whole, cut);
    // A valid 3 x 3 GIF whose logical screen is made 2 x 2: its frame grows it.
    const std::string grown = Dir.File("agrandi.gif");
    const auto made = testutil::Run(testutil::Tool("convert") + " -size 3x3 xc:red " + testutil::Quote(grown));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    std::vector<std::uint8_t> bytes = testutil::ReadFile(grown);
    // Bytes 6 to 9 of a GIF hold the logical screen's width and height as little-endian 16-bit
    // values. The asserts check the low bytes hold 3 before they are set to 2.
    ASSERT_EQ(bytes.at(6), 3);
    ASSERT_EQ(bytes.at(8), 3);
    bytes[6] = bytes[8] = 2;
    testutil::WriteFile(grown, bytes);

    ASSERT_NE(F.OpenImage(whole), nullptr);
    TDocument* g = F.OpenImage(grown);
    ASSERT_NE(g, nullptr);
    // The picture takes the frame's 3 x 3, not the 2 x 2 screen the header declares.
    EXPECT_EQ(g->Picture().Width(), 3);
    EXPECT_EQ(g->Picture().Height(), 3);
    // Neither the whole GIF nor the grown one shows a box.
    EXPECT_TRUE(T.Boxes.Calls.empty());

    ASSERT_NE(F.OpenImage(cut), nullptr);
    ASSERT_EQ(T.Boxes.Calls.size(), 1u);
    EXPECT_EQ(T.Boxes.Calls[0].Type, mtWarning);
    EXPECT_EQ(T.Boxes.Calls[0].Text, "Le fichier " + cut +
                                         " est incomplet : seule la partie lue de l'image est affichée "
                                         "(Premature end of data).");
}

TEST_F(FrameFaultsTest, AGifThatLostPixelsOrLaterFramesOpensWithWhatItHoldsAndTheUserIsTold)
{
    // Data that end after the first pixel, and a whole frame followed by a
    // second one cut in its descriptor.
    const std::string early = Dir.File("court.gif");
    testutil::WriteFile(early, testutil::RedSquareGif(true));
    const std::string cut = Dir.File("anime.gif");
    std::vector<std::uint8_t> bytes = testutil::RedSquareGif();
    // The final byte is dropped and 0x2C, the GIF image separator, is appended. A descriptor needs
    // nine bytes after it, but only five follow.
    bytes.pop_back();
    bytes.insert(bytes.end(), {0x2C, 0, 0, 0, 0, 2});
    testutil::WriteFile(cut, bytes);
    auto box = [](const std::string& file, const std::string& why) {
        return "Le fichier " + file + " est incomplet : seule la partie lue de l'image est affichée (" + why + ").";
    };

    TDocument* d = F.OpenImage(early);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(T.Boxes.Calls.size(), 1u);
    EXPECT_EQ(T.Boxes.Calls[0].Type, mtWarning);
    EXPECT_EQ(T.Boxes.Calls[0].Text, box(early, "Image data ends before the last pixel"));
    // Only the first pixel was decoded, so (0, 0) is red while (1, 1), whose data never came, is
    // black.
    EXPECT_EQ(d->Picture().GetPixelColor(0, 0), clRed);
    EXPECT_EQ(d->Picture().GetPixelColor(1, 1), clBlack);

    d = F.OpenImage(cut);
    ASSERT_NE(d, nullptr);
    // Boxes add up across opens, so the second file's box is at index 1.
    ASSERT_EQ(T.Boxes.Calls.size(), 2u);
    EXPECT_EQ(T.Boxes.Calls[1].Type, mtWarning);
    EXPECT_EQ(T.Boxes.Calls[1].Text, box(cut, "Premature end of data"));
    // The first frame is whole, so its red shows even though the second frame was cut.
    EXPECT_EQ(d->Picture().GetPixelColor(1, 1), clRed);
}

TEST_F(FrameFaultsTest, ErrorsOfOpeningAndSavingNameTheFile)
{
    const std::string broken = Dir.File("abime.jpg");
    // Eight bytes of text. libjpeg's message reports the first two bytes in hex.
    testutil::WriteFile(broken, {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
    try {
        F.OpenImage(broken);
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& e) {
        // libjpeg's own words follow the French sentence.
        EXPECT_EQ(std::string(e.what()), "Impossible d'ouvrir le fichier " + broken +
                                             " : Erreur JPEG: Not a JPEG file: starts with 0x6e 0x6f");
    }
    // The file is never created. The error names the file and its extension.
    const std::string unknown = Dir.File("notes.xyz");
    try {
        F.OpenImage(unknown);
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Impossible d'ouvrir le fichier " + unknown + " : Extension de fichier graphique inconnue (.xyz)");
    }

    // A save into a folder that is gone: the file is named once.
    SaveBmp(Pattern(8, 8), Dir.File("a.bmp"));
    TDocument* d = F.OpenImage(Dir.File("a.bmp"));
    ASSERT_NE(d, nullptr);
    // The parti folder is never created, so the save must fail.
    const std::string gone = Dir.File("parti/a.bmp");
    // The document's name is changed directly, so the save goes to the missing folder with no
    // dialog.
    d->FileName = gone;
    try {
        F.SaveDocument(*d);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        const std::string text = e.what();
        const std::size_t at = text.find(gone);
        ASSERT_NE(at, std::string::npos) << text;
        // A second search from one past the first hit finds nothing, so the path appears exactly
        // once in the message.
        EXPECT_EQ(text.find(gone, at + 1), std::string::npos) << text;
    }

    // The silent exception stays as it was.
    EAbort abort("");
    // An EAbort with an empty message stays empty: no file name is added to it.
    NameFileInError(abort, "Impossible d'ouvrir le fichier ", "/x.bmp");
    EXPECT_EQ(abort.Message, "");
}

// A window that counts what reaches it.
class TCountingWidget : public QWidget {
public:
    int Paints = 0;
    int Presses = 0;
    int Closes = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++Paints;
        // Paints white so each paint event has real work to do.
        QPainter(this).fillRect(rect(), Qt::white);
    }
    void mousePressEvent(QMouseEvent*) override { ++Presses; }
    // Accepting the close would hide the window, so a close that got through during the wait would
    // show in both Closes and isVisible.
    void closeEvent(QCloseEvent* event) override
    {
        ++Closes;
        event->accept();
    }
};

TEST(ExecAndWaitWindows, WindowsRepaintWhileTheProgramRunsAndTheUsersInputIsDropped)
{
    App();
    TempDir dir;
    const std::string script = dir.File("lent");
    // The script holds ExecAndWait for about one second.
    std::ofstream(script) << "#!/bin/sh\nsleep 1\n";
    // Owner read, write and execute, so the script can be run.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    TCountingWidget window;
    window.resize(100, 80);
    window.show();
    TApplication::ProcessMessages();
    const int paintsBefore = window.Paints;
    // Left at -1 if the 600 ms timer never fired during the wait. After the wait no events are
    // processed before the check.
    int paintsDuring = -1;
    auto press = [&window] {
        QCoreApplication::postEvent(&window, new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5),
                                                             window.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                                                             Qt::LeftButton, Qt::NoModifier));
    };
    // While the program runs: the window is asked to repaint, clicked and
    // asked to close.
    QTimer::singleShot(200, &window, [&] {
        // Queued at 200 ms, while the script is still sleeping.
        window.update();
        press();
        QCoreApplication::postEvent(&window, new QCloseEvent);
    });
    // Read at 600 ms, after the 200 ms events and before the one-second script ends.
    QTimer::singleShot(600, &window, [&] { paintsDuring = window.Paints; });
    // Runs the script and processes events until it ends. The timers above fire inside this call.
    EXPECT_TRUE(ExecAndWait(script));

    EXPECT_GT(paintsDuring, paintsBefore);
    // The click and the close that arrived during the wait were dropped, not queued for later.
    EXPECT_EQ(window.Presses, 0);
    EXPECT_EQ(window.Closes, 0);
    EXPECT_TRUE(window.isVisible());

    // Afterwards the window answers again.
    press();
    // A press posted after the wait is delivered normally.
    TApplication::ProcessMessages();
    EXPECT_EQ(window.Presses, 1);
}

} // namespace
