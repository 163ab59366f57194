// One frame of a GIF image: its descriptor, local colour table, extensions
// and pixels, how it reads and writes itself, and how bitmaps become frames.

#include "GifLzw.h"
#include "GifPicture.h"

#include "Canvas.h"

#include <algorithm>
#include <cstring>

namespace {

// Descriptor fields are 16-bit little-endian words (see SetWord), so 0xFFFF is the largest
// position or side they can hold. PlaceFrame and FitScreen clamp to it.
constexpr int MaxScreenSide = 0xFFFF;

// Width x height checked against the pixel budget, as a GIF error.
std::size_t CheckFrameSize(std::int64_t width, std::int64_t height)
{
    // CheckPixelBudget reports a failure by throwing Exception. It is turned into a GIF error that
    // names both sides, so the caller sees one error kind for every oversized frame.
    try {
        return CheckPixelBudget(width, height);
    } catch (const Exception& e) {
        RaiseGIFError("Image too large (" + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels): " + e.Message);
    }
}

// Refuses a frame of pixels pixels that the rest of the stream, from its
// LZW code size on, could not fill even at the best compression. So a few
// bytes never allocate a huge frame, while a frame whose data is merely cut
// short still loads the rows it has.
void CheckDataLeft(TStream& stream, std::size_t pixels, int width, int height)
{
    // An empty frame needs no data, so there is nothing to weigh it against.
    if (pixels == 0)
        return;
    // When no code size byte can be read, bytes stays 0 and codeSize stays 0. Any non-empty frame
    // is then weighed against no data at all.
    std::uint8_t codeSize = 0;
    std::uint64_t bytes = 0;
    if (ReadByteIfAny(stream, codeSize)) {
        bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(stream.Remaining(), 0));
        // The code size byte is only peeked. The decoder reads it again itself, so the stream must
        // be left where it was.
        stream.Seek(-1, soCurrent);
    }
    // A size the decoder refuses is left for it to name.
    if (pixels > MostLZWPixels(bytes, codeSize))
        RaiseGIFError("Frame too large for the data left (" + std::to_string(width) + " x " +
                      std::to_string(height) + " pixels, " + std::to_string(bytes) + " bytes)");
}

} // namespace

// FExtensions is bound to the owning picture, while the local colour table is bound to this frame.
TGIFSubImage::TGIFSubImage(TGifPicture* image)
    : TGIFItem(image), FExtensions(image), FColorMap(this)
{
}

TGIFSubImage::~TGIFSubImage()
{
    // The frame leaves the picture's frame list before its extensions are freed.
    if (TGifPicture* image = Image())
        image->Frames.Detach(this);
    // Extensions reach back to the frame as they go.
    FExtensions.FreeAll();
}

TGifPicture* TGIFSubImage::Image() const
{
    return static_cast<TGifPicture*>(OwnerImage);
}

// The local table wins whenever it has entries. The global table is used only when the local one
// is empty and a picture with a non-empty global table exists. Otherwise the empty local table
// comes back, so callers must check EntryCount.
TGIFColorMap& TGIFSubImage::EffectiveColorMap()
{
    TGifPicture* image = Image();
    if (FColorMap.EntryCount() > 0 || !image || image->Header.GlobalTable.EntryCount() == 0)
        return FColorMap;
    return image->Header.GlobalTable;
}

const TGIFColorMap& TGIFSubImage::ActiveColorMap() const
{
    // Shares the choice with the non-const version. It returns a reference to whichever table was
    // chosen, not a copy.
    return const_cast<TGIFSubImage*>(this)->EffectiveColorMap();
}

void TGIFSubImage::FramePaletteChanged()
{
    // Everything derived from the palette is dropped here: the display palette, this frame's
    // cached bitmap, the mask, and the picture's cached bitmap. FMaskWanted marks the mask to be
    // built again.
    FDisplayPalette.clear();
    ReleaseCachedBitmap();
    FMask.clear();
    FMaskWanted = true;
    if (TGifPicture* image = Image())
        image->DropCachedBitmap();
}

void TGIFSubImage::SetWord(int at, int value)
{
    // Low byte first. For example, 300 is stored as 0x2C at `at` and 0x01 at `at + 1`. Offsets 1,
    // 3, 5 and 7 hold left, top, width and height, and byte 9 is the packed flags.
    Descriptor[at] = static_cast<std::uint8_t>(value);
    Descriptor[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void TGIFSubImage::SetInterlaced(bool value)
{
    // Only bit 0x40 of the packed byte changes; the other flags are kept.
    Descriptor[9] = static_cast<std::uint8_t>(value ? (Descriptor[9] | 0x40) : (Descriptor[9] & ~0x40));
}

bool TGIFSubImage::IsEmpty() const
{
    return FPixels.empty() || FrameWidth() == 0 || FrameHeight() == 0;
}

int TGIFSubImage::TransparentIndex() const
{
    // Answers -1 unless the frame is flagged transparent and also has a graphic control extension
    // to hold the index.
    if (!FTransparent || !FGraphicControl)
        return -1;
    return FGraphicControl->TransparentIndex();
}

int TGIFSubImage::DelayTime() const
{
    return FGraphicControl ? FGraphicControl->DelayTime() : 0;
}

int TGIFSubImage::Disposal() const
{
    return FGraphicControl ? FGraphicControl->DisposalMethod() : 0;
}

void TGIFSubImage::ClearFrame()
{
    // FGraphicControl points into the extension list, so it is cleared once the list is freed.
    // Width and height go to 0, but left and top are kept.
    FExtensions.FreeAll();
    FColorMap.Reset();
    FramePaletteChanged();
    ReleasePixels();
    SetWord(7, 0);
    SetWord(5, 0);
    FTransparent = false;
    FGraphicControl = nullptr;
}

void TGIFSubImage::AllocPixels()
{
    // Releasing first means that if sizing or allocation fails, the frame is left with no pixels
    // rather than stale ones.
    ReleasePixels();
    const std::size_t count = CheckFrameSize(FrameWidth(), FrameHeight());
    // A zero-sized frame keeps an empty buffer; RequirePixels turns that into an error.
    if (count == 0)
        return;
    try {
        FPixels.assign(count, 0);
    } catch (const std::bad_alloc&) {
        RaiseGIFError("Not enough memory for " + std::to_string(FrameWidth()) + " x " +
                      std::to_string(FrameHeight()) + " pixels");
    }
}

void TGIFSubImage::ReleasePixels()
{
    FPixels.clear();
    // clear alone would keep the capacity; shrink_to_fit asks for the memory to be returned.
    FPixels.shrink_to_fit();
    ReleaseCachedBitmap();
    ReleaseMask();
}

void TGIFSubImage::RequirePixels()
{
    // Pixels are allocated lazily. A second empty check catches a frame whose width or height is
    // 0.
    if (FPixels.empty())
        AllocPixels();
    if (FPixels.empty())
        RaiseGIFError("Image is empty");
}

std::uint8_t* TGIFSubImage::RowOf(int y)
{
    if (y < 0 || y >= FrameHeight())
        RaiseGIFError("Invalid pixel coordinates");
    RequirePixels();
    // Rows are stored row-major with stride FrameWidth. For example, a width of 100 and y = 3
    // gives offset 300. The multiplication is done in size_t so large frames do not overflow int.
    return FPixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(FrameWidth());
}

std::uint8_t TGIFSubImage::PixelAt(int x, int y)
{
    // Only x is checked here; RowOf checks y.
    if (x < 0 || x >= FrameWidth())
        RaiseGIFError("Invalid pixel coordinates");
    return RowOf(y)[x];
}

namespace {

// Grows the logical screen to hold a frame, as far as the pixel budget goes.
void FitScreen(TGIFSubImage& frame, TGifPicture* image, int right, int bottom)
{
    // A frame without a picture has no logical screen to grow.
    if (!image)
        return;
    // The screen never shrinks and never grows past MaxScreenSide. For example, a screen 100 wide
    // and a frame reaching x = 150 gives a width of 150.
    const int width = std::max(image->GetWidth(), std::min(right, MaxScreenSide));
    const int height = std::max(image->GetHeight(), std::min(bottom, MaxScreenSide));
    // The screen the frame needs must be one that can be drawn. Its size
    // is not in the data (a frame's place costs no bytes), so the pixel
    // budget is its only bound; the frame's own pixels are counted against
    // the data when they are read.
    if (width != image->GetWidth() || height != image->GetHeight())
        CheckScreenBudget(width, height);
    bool warned = false;
    if (image->GetWidth() < right) {
        // A screen that starts at 0 grows silently; only a screen that already had a size, but too
        // small a one, draws a warning.
        if (image->GetWidth() > 0) {
            frame.ReportWarning(1, "Image width too small for contained frames");
            warned = true;
        }
        image->SetWidth(std::min(right, MaxScreenSide));
    }
    if (image->GetHeight() < bottom) {
        if (image->GetHeight() > 0) {
            frame.ReportWarning(1, "Image height too small for contained frames");
            warned = true;
        }
        image->SetHeight(std::min(bottom, MaxScreenSide));
    }
    // One summary warning follows whichever side was too small.
    if (warned)
        frame.ReportWarning(1, "Image exceeds Logical Screen size");
}

} // namespace

void TGIFSubImage::PlaceFrame(int left, int top, int width, int height)
{
    // Each value is clamped to 0..0xFFFF, so negative input becomes 0 and it always fits the
    // 16-bit words.
    left = std::clamp(left, 0, MaxScreenSide);
    top = std::clamp(top, 0, MaxScreenSide);
    width = std::clamp(width, 0, MaxScreenSide);
    height = std::clamp(height, 0, MaxScreenSide);
    const bool resized = width != FrameWidth() || height != FrameHeight();
    SetWord(1, left);
    SetWord(3, top);
    SetWord(5, width);
    SetWord(7, height);
    // Moving alone keeps the pixels. A change of size gives a fresh zeroed buffer and drops
    // everything derived from the old palette.
    if (resized) {
        FramePaletteChanged();
        AllocPixels();
    }
    // The right and bottom edges are sums of clamped values, so they can pass 0xFFFF; FitScreen
    // caps them.
    FitScreen(*this, Image(), left + width, top + height);
}

int TGIFSubImage::FormatVersion() const
{
    // A usage-sorted local table or any extension needs format version 2; otherwise 1 is enough.
    if (FColorMap.SortedByUsage() || FExtensions.ItemCount() > 0)
        return 2;
    return 1;
}

void TGIFSubImage::PrepareDescriptor() const
{
    // The packed byte is rebuilt just before writing, through const_cast, so a const save still
    // writes flags that match the current table.
    std::uint8_t& packed = const_cast<std::uint8_t&>(Descriptor[9]);
    if (FColorMap.EntryCount() == 0) {
        // With no local table, bit 0x80 (table present), 0x20 (sorted) and the size bits are
        // cleared; only the bits in 0x58 stay.
        packed &= 0x58;
    } else {
        packed = FColorMap.SortedByUsage() ? 0xA0 : 0x80;
        // The low three bits hold TableBits minus 1. For example, a 256-entry table has TableBits
        // 8, which gives 0x80 | 7 = 0x87 when unsorted.
        packed |= static_cast<std::uint8_t>((FColorMap.TableBits() - 1) & 7);
    }
}

void TGIFSubImage::SaveToStream(TStream& stream) const
{
    // Extensions are written even for an empty frame. The descriptor, table and raster follow only
    // when there are pixels, in the order LoadFromStream reads them.
    FExtensions.SaveToStream(stream);
    if (IsEmpty())
        return;
    PrepareDescriptor();
    stream.WriteBuffer(Descriptor, sizeof Descriptor);
    FColorMap.WriteTable(stream);
    WriteFrameRaster(const_cast<TGIFSubImage&>(*this), stream);
}

void TGIFSubImage::LoadFromStream(TStream& stream)
{
    // Loading always starts from a cleared frame, so nothing from a previous load survives.
    ClearFrame();
    FExtensions.LoadFromStream(stream, this);

    std::uint8_t b = 0;
    // With no byte after the extensions, the frame keeps only its extensions.
    if (!ReadByteIfAny(stream, b))
        return;
    // The separator is stepped back over so that it is read as byte 0 of the descriptor.
    stream.Seek(-1, soCurrent);
    // Only the image separator starts a frame; the caller deals with the rest.
    if (b != 0x2C)
        return;

    std::uint8_t descriptor[10];
    ReadExact(stream, descriptor, sizeof descriptor);
    std::memcpy(Descriptor, descriptor, sizeof Descriptor);
    TGifPicture* image = Image();
    // A width or height of 0 in the data makes the frame take the screen's size. sizeFromData
    // tells the raster reader not to warn about an early end code for such a frame.
    const bool sizeFromData = FrameWidth() != 0 && FrameHeight() != 0;
    if (!sizeFromData) {
        SetWord(7, image ? image->GetHeight() : 0);
        SetWord(5, image ? image->GetWidth() : 0);
        ReportWarning(1, "Image exceeds Logical Screen size");
    }
    // Checked before the pixels are allocated: the frame, the data that
    // would fill it, the screen it needs, and the frames read so far with it.
    const std::size_t pixels = CheckFrameSize(FrameWidth(), FrameHeight());
    // Bit 0x80 means a local table follows, holding 2 << bits entries. For example, bits 7 gives
    // 256 entries and bits 0 gives 2.
    if (Descriptor[9] & 0x80)
        FColorMap.ReadTable(stream, 2 << (Descriptor[9] & 7));
    // This runs after the table has been read, so the stream stands on the LZW code size byte that
    // CheckDataLeft peeks.
    CheckDataLeft(stream, pixels, FrameWidth(), FrameHeight());
    FitScreen(*this, image, FrameLeft() + FrameWidth(), FrameTop() + FrameHeight());
    // The frame's pixels are counted against the frames loaded so far, before any allocation.
    if (image)
        image->Frames.TakeLoadBytes(pixels);
    ReadFrameRaster(*this, stream, sizeFromData);
}

// ---------------------------------------------------------------------------
// Copies

void TGIFSubImage::Assign(const TPersistent& source)
{
    // Without this guard, ClearFrame would wipe the source before copying it.
    if (&source == this)
        return;
    if (auto* other = dynamic_cast<const TGIFSubImage*>(&source)) {
        ClearFrame();
        if (other->IsEmpty())
            return;
        std::memcpy(Descriptor, other->Descriptor, sizeof Descriptor);
        FPixels = other->FPixels;
        FColorMap.Assign(other->FColorMap);
        // Extensions are copied by saving them to memory and loading them back with this frame as
        // their owner, rather than by sharing the objects.
        TMemoryStream copy;
        other->FExtensions.SaveToStream(copy);
        copy.SetPosition(0);
        FExtensions.LoadFromStream(copy, this);
        // Transparency carries over only when the source was transparent and the reloaded
        // extensions gave this frame a graphic control with its flag set.
        FTransparent = other->FTransparent && FGraphicControl && FGraphicControl->TransparentFlag();
        // The copied placement may not fit this frame's picture, so its screen is grown to hold
        // it.
        FitScreen(*this, Image(), FrameLeft() + FrameWidth(), FrameTop() + FrameHeight());
        return;
    }
    if (auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
        AssignBitmap(*bitmap);
        return;
    }
    if (auto* graphic = dynamic_cast<const TGraphic*>(&source)) {
        ClearFrame();
        if (graphic->Empty())
            return;
        auto& g = const_cast<TGraphic&>(*graphic);
        // Any other graphic is first drawn into a 24-bit bitmap and imported as a bitmap.
        TBitmap drawn(graphic->Width(), graphic->Height(), pf24bit);
        drawn.Canvas().Draw(0, 0, g);
        AssignBitmap(drawn);
        if (graphic->Transparent()) {
            // Drawn once more over black: what differs is what the graphic
            // leaves uncovered, and becomes transparent.
            TBitmap dark(graphic->Width(), graphic->Height(), pf24bit);
            dark.Canvas().Brush.Color = clBlack;
            dark.Canvas().FillRect(Rect(0, 0, dark.Width(), dark.Height()));
            dark.Canvas().Draw(0, 0, g);
            TBitmap mask(graphic->Width(), graphic->Height(), pf24bit);
            for (int y = 0; y < mask.Height(); ++y) {
                const std::uint8_t* a = drawn.ScanLine(y);
                const std::uint8_t* b = dark.ScanLine(y);
                std::uint8_t* m = mask.ScanLine(y);
                // The comparison is per byte, so a pixel is marked when any of its three channels
                // differ. ApplyTransparencyMask treats every non-black mask pixel as transparent.
                for (std::size_t i = 0; i < static_cast<std::size_t>(mask.Width()) * 3; ++i)
                    m[i] = a[i] == b[i] ? 0 : 255;
            }
            ApplyTransparencyMask(mask);
        }
        return;
    }
    // Sources that are not frames or graphics go to the base class.
    TGIFItem::Assign(source);
}

void TGIFSubImage::AssignTo(TPersistent& dest) const
{
    auto* bitmap = dynamic_cast<TBitmap*>(&dest);
    // Only bitmaps are filled here; other destinations are left to the base class.
    if (!bitmap) {
        TGIFItem::AssignTo(dest);
        return;
    }
    const int width = FrameWidth();
    const int height = FrameHeight();
    TBitmap out(width, height, pf24bit);
    // An empty frame still gives a bitmap of the frame's size, with no pixels written.
    if (!IsEmpty()) {
        const TGIFColorMap& table = ActiveColorMap();
        const std::uint8_t* triplets = table.Triplets();
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* src = FPixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            std::uint8_t* row = out.ScanLine(y);
            for (int x = 0; x < width; ++x) {
                const int index = src[x];
                std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
                // Table triplets are R, G, B, while the scanline is B, G, R, so they are reversed.
                // An index beyond the table, such as 5 in a 4-entry table, becomes black.
                if (index < table.EntryCount()) {
                    p[0] = triplets[index * 3 + 2];
                    p[1] = triplets[index * 3 + 1];
                    p[2] = triplets[index * 3];
                } else {
                    p[0] = p[1] = p[2] = 0;
                }
            }
        }
    }
    *bitmap = std::move(out);
}

// The bitmap must be at least the frame's size, and FPixels must already be allocated.
void TGIFSubImage::ImportPaletteBitmap(TBitmap& bitmap)
{
    const int width = FrameWidth();
    const int height = FrameHeight();
    const int bits = bitmap.BitsPerPixel();
    TGifPicture* image = Image();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = bitmap.ScanLine(y);
        std::uint8_t* dst = FPixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        if (bits == 8) {
            std::memcpy(dst, src, static_cast<std::size_t>(width));
        } else if (bits == 4) {
            // At 4 bits the high nibble comes first. For example, x = 3 reads the low nibble of
            // byte 1.
            for (int x = 0; x < width; ++x)
                dst[x] = static_cast<std::uint8_t>((x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4));
        } else {
            // At 1 bit the most significant bit comes first. For example, x = 10 reads bit 5 (7 -
            // 2) of byte 1.
            for (int x = 0; x < width; ++x)
                dst[x] = static_cast<std::uint8_t>((src[x >> 3] >> (7 - (x & 7))) & 1);
        }
        // Progress is reported on every 32nd row.
        if (image && (y & 31) == 0)
            image->ReportProgress(psRunning, MulDivPercent(y, height), false, "Converting...");
    }
}

void TGIFSubImage::AssignBitmap(const TBitmap& source)
{
    ClearFrame();
    if (source.Empty())
        return;
    TGifPicture* image = Image();
    // The frame is placed at the origin with the source's size, which also grows the screen to
    // fit.
    PlaceFrame(0, 0, source.Width(), source.Height());

    TBitmap working;
    working.Assign(source);
    const int bits = working.BitsPerPixel();
    // Formats other than 1, 4 and 8 bits are reduced to a palette. The picture's settings are
    // used, or the defaults when there is no picture.
    if (bits != 1 && bits != 4 && bits != 8) {
        const std::uint8_t method = image ? image->ReductionMethod : GIFDefaultReductionMethod;
        const std::uint8_t dither = image ? image->DitherMethod : GIFDefaultDitherMethod;
        const int paletteBits = image ? image->PaletteBits() : GIFDefaultPaletteBits;
        std::unique_ptr<TBitmap> reduced = ReduceToPalette(working, method, dither, paletteBits);
        if (!reduced || reduced->Empty())
            RaiseGIFError("Unsupported PixelFormat");
        working = std::move(*reduced);
    }
    AllocPixels();
    if (image)
        image->ReportProgress(psStarting, 0, false, "Converting...");
    bool done = false;
    try {
        const int width = FrameWidth();
        const int height = FrameHeight();
        // Palette bitmaps bring their own table and indices. Deeper bitmaps are matched colour by
        // colour.
        if (working.BitsPerPixel() <= 8) {
            FColorMap.LoadPalette(working.GetPalette());
            ImportPaletteBitmap(working);
        } else {
            working.SetPixelFormat(pf24bit);
            // Colours met lately with their indices, searched from the last hit.
            struct CacheEntry {
                TColor Color = -1;
                int Index = 0;
            };
            // An 8-slot ring of recent colours. Slots fill in order from 0, so a negative Color
            // marks where the used slots end.
            std::array<CacheEntry, 8> cache{};
            int last = 0;
            int used = 0;
            for (int y = 0; y < height; ++y) {
                const std::uint8_t* src = working.ScanLine(y);
                std::uint8_t* dst = FPixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t* p = src + static_cast<std::size_t>(x) * 3;
                    // Scanline bytes are B, G, R, so they are reversed into RGB.
                    const TColor color = RGB(p[2], p[1], p[0]);
                    int found = -1;
                    // The search runs backwards from the last hit. For example, last = 2 checks
                    // slots 2, 1, 0, 7, 6 and so on.
                    for (int k = 0, i = last; k < 8; ++k, i = (i + 7) & 7) {
                        if (cache[static_cast<std::size_t>(i)].Color < 0)
                            break;
                        if (cache[static_cast<std::size_t>(i)].Color == color) {
                            found = cache[static_cast<std::size_t>(i)].Index;
                            last = i;
                            break;
                        }
                    }
                    if (found < 0) {
                        found = FColorMap.FindColor(color);
                        if (found < 0)
                            found = FColorMap.AppendColor(color);
                        last = used;
                        cache[static_cast<std::size_t>(used)] = CacheEntry{color, found};
                        // New entries overwrite the ring in turn, the oldest first once all 8 are
                        // used.
                        used = (used + 1) & 7;
                    }
                    dst[x] = static_cast<std::uint8_t>(found);
                }
                if (image && (y & 31) == 0)
                    image->ReportProgress(psRunning, MulDivPercent(y, height), false, "Converting...");
            }
        }
        if (source.Transparent())
            if (std::unique_ptr<TBitmap> mask = source.MaskHandle())
                ApplyTransparencyMask(*mask);
        done = true;
    } catch (...) {
        if (image)
            image->ReportProgress(psEnding, 0, image->PaletteModified, "Converting...");
        throw;
    }
    if (image && done)
        image->ReportProgress(psEnding, 100, image->PaletteModified, "Converting...");
}

void TGIFSubImage::ApplyTransparencyMask(const TBitmap& mask)
{
    // The table is sorted by usage before the transparent colour is added. A table with no
    // colours, or one with all 256 in use, leaves the frame opaque.
    FColorMap.SortByUsage();
    const int count = FColorMap.EntryCount();
    if (count == 0 || count == 256)
        return;
    const int index = FColorMap.AppendColor(clBlack);
    // Only the area the frame and the mask share is marked.
    const int width = std::min(FrameWidth(), mask.Width());
    const int height = std::min(FrameHeight(), mask.Height());
    bool any = false;
    for (int y = 0; y < height; ++y) {
        // The row stride is the frame's full width, not the clipped width.
        std::uint8_t* row = FPixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(FrameWidth());
        for (int x = 0; x < width; ++x) {
            if (ColorToRGB(mask.GetPixelColor(x, y)) != clBlack) {
                row[x] = static_cast<std::uint8_t>(index);
                any = true;
            }
        }
    }
    // If no pixel was marked, the added colour is removed again and no extension is made.
    if (!any) {
        FColorMap.RemoveColor(index);
        return;
    }
    auto control = std::make_unique<TGIFGraphicControlExtension>(this);
    TGIFGraphicControlExtension* raw = control.get();
    FExtensions.Append(std::move(control));
    raw->SetTransparentIndex(index);
    raw->SetTransparentFlag(true);
    // An existing graphic control is kept as FGraphicControl; the new one is used only when there
    // was none.
    FGraphicControl = FGraphicControl ? FGraphicControl : raw;
}
