// Corvinel: the photo editor's start-up.

#include "Application.h"
#include "Clipboard.h"
#include "Formats.h"
#include "GifEventLoop.h"
#include "GifPicture.h"
#include "ProgramWindows.h"
#include "photo.h"

int main(int argc, char** argv)
{
    // Module start-up: the image routines' tables, then every picture format.
    InitPhotoTables();
    RegisterPictureFormats();
    // A GIF picture put on the clipboard carries its GIF stream as well.
    SetGIFClipboardSink(PlaceClipboardFormat);

    TApplication app(argc, argv);
    app.SetTitle("Corvinel");
    // Animated GIFs paint through the event loop.
    TGifEventLoop gifLoop(app);
    try {
        TProgramWindows windows(app);
        return app.exec();
    } catch (...) {
        app.HandleException();
        return 1;
    }
}
