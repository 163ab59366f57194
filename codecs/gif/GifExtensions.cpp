// The extension blocks that precede a frame, their registries, the list that
// reads them, and the trailer.

#include "GifCodec.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads up to count bytes; answers how many came.
std::size_t ReadAvailable(TStream& stream, void* buffer, std::size_t count)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    // Read may hand over fewer bytes than asked, so it is called again until count bytes have come
    // or a call yields none, which marks the end of data.
    while (done < count) {
        const std::size_t n = stream.Read(p + done, count - done);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Steps over count bytes when the data holds them; false otherwise.
bool SkipAvailable(TStream& stream, std::size_t count)
{
    if (count == 0)
        return true;
    // A negative Remaining counts as nothing left. When the data are short, the stream is moved to
    // its end so that later reads see the end of data rather than land inside a half-skipped
    // block; with 3 bytes left and count 5 it seeks to the end and answers false.
    if (static_cast<std::uint64_t>(std::max<std::int64_t>(stream.Remaining(), 0)) < count) {
        stream.Seek(0, soEnd);
        return false;
    }
    stream.Seek(static_cast<std::int64_t>(count), soCurrent);
    return true;
}

// Steps over data sub-blocks through their terminator or the end of data.
void SkipSubBlocks(TStream& stream)
{
    std::uint8_t length = 0;
    // Each sub-block is a length byte followed by that many bytes, and a zero length ends the
    // chain; the loop also stops when the data end, even inside a block.
    while (ReadByteIfAny(stream, length) && length != 0)
        if (!SkipAvailable(stream, length))
            return;
}

// The factory kept in each class info, so a registry entry can create the right subclass with the
// frame as its owner.
template <class T>
std::unique_ptr<TGIFExtension> Make(TGIFFrameOwner* frame)
{
    return std::make_unique<T>(frame);
}

} // namespace

// ---------------------------------------------------------------------------
// Trailer

void TGIFTrailer::SaveToStream(TStream& stream) const
{
    WriteByte(stream, 0x3B);
}

void TGIFTrailer::LoadFromStream(TStream& stream)
{
    std::uint8_t b = 0;
    // A missing byte passes without a warning; only a byte other than 0x3B is reported.
    if (ReadByteIfAny(stream, b) && b != 0x3B)
        ReportWarning(1, "Invalid Image trailer");
}

// ---------------------------------------------------------------------------
// Extension base

TGIFExtension::TGIFExtension(TGIFFrameOwner* frame)
    : TGIFItem(frame ? frame->FrameImage() : nullptr), Frame(frame)
{
}

// Removes the extension from its frame's list, so that list no longer points at it.
TGIFExtension::~TGIFExtension()
{
    if (Frame)
        Frame->Extensions().Detach(this);
}

// Answering self reads nothing and ends the refinement loop in FindExtensionClass.
TGIFExtensionClass TGIFExtension::ResolveClass(TGIFExtensionClass self, TStream&)
{
    return self;
}

// The two bytes are the 0x21 introducer and the label; a label other than this class's own means
// the class chosen does not match the data.
void TGIFExtension::ReadIntroducer(TStream& stream)
{
    std::uint8_t head[2];
    ReadExact(stream, head, sizeof head);
    if (head[0] != 0x21)
        RaiseGIFError("Invalid extension introducer");
    if (head[1] != BlockLabel())
        RaiseGIFError("Internal error: Extension Instance does not match Extension Label");
}

void TGIFExtension::WriteIntroducer(TStream& stream) const
{
    const std::uint8_t head[2] = {0x21, BlockLabel()};
    stream.WriteBuffer(head, sizeof head);
}

// ---------------------------------------------------------------------------
// Graphic control

TGIFExtensionClass TGIFGraphicControlExtension::Class()
{
    static const TGIFExtensionClassInfo info{"TGIFGraphicControlExtension", &Make<TGIFGraphicControlExtension>,
                                             &TGIFExtension::ResolveClass};
    return &info;
}

// Only the first graphic control made for a frame becomes the frame's; later ones do not replace
// it.
TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFFrameOwner* frame) : TGIFExtension(frame)
{
    if (Frame && !Frame->GraphicControl())
        Frame->SetGraphicControl(this);
}

// The frame's transparency is cleared only when this block had set it, and the frame is unhooked
// only when this block is still its graphic control.
TGIFGraphicControlExtension::~TGIFGraphicControlExtension()
{
    if (!Frame)
        return;
    if (TransparentFlag())
        Frame->SetFrameTransparent(false);
    if (Frame->GraphicControl() == this)
        Frame->SetGraphicControl(nullptr);
}

std::uint16_t TGIFGraphicControlExtension::DelayTime() const
{
    // Block holds size, packed flags, two delay bytes, transparent index and terminator. The delay
    // is little-endian: bytes 0x2C, 0x01 give 0x012C, 300.
    return static_cast<std::uint16_t>(Block[2] | (Block[3] << 8));
}

void TGIFGraphicControlExtension::SetDelayTime(std::uint16_t value)
{
    Block[2] = static_cast<std::uint8_t>(value);
    Block[3] = static_cast<std::uint8_t>(value >> 8);
}

void TGIFGraphicControlExtension::SetDisposalMethod(int value)
{
    // The disposal method sits in bits 2 to 4. Mask 0x1C clears them, then value & 7 is shifted
    // in: flags 0x1D with value 2 become 0x01 | 0x08 = 0x09.
    Block[1] = static_cast<std::uint8_t>((Block[1] & ~0x1C) | ((value & 7) << 2));
}

void TGIFGraphicControlExtension::SetTransparentFlag(bool value)
{
    Block[1] = static_cast<std::uint8_t>(value ? (Block[1] | 1) : (Block[1] & ~1));
    if (Frame)
        Frame->SetFrameTransparent(value);
}

// An index outside 0 to 255, or at or past the entry count of a non-empty colour map, is warned of
// and replaced by 0; with a 16-entry map, 20 becomes 0. An empty map lets any 0 to 255 through.
void TGIFGraphicControlExtension::SetTransparentIndex(int value)
{
    bool invalid = value < 0 || value > 255;
    if (!invalid && Frame) {
        const TGIFColorMap& table = Frame->EffectiveColorMap();
        invalid = table.EntryCount() > 0 && value >= table.EntryCount();
    }
    if (invalid) {
        ReportWarning(1, "Invalid color index");
        value = 0;
    }
    Block[4] = static_cast<std::uint8_t>(value);
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream) const
{
    WriteIntroducer(stream);
    // Always written with block size 4 and a zero terminator, whatever size was read, so a longer
    // block read in goes back out in the four-field form.
    const std::uint8_t block[6] = {4, Block[1], Block[2], Block[3], Block[4], 0};
    stream.WriteBuffer(block, sizeof block);
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& stream)
{
    ReadIntroducer(stream);
    auto premature = [this] { ReportWarning(1, "Premature end of data"); };
    std::uint8_t size = 0;
    if (!ReadByteIfAny(stream, size))
        return premature();
    Block[0] = size;
    // The four fields; a longer block has bytes nobody here knows.
    const std::size_t fields = std::min<std::size_t>(size, 4);
    if (ReadAvailable(stream, Block.data() + 1, fields) < fields)
        return premature();
    if (size > 4 && !SkipAvailable(stream, size - 4u))
        return premature();
    // Sub-blocks up to the terminator.
    for (;;) {
        std::uint8_t length = 0;
        if (!ReadByteIfAny(stream, length))
            return premature();
        if (length == 0)
            break;
        if (!SkipAvailable(stream, length))
            return premature();
    }
    // The terminator is set to 0, whatever ends the chain in the data.
    Block[5] = 0;
    // Loading can only set the frame's transparency, never clear it.
    if (TransparentFlag() && Frame)
        Frame->SetFrameTransparent(true);
}

// ---------------------------------------------------------------------------
// Plain text and comment

TGIFExtensionClass TGIFTextExtension::Class()
{
    static const TGIFExtensionClassInfo info{"TGIFTextExtension", &Make<TGIFTextExtension>,
                                             &TGIFExtension::ResolveClass};
    return &info;
}

TGIFTextExtension::TGIFTextExtension(TGIFFrameOwner* frame) : TGIFExtension(frame)
{
    TextHeader.fill(0);
    // The first byte of the header is the block size written out with it.
    TextHeader[0] = 12;
}

void TGIFTextExtension::SaveToStream(TStream& stream) const
{
    WriteIntroducer(stream);
    stream.WriteBuffer(TextHeader.data(), TextHeader.size());
    WriteStringBlocks(stream, TextLines);
}

void TGIFTextExtension::LoadFromStream(TStream& stream)
{
    ReadIntroducer(stream);
    ReadExact(stream, TextHeader.data(), TextHeader.size());
    ReadStringBlocks(stream, TextLines);
}

TGIFExtensionClass TGIFCommentExtension::Class()
{
    static const TGIFExtensionClassInfo info{"TGIFCommentExtension", &Make<TGIFCommentExtension>,
                                             &TGIFExtension::ResolveClass};
    return &info;
}

void TGIFCommentExtension::SaveToStream(TStream& stream) const
{
    WriteIntroducer(stream);
    WriteStringBlocks(stream, TextLines);
}

void TGIFCommentExtension::LoadFromStream(TStream& stream)
{
    ReadIntroducer(stream);
    ReadStringBlocks(stream, TextLines);
}

// ---------------------------------------------------------------------------
// Application extensions

TGIFExtensionClass TGIFApplicationExtension::Class()
{
    static const TGIFExtensionClassInfo info{"TGIFApplicationExtension", &Make<TGIFApplicationExtension>,
                                             &TGIFApplicationExtension::ResolveClass};
    return &info;
}

// Called with the stream just past the label, at the block size. A size of 10 with all ten
// identifier bytes, or a size above 11, resolves to the unknown-application class; a size of 11
// goes to the application registry, with the same fallback. Anything shorter or cut off rewinds
// and answers self, keeping the generic class; a missing size byte or a cut-off 10-byte identifier
// answers null.
TGIFExtensionClass TGIFApplicationExtension::ResolveClass(TGIFExtensionClass self, TStream& stream)
{
    const std::int64_t start = stream.Position();
    std::uint8_t size = 0;
    if (!ReadByteIfAny(stream, size))
        return nullptr;
    if (size == 10) {
        std::uint8_t id[10];
        return ReadAvailable(stream, id, sizeof id) == sizeof id ? TGIFUnknownAppExtension::Class() : nullptr;
    }
    if (size >= 11) {
        std::uint8_t id[11];
        if (ReadAvailable(stream, id, sizeof id) == sizeof id) {
            // Only a block of the standard size names a known application.
            if (size > 11)
                return TGIFUnknownAppExtension::Class();
            TGIFExtensionClass cls = AppExtensionRegistry().Lookup(id);
            return cls ? cls : TGIFUnknownAppExtension::Class();
        }
    }
    // Only this path rewinds here; after the others FindExtensionClass restores the position
    // itself.
    stream.SetPosition(start);
    return self;
}

void TGIFApplicationExtension::SetIdentifier(const char* text11)
{
    // Text shorter than 11 is padded with zeros and longer text is cut; "NETSCAPE2.0" fills all 11
    // bytes with no terminator.
    Identifier.fill(0);
    std::memcpy(Identifier.data(), text11, std::min<std::size_t>(std::strlen(text11), Identifier.size()));
}

std::string TGIFApplicationExtension::IdentifierText() const
{
    // All 11 bytes are kept, so a shorter identifier gives a string ending in NUL bytes.
    return std::string(reinterpret_cast<const char*>(Identifier.data()), Identifier.size());
}

void TGIFApplicationExtension::SaveToStream(TStream& stream) const
{
    WriteIntroducer(stream);
    WriteByte(stream, 11);
    stream.WriteBuffer(Identifier.data(), Identifier.size());
    WritePayload(stream);
}

void TGIFApplicationExtension::LoadFromStream(TStream& stream)
{
    ReadIntroducer(stream);
    std::uint8_t size = 0;
    ReadExact(stream, &size, 1);
    // A 10-byte identifier gets a zero eleventh byte; bytes past the eleventh are skipped, and the
    // save above always writes 11.
    if (size < 10)
        RaiseGIFError("Unsupported Application Extension block size");
    if (size == 10) {
        ReadExact(stream, Identifier.data(), 10);
        Identifier[10] = 0;
    } else {
        ReadExact(stream, Identifier.data(), 11);
        SkipExact(stream, size - 11u);
    }
    ReadPayload(stream);
}

void TGIFApplicationExtension::WritePayload(TStream& stream) const
{
    WriteByte(stream, 0);
}

// The payload is stepped over sub-block by sub-block up to the terminator or the end of data;
// nothing is kept.
void TGIFApplicationExtension::ReadPayload(TStream& stream)
{
    std::uint8_t length = 0;
    while (ReadByteIfAny(stream, length) && length != 0)
        SkipExact(stream, length);
}

TGIFExtensionClass TGIFUnknownAppExtension::Class()
{
    static const TGIFExtensionClassInfo info{"TGIFUnknownAppExtension", &Make<TGIFUnknownAppExtension>,
                                             &TGIFExtension::ResolveClass};
    return &info;
}

// The raw sub-blocks kept by ReadPayload are written back unchanged before the terminator, so an
// unknown application's data survive a load and save.
void TGIFUnknownAppExtension::WritePayload(TStream& stream) const
{
    for (const TGIFBlock& block : RawBlocks) {
        WriteByte(stream, block.BlockSize);
        stream.WriteBuffer(block.Bytes.data(), block.BlockSize);
    }
    WriteByte(stream, 0);
}

void TGIFUnknownAppExtension::ReadPayload(TStream& stream)
{
    // Cleared first, so loading twice does not append to the blocks of an earlier load.
    RawBlocks.clear();
    std::uint8_t length = 0;
    while (ReadByteIfAny(stream, length) && length != 0) {
        TGIFBlock block;
        block.BlockSize = length;
        block.Bytes.assign(length, 0);
        ReadExact(stream, block.Bytes.data(), length);
        RawBlocks.push_back(std::move(block));
    }
}

TGIFExtensionClass TGIFAppExtNSLoop::Class()
{
    static const TGIFExtensionClassInfo info{"TGIFAppExtNSLoop", &Make<TGIFAppExtNSLoop>,
                                             &TGIFExtension::ResolveClass};
    return &info;
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFFrameOwner* frame) : TGIFApplicationExtension(frame)
{
    SetIdentifier("NETSCAPE2.0");
}

void TGIFAppExtNSLoop::WritePayload(TStream& stream) const
{
    // Sub-block of length 3, kind 1, then the loop count little-endian: LoopCount 0 gives 03 01 00
    // 00.
    const std::uint8_t loop[4] = {0x03, 0x01, static_cast<std::uint8_t>(LoopCount),
                                  static_cast<std::uint8_t>(LoopCount >> 8)};
    stream.WriteBuffer(loop, sizeof loop);
    // The buffering sub-block, length 5 and kind 2 with a 32-bit little-endian size, is written
    // only when the size is non-zero.
    if (BufferingSize != 0) {
        const std::uint8_t buffering[6] = {
            0x05, 0x02, static_cast<std::uint8_t>(BufferingSize), static_cast<std::uint8_t>(BufferingSize >> 8),
            static_cast<std::uint8_t>(BufferingSize >> 16), static_cast<std::uint8_t>(BufferingSize >> 24),
        };
        stream.WriteBuffer(buffering, sizeof buffering);
    }
    WriteByte(stream, 0);
}

void TGIFAppExtNSLoop::ReadPayload(TStream& stream)
{
    std::uint8_t length = 0;
    while (ReadByteIfAny(stream, length) && length != 0) {
        std::uint8_t first = 0;
        ReadExact(stream, &first, 1);
        // The kind is the low three bits of the first byte. The length counts that byte too, so
        // kind 1 needs at least 3 and kind 2 at least 5; a length of 4 with kind 1 reads the count
        // and skips 1 byte.
        const int kind = first & 7;
        if (kind == 1 && length >= 3) {
            std::uint8_t v[2];
            ReadExact(stream, v, sizeof v);
            LoopCount = static_cast<std::uint16_t>(v[0] | (v[1] << 8));
            SkipExact(stream, length - 3u);
        } else if (kind == 2 && length >= 5) {
            std::uint8_t v[4];
            ReadExact(stream, v, sizeof v);
            BufferingSize = static_cast<std::uint32_t>(v[0]) | (static_cast<std::uint32_t>(v[1]) << 8) |
                            (static_cast<std::uint32_t>(v[2]) << 16) | (static_cast<std::uint32_t>(v[3]) << 24);
            SkipExact(stream, length - 5u);
        } else {
            // A sub-block too short for its kind spoils nothing else.
            if (kind == 1 || kind == 2)
                ReportWarning(1, "Invalid GIF data");
            // Length is at least 1 here, as the loop stops on 0, so length − 1 cannot wrap.
            SkipExact(stream, length - 1u);
        }
    }
}

// ---------------------------------------------------------------------------
// Registries

void TExtensionList::Register(TGIFExtensionClass cls, std::uint8_t label)
{
    FEntries.push_back(Entry{cls, label});
}

TGIFExtensionClass TExtensionList::Lookup(std::uint8_t label) const
{
    // Searched from the newest registration, so a later class for the same label wins over an
    // earlier one.
    for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it)
        if (it->Label == label)
            return it->Class;
    return nullptr;
}

void TAppExtensionList::Register(TGIFExtensionClass cls, const std::uint8_t* identifier11)
{
    Entry entry{cls, {}};
    // Exactly 11 bytes are copied, so the identifier passed must hold at least 11.
    std::memcpy(entry.Identifier.data(), identifier11, entry.Identifier.size());
    FEntries.push_back(entry);
}

void TAppExtensionList::Register(TGIFExtensionClass cls, const char* identifier11)
{
    std::array<std::uint8_t, 11> id{};
    // Shorter text is padded with zeros to the 11 bytes that lookups compare.
    std::memcpy(id.data(), identifier11, std::min<std::size_t>(std::strlen(identifier11), id.size()));
    Register(cls, id.data());
}

TGIFExtensionClass TAppExtensionList::Lookup(const std::uint8_t* identifier11) const
{
    for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it)
        if (std::memcmp(it->Identifier.data(), identifier11, it->Identifier.size()) == 0)
            return it->Class;
    return nullptr;
}

TExtensionList& ExtensionRegistry()
{
    static TExtensionList registry = [] {
        TExtensionList list;
        list.Register(TGIFTextExtension::Class(), 0x01);
        list.Register(TGIFGraphicControlExtension::Class(), 0xF9);
        list.Register(TGIFCommentExtension::Class(), 0xFE);
        list.Register(TGIFApplicationExtension::Class(), 0xFF);
        return list;
    }();
    return registry;
}

TAppExtensionList& AppExtensionRegistry()
{
    static TAppExtensionList registry = [] {
        TAppExtensionList list;
        list.Register(TGIFAppExtNSLoop::Class(), "NETSCAPE2.0");
        // Both identifiers load as the same looping extension.
        list.Register(TGIFAppExtNSLoop::Class(), "ANIMEXTS1.0");
        return list;
    }();
    return registry;
}

// Called with the stream just past the 0x21 introducer. The label picks a class, which each
// class's ResolveClass may then narrow by reading ahead, until one answers itself. The position is
// always restored to the label, so the chosen class loads from there.
TGIFExtensionClass FindExtensionClass(TStream& stream)
{
    const std::int64_t start = stream.Position();
    std::uint8_t label = 0;
    if (!ReadByteIfAny(stream, label)) {
        stream.SetPosition(start);
        return nullptr;
    }
    TGIFExtensionClass cls = ExtensionRegistry().Lookup(label);
    // A null answer from ResolveClass ends the loop with null, which the list handles like an
    // unknown label.
    while (cls) {
        TGIFExtensionClass next = cls->ResolveClass(cls, stream);
        if (next == cls)
            break;
        cls = next;
    }
    stream.SetPosition(start);
    return cls;
}

// ---------------------------------------------------------------------------
// Extension list

void TGIFExtensionList::LoadFromStream(TStream& stream, TPersistent* parent)
{
    // A parent that is not a frame owner gives a null frame, and extensions are then created
    // without one.
    auto* frame = dynamic_cast<TGIFFrameOwner*>(parent);
    std::uint8_t b = 0;
    if (!ReadByteIfAny(stream, b))
        return;
    // The loop ends at an image separator 0x2C or the trailer 0x3B, both left for the frame list
    // to read.
    while (b != 0x2C && b != 0x3B) {
        if (b != 0x21) {
            ReportWarning(1, "Invalid extension introducer");
            break;
        }
        TGIFExtensionClass cls = FindExtensionClass(stream);
        if (!cls) {
            // The data end on the introducer: the frame list tells of it.
            std::uint8_t label = 0;
            if (!ReadByteIfAny(stream, label))
                return;
            // An extension nobody here reads: stepped over by its sub-blocks.
            ReportWarning(1, "Unknown extension type");
            SkipSubBlocks(stream);
            if (!ReadByteIfAny(stream, b))
                return;
            continue;
        }
        // Steps back over the introducer, as ReadIntroducer expects to read it with the label.
        stream.Seek(-1, soCurrent);
        std::unique_ptr<TGIFExtension> extension = cls->Create(frame);
        extension->LoadFromStream(stream);
        Append(std::move(extension));
        if (!ReadByteIfAny(stream, b))
            return;
    }
    // Steps back over the byte that stopped the loop, so the reader after this one sees it too.
    stream.Seek(-1, soCurrent);
}

TGIFExtension* TGIFExtensionList::ExtensionAt(int index) const
{
    // Null when the item at index is not an extension.
    return dynamic_cast<TGIFExtension*>(ItemAt(index));
}
