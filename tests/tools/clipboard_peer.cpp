// clipboard_peer: a second program on an X display, for the clipboard tests.
//
// clipboard_peer own MODE FORMAT FILE
//     Takes the clipboard with the bytes of FILE under FORMAT (a MIME type or
//     a format's name), writes "ready", then one line for each request another
//     program makes of it: the target asked for ("TARGETS", "image/png"...).
//     MODE "answer" answers every request, "formats" answers only the list of
//     formats (TARGETS) and never sends the data, "mute" answers nothing, as
//     a program that hangs while it holds the clipboard. A line "quit" on its
//     input ends it, after it wrote "done".
// clipboard_peer paste [OUT.ppm]
//     Reads the picture on the clipboard as Corvinel's paste does and writes
//     "picture W H", "none" or "error TEXT", then "warning TEXT" when the
//     picture is incomplete; with OUT.ppm, the picture's pixels go there as
//     a binary PPM. An alarm ends it after 60 s whatever happens.
//
// Both run on the display of DISPLAY through Qt's xcb platform.

#include "Bitmap.h"
#include "Clipboard.h"
#include "Exceptions.h"
#include "Formats.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

xcb_connection_t* Connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

std::string AtomName(xcb_atom_t atom)
{
    xcb_connection_t* c = Connection();
    xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    if (!reply)
        return "?";
    std::string name(xcb_get_atom_name_name(reply), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return name;
}

// Sees every request for the clipboard before Qt answers it, and keeps from
// Qt those that must go unanswered.
class TRequestFilter : public QAbstractNativeEventFilter {
public:
    explicit TRequestFilter(std::string mode) : FMode(std::move(mode)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
            return false;
        const std::string target = AtomName(reinterpret_cast<xcb_selection_request_event_t*>(event)->target);
        Say(target);
        if (FMode == "answer")
            return false;
        return !(FMode == "formats" && target == "TARGETS");
    }

private:
    std::string FMode;
};

int Own(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    QGuiApplication app(argc, argv);
    if (!Connection()) {
        Say("error: not on an X display");
        return 1;
    }
    QFile file(QString::fromLocal8Bit(argv[4]));
    if (!file.open(QIODevice::ReadOnly)) {
        Say("error: cannot read the file");
        return 1;
    }
    auto* data = new QMimeData;
    data->setData(QString::fromLocal8Bit(argv[3]), file.readAll());
    QGuiApplication::clipboard()->setMimeData(data);
    TRequestFilter filter(argv[2]);
    app.installNativeEventFilter(&filter);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0 || std::string(buffer, static_cast<std::size_t>(got)).find("quit") != std::string::npos) {
            Say("done");
            app.quit();
        }
    });
    if (!QGuiApplication::clipboard()->ownsClipboard()) {
        Say("error: the clipboard was not taken");
        return 1;
    }
    Say("ready");
    return app.exec();
}

void WritePpm(const TBitmap& bitmap, const char* path)
{
    FILE* out = std::fopen(path, "wb");
    if (!out)
        return;
    std::fprintf(out, "P6\n%d %d\n255\n", bitmap.Width(), bitmap.Height());
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bitmap.Width()) * 3);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* bgr = bitmap.ScanLine(y);
        for (std::size_t i = 0; i < row.size(); i += 3) {
            row[i] = bgr[i + 2];
            row[i + 1] = bgr[i + 1];
            row[i + 2] = bgr[i];
        }
        std::fwrite(row.data(), 1, row.size(), out);
    }
    std::fclose(out);
}

int Paste(int argc, char** argv)
{
    alarm(60);
    RegisterPictureFormats();
    QGuiApplication app(argc, argv);
    if (!Connection()) {
        Say("error: not on an X display");
        return 1;
    }
    TQtClipboard clipboard;
    try {
        const std::unique_ptr<TBitmap> bitmap = clipboard.GetBitmap();
        if (!bitmap)
            Say("none");
        else
            Say("picture " + std::to_string(bitmap->Width()) + " " + std::to_string(bitmap->Height()));
        if (bitmap && argc > 2)
            WritePpm(*bitmap, argv[2]);
        if (!clipboard.ReadWarning().empty())
            Say("warning " + clipboard.ReadWarning());
    } catch (const Exception& e) {
        Say("error " + e.Message);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "own")
        return Own(argc, argv);
    if (command == "paste")
        return Paste(argc, argv);
    std::fprintf(stderr, "usage: clipboard_peer own answer|formats|mute FORMAT FILE | clipboard_peer paste\n");
    return 2;
}
