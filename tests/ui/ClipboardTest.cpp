// The desktop clipboard with GIF pictures: the "GIF Image" stream travels as
// image/gif too, beside the bitmap, and a GIF stream alone reads as a
// picture through the registered GIF class. Pastes from other programs on a
// real X display.

#include "Clipboard.h"
#include "GifPicture.h"
#include "QtTestApp.h"
#include "TestUtil.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::unique_ptr<TGifPicture> TwoColours()
{
    auto image = std::make_unique<TGifPicture>();
    auto frame = std::make_unique<TGIFSubImage>(image.get());
    frame->ColorMap().AppendColor(clRed);
    frame->ColorMap().AppendColor(clBlue);
    frame->PlaceFrame(0, 0, 4, 3);
    for (int x = 0; x < 4; ++x)
        frame->RowOf(2)[x] = 1;
    image->AddFrame(std::move(frame));
    return image;
}

} // namespace

TEST(QtClipboardGif, GifStreamGoesBesideTheBitmapAndReadsBack)
{
    testqt::InitOnce();
    testqt::App();
    const auto image = TwoColours();
    TMemoryStream stream;
    image->SaveToStream(stream);

    TQtClipboard clipboard;
    clipboard.SetBitmap(*image->ComposedBitmap());
    SetGIFClipboardSink(PlaceClipboardFormat);
    TClipboardFormat format = 0;
    TClipboardData data;
    TPalette palette;
    image->SaveToClipboardFormat(format, data, palette);
    SetGIFClipboardSink(nullptr);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->hasImage());
    const QByteArray gif = mime->data("image/gif");
    EXPECT_EQ(std::vector<std::uint8_t>(gif.begin(), gif.end()), stream.Data());
    EXPECT_EQ(mime->data("GIF Image"), gif);
    EXPECT_EQ(ClipboardMimeType("GIF Image"), "image/gif");

    // Only the GIF stream, as another program may put it there.
    auto* only = new QMimeData;
    only->setData("image/gif", QByteArray(reinterpret_cast<const char*>(stream.Data().data()),
                                          static_cast<qsizetype>(stream.Data().size())));
    QGuiApplication::clipboard()->setMimeData(only);
    ASSERT_TRUE(clipboard.HasBitmap());
    const std::unique_ptr<TBitmap> pasted = clipboard.GetBitmap();
    ASSERT_NE(pasted, nullptr);
    ASSERT_EQ(pasted->Width(), 4);
    ASSERT_EQ(pasted->Height(), 3);
    EXPECT_EQ(pasted->GetPixelColor(0, 0), clRed);
    EXPECT_EQ(pasted->GetPixelColor(3, 2), clBlue);

    // A broken stream is a picture that cannot be read, and says why.
    auto* broken = new QMimeData;
    broken->setData("image/gif", QByteArray("GIF89a"));
    QGuiApplication::clipboard()->setMimeData(broken);
    try {
        clipboard.GetBitmap();
        ADD_FAILURE() << "no error";
    } catch (const EClipboardException& e) {
        EXPECT_EQ(e.Message.rfind("Impossible de lire l'image du Presse-papiers (image/gif) : ", 0), 0u) << e.Message;
    }
    clipboard.Clear();
}

// ---------------------------------------------------------------------------
// The desktop's clipboard on a real X display: an Xvfb server of the test's
// own, a program that holds the clipboard (answering, listing its formats
// only, or not answering at all) and a paste in a program of its own, both
// the clipboard_peer test tool. Every wait is bounded: the paste ends itself
// after 60 s, and the test gives each line it waits for 30 s.

namespace {

// A child program with its output (and, when asked, its input) on pipes.
class TChild {
public:
    TChild(const std::vector<std::string>& args, const std::vector<std::string>& env, bool withInput,
           int extraFd = -1)
    {
        int out[2], in[2] = {-1, -1};
        if (pipe(out) != 0 || (withInput && pipe(in) != 0))
            return;
        FPid = fork();
        if (FPid == 0) {
            dup2(out[1], extraFd >= 0 ? extraFd : STDOUT_FILENO);
            if (withInput)
                dup2(in[0], STDIN_FILENO);
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        FOut = out[0];
        if (withInput) {
            close(in[0]);
            FIn = in[1];
        }
    }
    ~TChild()
    {
        if (FIn >= 0)
            close(FIn);
        if (FPid > 0) {
            // Asked to end first, so that the X server takes its lock away.
            kill(FPid, SIGTERM);
            for (int i = 0; i < 500 && waitpid(FPid, nullptr, WNOHANG) == 0; ++i)
                usleep(10000);
            if (kill(FPid, SIGKILL) == 0)
                waitpid(FPid, nullptr, 0);
        }
        if (FOut >= 0)
            close(FOut);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // The next line of its output; "" when none came within the time or the
    // output ended.
    std::string ReadLine(int timeoutMs = 30000)
    {
        for (;;) {
            const std::size_t end = FBuffer.find('\n');
            if (end != std::string::npos) {
                std::string line = FBuffer.substr(0, end);
                FBuffer.erase(0, end + 1);
                return line;
            }
            pollfd p{FOut, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return {};
            char chunk[512];
            const ssize_t got = read(FOut, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            FBuffer.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Every line until the output ends.
    std::vector<std::string> ReadAll()
    {
        std::vector<std::string> lines;
        for (std::string line = ReadLine(); !line.empty(); line = ReadLine())
            lines.push_back(line);
        return lines;
    }
    void Write(const std::string& text)
    {
        if (FIn >= 0) {
            EXPECT_EQ(write(FIn, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        }
    }

private:
    pid_t FPid = -1;
    int FOut = -1;
    int FIn = -1;
    std::string FBuffer;
};

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Xvfb writes the number of the display it took.
        Server = std::make_unique<TChild>(
            std::vector<std::string>{testutil::Tool("Xvfb"), "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                                     "-screen", "0", "320x240x24"},
            std::vector<std::string>{}, false, 3);
        const std::string number = Server->ReadLine();
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        Env = {"DISPLAY=:" + number, "QT_QPA_PLATFORM=xcb"};
    }

    // What a paste on the display reports while a peer holds the clipboard
    // with file's bytes under format in mode; requests receives the targets
    // the holder was asked for.
    std::vector<std::string> PasteFrom(const std::string& mode, const std::string& format, const std::string& file,
                                       std::vector<std::string>& requests)
    {
        TChild owner({CORVINEL_CLIPBOARD_PEER, "own", mode, format, file}, Env, true);
        EXPECT_EQ(owner.ReadLine(), "ready");
        TChild paste({CORVINEL_CLIPBOARD_PEER, "paste"}, Env, false);
        const std::vector<std::string> said = paste.ReadAll();
        owner.Write("quit\n");
        requests = owner.ReadAll();
        if (!requests.empty() && requests.back() == "done")
            requests.pop_back();
        else
            ADD_FAILURE() << "the holder did not end";
        return said;
    }

    std::unique_ptr<TChild> Server;
    std::vector<std::string> Env;
    testutil::TempDir Dir;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(X11ClipboardTest, APasteAsksTheHolderOnceForItsFormatsAndOnceForThePicture)
{
    const std::string png = Dir.File("petit.png");
    const auto made = testutil::Run(testutil::Tool("convert") + " -size 64x48 gradient:red-blue " + testutil::Quote(png));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    Lines requests;

    EXPECT_EQ(PasteFrom("answer", "image/png", png, requests), Lines{"picture 64 48"});
    EXPECT_EQ(requests, (Lines{"TARGETS", "image/png"}));

    // A holder that never answers: one wait for the list, then the reason.
    EXPECT_EQ(PasteFrom("mute", "image/png", png, requests),
              Lines{"error Le Presse-papiers ne répond pas : le programme qui y a placé son contenu n'a pas donné la "
                    "liste de ses formats"});
    EXPECT_EQ(requests, Lines{"TARGETS"});

    // A holder that lists its formats and never sends the picture: one wait
    // for it.
    EXPECT_EQ(PasteFrom("formats", "image/png", png, requests),
              Lines{"error Impossible de lire l'image du Presse-papiers (image/png) : aucune donnée n'est arrivée du "
                    "programme qui l'y a placée"});
    EXPECT_EQ(requests, (Lines{"TARGETS", "image/png"}));
}
