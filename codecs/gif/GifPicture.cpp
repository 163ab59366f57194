// The GIF image class: the frame list, the whole-file read and write,
// copies to and from other graphics, the clipboard, the composition of
// frames on the logical screen, drawing and registration.

#include "GifPicture.h"

#include "GifLzw.h"
#include "GifPainter.h"

#include "Canvas.h"
#include "Picture.h"

#include <algorithm>
#include <mutex>

// ---------------------------------------------------------------------------
// Frame list

namespace {

// The next byte that is not 0x00; false when the data has ended.
bool NextBlockByte(TStream& stream, std::uint8_t& b)
{
    // Zero bytes between blocks are skipped, so a run of them before an introducer or the trailer
    // reads as if absent.
    do {
        if (!ReadByteIfAny(stream, b))
            return false;
    } while (b == 0);
    return true;
}

} // namespace

void TGifPictureList::TakeLoadBytes(std::size_t bytes)
{
    // Outside a read of the list, frames allocate without being counted against the allowance.
    if (!FLoading)
        return;
    // The test is written as a subtraction so the sum never overflows; with an allowance of 100,
    // 60 bytes taken and 50 asked, 50 > 40 raises.
    if (FLoadBytes > MemoryAllowance || bytes > MemoryAllowance - FLoadBytes)
        RaiseGIFError("Frames too large (" + std::to_string(FLoadBytes) + " + " + std::to_string(bytes) +
                      " bytes): the frames of a picture may take " + std::to_string(MemoryAllowance) +
                      " bytes of memory in all");
    // A byte of frame pixels is a pixel.
    if (FLoadBytes + bytes > MostLZWPixels(FStreamBytes))
        RaiseGIFError("Frames too large for the data (" + std::to_string(FLoadBytes) + " + " +
                      std::to_string(bytes) + " pixels from " + std::to_string(FStreamBytes) + " bytes)");
    // Only a frame that passed both checks adds its bytes to the running total.
    FLoadBytes += bytes;
}

void CheckScreenBudget(std::int64_t width, std::int64_t height)
{
    // Any Exception from the pixel budget is raised again as a GIF error that names the screen's
    // size.
    try {
        CheckPixelBudget(width, height);
    } catch (const Exception& e) {
        RaiseGIFError("Logical screen too large (" + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels): " + e.Message);
    }
}

namespace {

// An error of a block that the data ended in: its bytes cut short, or too few
// left for the frame's pixels.
bool DataEnded(const GIFException& e)
{
    // The match is on the message text: an exact "Premature end of data", or any message that
    // begins with the other phrase (rfind at 0 is a prefix test).
    return e.Message == "Premature end of data" || e.Message.rfind("Frame too large for the data left", 0) == 0;
}

} // namespace

bool TGifPictureList::HasPixels() const
{
    for (int i = 0; i < Count(); ++i)
        if (!Frame(i)->IsEmpty())
            return true;
    return false;
}

void TGifPictureList::LoadFromStream(TStream& stream, TPersistent* parent)
{
    auto* image = dynamic_cast<TGifPicture*>(parent);
    // Turns on the shared allowance that TakeLoadBytes counts while frames are read.
    FLoading = true;
    FStoppedAtFirst = false;
    FEndedBeforeAnImage = false;
    FLoadBytes = 0;
    // A stream that reports a negative size counts as 0 bytes.
    FStreamBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(stream.Size(), 0));
    // Resets FLoading on every way out, early returns and exceptions alike, so nothing is counted
    // after the read.
    struct Done {
        bool& Loading;
        ~Done() { Loading = false; }
    } done{FLoading};
    std::uint8_t b = 0;
    bool more = NextBlockByte(stream, b);
    while (more && b != 0x3B) {
        // Steps back so the frame reads its own introducer byte.
        stream.Seek(-1, soCurrent);
        // 0x21 starts an extension and 0x2C an image descriptor; any other byte ends the read, and
        // the frames already read are kept.
        if (b != 0x21 && b != 0x2C) {
            ReportWarning(1, "Unknown GIF block type");
            return;
        }
        auto frame = std::make_unique<TGIFSubImage>(image);
        try {
            frame->LoadFromStream(stream);
        } catch (const GIFException& e) {
            // The data ended inside a block: the whole frames before it
            // stay. Without any, there is nothing to show.
            if (!DataEnded(e) || !HasPixels())
                throw;
            frame.reset();
            // Moving to the end leaves no bytes for the trailer read that follows.
            stream.Seek(0, soEnd);
            ReportWarning(1, "Premature end of data");
            return;
        }
        // Taken before the move, since the frame is no longer reachable through `frame`
        // afterwards.
        const bool shown = !frame->IsEmpty();
        Append(std::move(frame));
        // `image` is null when the parent is not a TGifPicture; then no cache is dropped and no
        // progress is reported.
        if (image) {
            image->DropCachedBitmap();
            image->ReportProgress(psRunning, MulDivPercent(stream.Position(), stream.Size()), false, "Loading...");
        }
        // Under first-picture reading, frames that hold only extensions do not stop the read; the
        // first frame with pixels does.
        if (shown && FirstPictureOnly()) {
            FStoppedAtFirst = true;
            return;
        }
        more = NextBlockByte(stream, b);
    }
    // The loop stopped at the trailer byte; stepping back leaves it in the stream for the image to
    // read.
    if (more) {
        stream.Seek(-1, soCurrent);
        return;
    }
    // The data ended. After a whole frame that is only a missing trailer;
    // after extensions, or before any frame, the file was cut.
    if (Count() > 0 && !Frame(Count() - 1)->IsEmpty())
        return;
    // A last frame without pixels is dropped, whatever it collected before the data ended.
    if (Count() > 0)
        FreeAt(Count() - 1);
    // Earlier frames with pixels survive and are warned about; otherwise the flag makes the
    // image's load raise.
    if (HasPixels())
        ReportWarning(1, "Premature end of data");
    else
        FEndedBeforeAnImage = true;
}

void TGifPictureList::SaveToStream(TStream& stream) const
{
    auto* image = static_cast<TGifPicture*>(OwnerImage);
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        // Progress counts whole frames written: after frame 1 of 3, MulDivPercent(1, 3) = (200 +
        // 3) / 6 = 33.
        Frame(i)->SaveToStream(stream);
        if (image)
            image->ReportProgress(psRunning, MulDivPercent(i + 1, n), false, "Saving...");
    }
}

// ---------------------------------------------------------------------------
// Composition

TGIFFrameComposer::TGIFFrameComposer(const TGifPicture& image) : FImage(image)
{
    FWidth = image.GetWidth();
    FHeight = image.GetHeight();
    // The budget is checked before any allocation, so an oversized screen raises before memory is
    // taken.
    CheckScreenBudget(FWidth, FHeight);
    const std::size_t pixels = static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight);
    // Three bytes per pixel (red, green, blue) and one covered flag per pixel, all starting at 0,
    // so nothing is covered.
    FRgb.assign(pixels * 3, 0);
    FCovered.assign(pixels, 0);
}

void TGIFFrameComposer::Dispose()
{
    const TGIFSubImage& frame = *FImage.Frames.Frame(FCurrent);
    switch (frame.Disposal()) {
    // Disposal 2 uncovers the frame's rectangle, clipped at the screen's right and bottom edges,
    // and blackens its colours.
    case 2: {
        const int right = std::min(FWidth, frame.FrameLeft() + frame.FrameWidth());
        const int bottom = std::min(FHeight, frame.FrameTop() + frame.FrameHeight());
        for (int y = frame.FrameTop(); y < bottom; ++y)
            for (int x = frame.FrameLeft(); x < right; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) +
                                       static_cast<std::size_t>(x);
                FCovered[at] = 0;
                FRgb[at * 3] = FRgb[at * 3 + 1] = FRgb[at * 3 + 2] = 0;
            }
        break;
    }
    // Disposal 3 swaps back the snapshot that Advance took before painting this frame; with no
    // snapshot the screen stays as it is.
    case 3:
        if (!FSavedRgb.empty()) {
            FRgb.swap(FSavedRgb);
            FCovered.swap(FSavedCovered);
        }
        break;
    default:
        break;
    }
    // The snapshot belongs to one frame only and is dropped, so a later frame cannot restore it.
    FSavedRgb.clear();
    FSavedCovered.clear();
}

bool TGIFFrameComposer::Advance()
{
    // With no next frame the current one is not disposed of, so the last frame stays on the
    // screen.
    if (FCurrent + 1 >= FImage.Frames.Count())
        return false;
    // Before the first frame there is nothing to dispose of.
    if (FCurrent >= 0)
        Dispose();
    ++FCurrent;
    const TGIFSubImage& frame = *FImage.Frames.Frame(FCurrent);
    // The snapshot is taken before this frame paints, so its disposal can restore the screen as it
    // was under it.
    if (frame.Disposal() == 3) {
        FSavedRgb = FRgb;
        FSavedCovered = FCovered;
    }
    // An empty frame paints nothing yet becomes current, and its disposal still runs on the next
    // step.
    if (frame.IsEmpty())
        return true;

    // Colours by index; indices past the table are black.
    std::array<std::uint8_t, 768> lut{};
    // Entries past the table's count stay zero in the 256-entry table, so out-of-table indices
    // paint black.
    const TGIFColorMap& table = frame.ActiveColorMap();
    if (const std::uint8_t* t = table.Triplets())
        std::copy_n(t, static_cast<std::size_t>(table.EntryCount()) * 3, lut.begin());
    // -1 when the frame has none, which no byte index matches.
    const int transparent = frame.TransparentIndex();

    const int fw = frame.FrameWidth();
    const int left = frame.FrameLeft();
    const int top = frame.FrameTop();
    // The right and bottom edges are clipped to the screen; the source row still advances by the
    // full frame width.
    const int right = std::min(FWidth, left + fw);
    const int bottom = std::min(FHeight, top + frame.FrameHeight());
    auto& pixels = const_cast<TGIFSubImage&>(frame);
    const std::uint8_t* data = pixels.PixelData();
    for (int y = top; y < bottom; ++y) {
        // Example: a frame 10 wide at left 95 on a screen 100 wide paints 5 pixels per row, while
        // `src` steps 10 bytes per row.
        const std::uint8_t* src = data + static_cast<std::size_t>(y - top) * static_cast<std::size_t>(fw);
        const std::size_t rowAt = static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth);
        for (int x = left; x < right; ++x) {
            const int index = src[x - left];
            // Transparent pixels leave both the colour and the covered flag as earlier frames left
            // them.
            if (index == transparent)
                continue;
            const std::size_t at = rowAt + static_cast<std::size_t>(x);
            std::copy_n(lut.begin() + index * 3, 3, FRgb.begin() + static_cast<std::ptrdiff_t>(at * 3));
            FCovered[at] = 1;
        }
    }
    return true;
}

bool TGIFFrameComposer::SeekFrame(int index)
{
    if (index < 0 || index >= FImage.Frames.Count())
        return false;
    // Only moves forward: when the current frame is already past `index`, nothing is painted and
    // the answer is false.
    while (FCurrent < index)
        if (!Advance())
            return false;
    return FCurrent == index;
}

void TGIFFrameComposer::PaintOver(TBitmap& backdrop) const
{
    // The backdrop must match the screen exactly and be 24-bit, since rows are indexed at three
    // bytes per pixel.
    if (backdrop.Width() != FWidth || backdrop.Height() != FHeight || backdrop.PixelFormat() != pf24bit)
        RaiseGIFError("Backdrop does not match the logical screen");
    for (int y = 0; y < FHeight; ++y) {
        std::uint8_t* row = backdrop.ScanLine(y);
        const std::size_t rowAt = static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth);
        for (int x = 0; x < FWidth; ++x) {
            const std::size_t at = rowAt + static_cast<std::size_t>(x);
            // Uncovered pixels keep the backdrop's colour.
            if (!FCovered[at])
                continue;
            // The bitmap's bytes are in blue, green, red order, the reverse of FRgb.
            row[x * 3] = FRgb[at * 3 + 2];
            row[x * 3 + 1] = FRgb[at * 3 + 1];
            row[x * 3 + 2] = FRgb[at * 3];
        }
    }
}

// ---------------------------------------------------------------------------
// Clipboard

namespace {

struct ClipboardSinkHolder {
    // Guards Sink, which the sink setter and clipboard saves may touch from different threads.
    std::mutex Lock;
    TClipboardSink Sink;
};

ClipboardSinkHolder& TheSink()
{
    // A function-local static is built once on first use, and C++ makes that first initialisation
    // thread-safe.
    static ClipboardSinkHolder holder;
    return holder;
}

} // namespace

TClipboardFormat CF_GIF()
{
    // Registered on the first call; every later call gives the same format.
    static const TClipboardFormat format = RegisterClipboardFormat("GIF Image");
    return format;
}

void SetGIFClipboardSink(TClipboardSink sink)
{
    ClipboardSinkHolder& h = TheSink();
    std::lock_guard<std::mutex> guard(h.Lock);
    h.Sink = std::move(sink);
}

// ---------------------------------------------------------------------------
// The image

TGifPicture::TGifPicture() : Frames(this), Header(this)
{
    // Starts from an empty logical screen, no frames and no palette.
    ClearImage();
}

TGifPicture::~TGifPicture()
{
    // Halts painters and waits for those it can before the lock is taken below.
    StopAllPainters();
    {
        // Inline painters still running further up this thread's stack
        // stop at their next step.
        std::lock_guard<std::mutex> guard(FPaintersLock);
        // Left: a threaded painter whose call this thread is running (a
        // handler destroys the image). Its thread waits for that call to
        // return, so it cannot be waited for here; cut loose from the
        // image, it ends after the call and frees itself.
        for (std::unique_ptr<TGIFPainter>& painter : FPainters) {
            painter->Halt();
            // A painter without a joinable thread is freed by the clear below.
            if (!painter->FThread.joinable())
                continue;
            painter->Image = nullptr;
            painter->FSlot = nullptr;
            painter->FOrphaned = true;
            // Released from its unique_ptr so the clear does not free it; the orphan frees itself
            // once its call returns.
            static_cast<void>(painter.release());
        }
        FPainters.clear();
        // It pointed into FPainters, which is now empty.
        FDrawPainter = nullptr;
        // Inline painters are not owned; a null Image tells them the image is gone.
        for (TGIFPainter* painter : FInlinePainters)
            painter->Image = nullptr;
        FInlinePainters.clear();
    }
    FCachedBitmap.reset();
    Frames.FreeAll();
}

TGraphicClass TGifPicture::Class()
{
    // The address of this one static object identifies the class to registration; its factory
    // makes new empty images.
    static const TGraphicClassInfo info{"TGifPicture", [] { return std::make_unique<TGifPicture>(); }};
    return &info;
}

void TGifPicture::ReportProgress(TProgressStage stage, int percent, bool redrawNow, const std::string& message)
{
    // Progress from frames and the list always reports an empty rectangle.
    Progress(stage, percent, redrawNow, TRect{}, message);
}

namespace {

// The warnings of a load after which pixels or frames of the file are missing.
bool LosesPicture(const std::string& message)
{
    // Compared by exact text, so the wording must stay the same as where each warning is raised.
    return message == "Premature end of data" || message == "Decoder bit buffer under-run" ||
           message == "Invalid code in image data" || message == "Unknown GIF block type" ||
           message == EarlyEndCodeWarning;
}

} // namespace

void TGifPicture::RaiseWarning(TPersistent& sender, int severity, const std::string& message)
{
    // Only the first such warning of a load is kept; ClearImage empties it for the next one.
    if (LosesPicture(message) && FReadWarning.empty())
        FReadWarning = message;
    if (WarningHandler)
        WarningHandler(sender, severity, message);
}

int TGifPicture::RequiredVersion() const
{
    int version = 0;
    for (int i = 0; i < Frames.Count(); ++i) {
        version = std::max(version, Frames.Frame(i)->FormatVersion());
        if (version >= 2)
            break;
    }
    return version;
}

int TGifPicture::MaxColorResolution() const
{
    int result = Header.GlobalResolution();
    // A frame's table bits count one less here: a frame with TableBits 8 counts as 7.
    for (int i = 0; i < Frames.Count(); ++i)
        result = std::max(result, Frames.Frame(i)->TableBits() - 1);
    return result;
}

int TGifPicture::MaxBitsPerPixel() const
{
    int result = Header.GlobalTableBits();
    for (int i = 0; i < Frames.Count(); ++i)
        result = std::max(result, Frames.Frame(i)->TableBits());
    return result;
}

void TGifPicture::DropPalette()
{
    FCachedPalette.clear();
}

void TGifPicture::SetPaletteBits(int value)
{
    // Only 3 to 8 bits are accepted, and a rejected value leaves the old one in place.
    if (value < 3 || value > 8)
        RaiseGIFError("Invalid Bits Per Pixel value");
    FPaletteBits = value;
}

void TGifPicture::ClearImage()
{
    // Painters are stopped before the frames they may be drawing are freed.
    StopAllPainters();
    Frames.FreeAll();
    FReadWarning.clear();
    Header.GlobalTable.Reset();
    Header.ScreenWidth = 0;
    Header.ScreenHeight = 0;
    // Flags are recomputed after the table and size they describe are reset.
    Header.ComputeFlags();
    // Clears the cached palette; a cached bitmap is dropped only if one exists.
    SetPalette({});
}

int TGifPicture::AddFrame(std::unique_ptr<TGIFSubImage> frame)
{
    if (!frame)
        RaiseGIFError("Object type not supported for operation");
    const int index = Frames.Append(std::move(frame));
    // Each added frame drops the cached bitmap and reports a change.
    DropCachedBitmap();
    Changed();
    return index;
}

int TGifPicture::AddFrame(const TGraphic& graphic)
{
    auto frame = std::make_unique<TGIFSubImage>(this);
    frame->Assign(graphic);
    return AddFrame(std::move(frame));
}

TColor TGifPicture::ScreenBackgroundColor()
{
    return Header.BackgroundColor();
}

bool TGifPicture::WantsWebPalette() const
{
    // The desktop here shows true colour: no palette screen.
    constexpr bool webPaletteScreen = false;
    // With the defaults (0x060F) both web-palette bits are set, so the answer is false; it is true
    // only with poWebPalette set and poWebPaletteOnPaletteDevice clear.
    return (PaintOptions & poWebPalette) && (!(PaintOptions & poWebPaletteOnPaletteDevice) || webPaletteScreen);
}

TPalette TGifPicture::GetPalette() const
{
    // A nested call made while a palette is being built raises instead of recursing.
    if (FInGetPalette)
        RaiseGIFError("No global or local color table defined");
    FInGetPalette = true;
    // The guard clears the flag on every return path, including the exception paths.
    struct Guard {
        bool& Flag;
        ~Guard() { Flag = false; }
    } guard{FInGetPalette};
    // Only the web and global palettes are cached; frame 0's local palette is rebuilt on each
    // call.
    if (!FCachedPalette.empty())
        return FCachedPalette;
    if (WantsWebPalette())
        FCachedPalette = WebPalette216();
    else if (Header.GlobalTable.EntryCount() > 0)
        FCachedPalette = Header.GlobalTable.MakePalette();
    else
        return Frames.Count() > 0 ? Frames.Frame(0)->ColorMap().MakePalette() : TPalette{};
    return FCachedPalette;
}

void TGifPicture::SetPalette(const TPalette& palette)
{
    // An equal palette changes nothing and reports no change.
    if (palette == FCachedPalette)
        return;
    FCachedPalette = palette;
    // Without a cached bitmap the new palette is only stored, and no change is reported.
    if (FCachedBitmap) {
        DropCachedBitmap();
        PaletteModified = true;
        Changed();
    }
}

void TGifPicture::SetScreenSide(bool width, int value)
{
    // Clamped to the 16-bit field: 70000 becomes 65535 and -5 becomes 0.
    value = std::clamp(value, 0, 0xFFFF);
    for (int i = 0; i < Frames.Count(); ++i) {
        const TGIFSubImage& f = *Frames.Frame(i);
        // Each frame's right (or bottom) edge must fit: a frame at left 20 and 90 wide needs a
        // width of at least 110.
        if (width && f.FrameLeft() + f.FrameWidth() > value)
            RaiseGIFError("Image width too small for contained frames");
        if (!width && f.FrameTop() + f.FrameHeight() > value)
            RaiseGIFError("Image height too small for contained frames");
    }
    std::uint16_t& side = width ? Header.ScreenWidth : Header.ScreenHeight;
    // The budget is checked only when the screen grows.
    if (value > side)
        CheckScreenBudget(width ? value : Header.ScreenWidth, width ? Header.ScreenHeight : value);
    if (value != side) {
        side = static_cast<std::uint16_t>(value);
        DropCachedBitmap();
        Changed();
    }
}

void TGifPicture::SetWidth(int value)
{
    SetScreenSide(true, value);
}

void TGifPicture::SetHeight(int value)
{
    SetScreenSide(false, value);
}

void TGifPicture::LoadFromStream(TStream& stream)
{
    ReportProgress(psStarting, 0, false, "Loading...");
    // Painters stop and old frames are freed before anything is read.
    ClearImage();
    // Kept so that a failed load puts the stream back where it began.
    const std::int64_t start = stream.Position();
    try {
        Header.LoadFromStream(stream);
        // The screen is checked before any frame allocates pixels.
        CheckScreenBudget(Header.ScreenWidth, Header.ScreenHeight);
        Frames.LoadFromStream(stream, this);
        // After a first-picture-only read no trailer follows the frame, so none is read.
        if (!Frames.StoppedAtFirst()) {
            TGIFTrailer trailer(this);
            trailer.LoadFromStream(stream);
        }
        // Frames with pixels grow a screen with an empty side to their
        // size: one still without pixels had none, and there is nothing to
        // show.
        if (Header.ScreenWidth == 0 || Header.ScreenHeight == 0)
            RaiseGIFError("Empty image: a logical screen of " + std::to_string(Header.ScreenWidth) + " x " +
                          std::to_string(Header.ScreenHeight) + " pixels and no frame");
        // A file cut before its first image would show a blank screen.
        if (Frames.EndedBeforeAnImage())
            RaiseGIFError("Premature end of data");
    } catch (...) {
        // A failed seek back is ignored, so the load's own error is the one that propagates.
        try {
            stream.SetPosition(start);
        } catch (...) {
        }
        ReportProgress(psEnding, 0, true, "Loading...");
        throw;
    }
    ReportProgress(psEnding, 100, true, "Loading...");
}

void TGifPicture::SaveToStream(TStream& stream) const
{
    // Reporting progress changes the image, hence the cast in a const save.
    auto& self = const_cast<TGifPicture&>(*this);
    self.ReportProgress(psStarting, 0, false, "Saving...");
    try {
        Header.SaveToStream(stream);
        Frames.SaveToStream(stream);
        TGIFTrailer trailer(&self);
        trailer.SaveToStream(stream);
    } catch (...) {
        self.ReportProgress(psEnding, 0, true, "Saving...");
        throw;
    }
    self.ReportProgress(psEnding, 100, true, "Saving...");
}

void TGifPicture::Assign(const TPersistent& source)
{
    // Assigning an image to itself would clear the frames it is about to copy from.
    if (&source == this)
        return;
    if (auto* other = dynamic_cast<const TGifPicture*>(&source)) {
        ClearImage();
        // The copy reports through the source's handlers while it is made; on every exit both are
        // set to null, whatever they held before.
        OnProgress = other->OnProgress;
        WarningHandler = other->WarningHandler;
        struct Reset {
            TGifPicture& Image;
            ~Reset()
            {
                Image.OnProgress = nullptr;
                Image.WarningHandler = nullptr;
            }
        } reset{*this};
        ReportProgress(psStarting, 0, false, "Copying...");
        try {
            Header.Assign(other->Header);
            // The copy keeps the source's load warning as well as its frames.
            FReadWarning = other->FReadWarning;
            PainterPriority = other->PainterPriority;
            PaintBackdropColor = other->PaintBackdropColor;
            PaintOptions = other->PaintOptions;
            ReductionMethod = other->ReductionMethod;
            DitherMethod = other->DitherMethod;
            const int n = other->Frames.Count();
            for (int i = 0; i < n; ++i) {
                auto frame = std::make_unique<TGIFSubImage>(this);
                frame->Assign(*other->Frames.Frame(i));
                AddFrame(std::move(frame));
                ReportProgress(psRunning, MulDivPercent(i + 1, n), false, "Copying...");
            }
        } catch (...) {
            ReportProgress(psEnding, 0, false, "Copying...");
            throw;
        }
        ReportProgress(psEnding, 100, false, "Copying...");
        return;
    }
    if (auto* picture = dynamic_cast<const TPicture*>(&source)) {
        // The picture's graphic is assigned through this same method; a picture with none clears
        // the image.
        if (picture->Graphic())
            Assign(*picture->Graphic());
        else
            ClearImage();
        return;
    }
    if (dynamic_cast<const TGraphic*>(&source)) {
        // The image is cleared even when the conversion below fails and TGraphic::Assign takes
        // over.
        ClearImage();
        auto frame = std::make_unique<TGIFSubImage>(this);
        try {
            frame->Assign(source);
        } catch (const EConvertError&) {
            frame.reset();
            TGraphic::Assign(source);
            return;
        }
        AddFrame(std::move(frame));
        return;
    }
    TGraphic::Assign(source);
}

std::unique_ptr<TBitmap> TGifPicture::ComposedBitmap() const
{
    auto bitmap = std::make_unique<TBitmap>(GetWidth(), GetHeight(), pf24bit);
    // With no frames or a zero-sized screen, a bitmap with nothing composed is returned and no
    // composer is built.
    if (Frames.Count() == 0 || bitmap->Empty())
        return bitmap;
    TGIFFrameComposer composer(*this);
    // Only frame 0 is painted, as an animation first shows it.
    composer.SeekFrame(0);
    composer.PaintOver(*bitmap);
    return bitmap;
}

void TGifPicture::AssignTo(TPersistent& dest) const
{
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        bitmap->Assign(*ComposedBitmap());
        return;
    }
    TGraphic::AssignTo(dest);
}

void TGifPicture::SaveToClipboardFormat(TClipboardFormat& format, TClipboardData& data, TPalette& palette) const
{
    // An empty image sets neither the bitmap format nor the GIF data.
    if (GetEmpty())
        return;
    ComposedBitmap()->SaveToClipboardFormat(format, data, palette);
    TMemoryStream stream;
    SaveToStream(stream);
    TClipboardSink sink;
    {
        ClipboardSinkHolder& h = TheSink();
        std::lock_guard<std::mutex> guard(h.Lock);
        // The sink is copied under the lock and called outside it, so a sink that installs another
        // sink cannot deadlock.
        sink = h.Sink;
    }
    // With no sink installed, the GIF stream is dropped without an error.
    if (sink && !sink(CF_GIF(), stream.Data()))
        RaiseGIFError("Failed to store GIF on clipboard");
}

void TGifPicture::LoadFromClipboardFormat(TClipboardFormat format, const TClipboardData& data,
                                          const TPalette& palette)
{
    // A GIF stream is preferred; bitmap formats go through a TBitmap and then wrap it in one
    // frame.
    if (format == CF_GIF() && !data.empty()) {
        TMemoryStream stream(data);
        LoadFromStream(stream);
        return;
    }
    if ((format == CF_BITMAP || format == CF_DIB) && !data.empty()) {
        TBitmap bitmap;
        bitmap.LoadFromClipboardFormat(format, data, palette);
        Assign(bitmap);
        return;
    }
    RaiseGIFError("Format de Presse-papiers non supporté");
}

// ---------------------------------------------------------------------------
// Registration

void RegisterGifFormat()
{
    static std::once_flag once;
    // Registration runs once per process, however many times this is called.
    std::call_once(once, [] {
        TPicture::RegisterFileFormat("gif", "GIF Image", TGifPicture::Class());
        TPicture::RegisterClipboardFormat(CF_GIF(), TGifPicture::Class());
    });
}

void UnregisterGifFormat()
{
    // Removes this class from every registration made under its class identity.
    TPicture::UnregisterGraphicClass(TGifPicture::Class());
}
