/*
 * Sets up the picture registry once per process and draws thumbnails by the cheapest route a
 * picture's type allows. RegisterPictureFormats runs its registrations only on the first call.
 * StretchDrawThumbnail tries a reduced JPEG decode first, then a GIF's first non-empty frame, and
 * otherwise stretches the whole graphic.
 */
#include "Formats.h"

#include "Bitmap.h"
#include "Canvas.h"
#include "Jpeg.h"
#include "StandardFormats.h"

#if HAVE_GIFPICTURE
#include "GifPicture.h"
#endif
#if HAVE_PNGCODEC
#include "PngCodec.h"
#endif
#if HAVE_READERS
#include "ImageReaders.h"
#endif

void RegisterPictureFormats()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterStandardGraphics();
#if HAVE_PNGCODEC
    RegisterPngFormat();
#endif
#if HAVE_READERS
    RegisterReaderFormats();
#endif
    // Last, so that the GIF image class answers "gif" before the readers'
    // own GIF reader: lookups run from the newest registration.
#if HAVE_GIFPICTURE
    RegisterGifFormat();
#endif
}

void StretchDrawThumbnail(TCanvas& canvas, const TRect& rect, TGraphic& graphic)
{
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(&graphic)) {
        // A null result from DecodeReduced falls through to the plain stretch at the end.
        if (std::unique_ptr<TBitmap> reduced = jpeg->DecodeReduced(rect.Width(), rect.Height())) {
            canvas.StretchDraw(rect, *reduced);
            return;
        }
    }
#if HAVE_GIFPICTURE
    if (auto* gif = dynamic_cast<TGifPicture*>(&graphic)) {
        for (int i = 0; i < gif->Frames.Count(); ++i) {
            TGIFSubImage* frame = gif->Frames.Frame(i);
            if (!frame->IsEmpty()) {
                frame->DrawFrame(canvas, rect, (gif->PaintOptions & poTile) != 0,
                                 (gif->PaintOptions & poTransparent) != 0);
                return;
            }
        }
        // A GIF whose frames are all empty draws nothing rather than stretching the whole graphic.
        return;
    }
#endif
    canvas.StretchDraw(rect, graphic);
}
