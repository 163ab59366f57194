/*
 * Implements the decoders declared in the header: one LZW loop shared by GIF and TIFF through a
 * bit-order template flag, five run-length decoders built on a bounded cursor, and the Targa
 * run-length reader and encoder. The LZW table stores no strings: each entry is an offset and
 * length into output already written, so codes are expanded by copying from dest itself. The
 * run-length decoders share RunLengthCursor, which clips every copy or run at both ends; only CUT
 * moves source, and RLA records how far it read. TTargaRLEReader keeps an unfinished packet in its
 * fields between calls, so one reader must serve all rows of an image in order.
 */
#include "ReaderCompression.h"

#include "Exceptions.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes n copies of one pixel of bpp bytes.
void FillPixels(std::uint8_t* dest, const std::uint8_t* pixel, std::size_t bpp, std::size_t n)
{
    if (n == 0)
        return;
    // One-byte pixels reduce to a plain memset.
    if (bpp == 1) {
        std::memset(dest, pixel[0], n);
        return;
    }
    // The first pixel is written, then the filled prefix is copied onto the space behind it,
    // doubling each time; chunk never exceeds done, so source and destination never overlap.
    // Example bpp 3, n 5: total 15, copies of 3, 6 and 3 bytes.
    std::memcpy(dest, pixel, bpp);
    std::size_t done = bpp;
    const std::size_t total = n * bpp;
    while (done < total) {
        const std::size_t chunk = std::min(done, total - done);
        std::memcpy(dest + done, dest, chunk);
        done += chunk;
    }
}

} // namespace

// ---------------------------------------------------------------- LZW

template <bool Tiff>
std::size_t TLZWDecoder::DecodeCodes(const std::uint8_t* in, std::size_t packedSize, std::uint8_t* dest,
                                     std::size_t unpackedSize, std::uint32_t initialWidth, const char* message)
{
    constexpr std::uint32_t tableSize = TableSize;
    constexpr std::uint32_t noCode = NoCode;
    std::size_t* const offset = Offset;
    std::uint16_t* const length = Length;
    // The clear code is the first code past the literal bytes: width 9 gives clear 256, EOI 257,
    // first free entry 258; GIF minimum code size 2 gives width 3 and clear 4.
    ClearCode = static_cast<std::uint16_t>(1u << (initialWidth - 1));
    EOICode = static_cast<std::uint16_t>(ClearCode + 1);
    const std::uint32_t clear = ClearCode;
    const std::uint32_t eoi = EOICode;
    std::uint32_t width = initialWidth;
    std::uint32_t mask = (1u << width) - 1;
    std::uint32_t freeCode = clear + 2;
    std::uint32_t oldCode = noCode;
    std::size_t oldOffset = 0, oldLength = 0;
    std::uint8_t* out = dest;
    std::uint8_t* const end = dest + unpackedSize;
    std::uint64_t acc = 0;
    std::uint32_t bits = 0;
    std::size_t i = 0;
    for (;;) {
        // The accumulator is topped up to more than 56 bits while input lasts, enough for any
        // 12-bit code; TIFF fills from the top (most significant bit first), GIF from the bottom.
        while (bits <= 56 && i < packedSize) {
            if constexpr (Tiff)
                acc |= static_cast<std::uint64_t>(in[i++]) << (56 - bits);
            else
                acc |= static_cast<std::uint64_t>(in[i++]) << bits;
            bits += 8;
        }
        // Fewer bits than one code left means the input is spent; trailing padding bits are
        // dropped.
        if (bits < width)
            break;
        std::uint32_t code;
        if constexpr (Tiff) {
            code = static_cast<std::uint32_t>(acc >> (64 - width));
            acc <<= width;
        } else {
            code = static_cast<std::uint32_t>(acc) & mask;
            acc >>= width;
        }
        bits -= width;
        // The EOI code, or a code met once the output is full, ends the decode after its bits were
        // taken.
        if (code == eoi || out >= end)
            break;
        if (code == clear) {
            width = initialWidth;
            mask = (1u << width) - 1;
            freeCode = clear + 2;
            oldCode = noCode;
            continue;
        }
        // code equal to freeCode is the string not yet in the table (handled below); anything
        // higher cannot have been produced by an encoder.
        if (code > freeCode)
            throw Exception(message);
        // Where this code's string starts in the output; the next entry is built from it.
        const std::size_t here = static_cast<std::size_t>(out - dest);
        std::size_t stringLength = 1;
        if (code < clear) {
            *out++ = static_cast<std::uint8_t>(code);
        } else {
            // A first code after a clear is a single byte.
            if (oldCode == noCode)
                throw Exception(message);
            // The next free code is the previous string plus its own first
            // byte: the previous string and the byte behind it, which this
            // copy writes itself (hence the forward copy when they overlap).
            const bool pending = code == freeCode;
            const std::size_t start = pending ? oldOffset : offset[code];
            stringLength = pending ? oldLength + 1 : length[code];
            const std::size_t room = static_cast<std::size_t>(end - out);
            const std::uint8_t* src = dest + start;
            const std::size_t distance = here - start;
            // Fast path: with the source at least 16 bytes behind and 16 bytes of room, 16 bytes
            // are copied at once and out moves by stringLength only. Example stringLength 5: 16
            // bytes written, out advances 5, and the 11 extra bytes are overwritten by later
            // output.
            if (distance >= 16 && room >= 16 && stringLength <= 16) {
                std::memcpy(out, src, 16);
                out += stringLength;
            } else {
                // The string is cut at the end of dest; when source and destination overlap (the
                // pending case, where distance equals oldLength), the byte loop reads bytes it has
                // just written.
                const std::size_t n = std::min(stringLength, room);
                if (distance >= n)
                    std::memcpy(out, src, n);
                else
                    for (std::size_t k = 0; k < n; ++k)
                        out[k] = src[k];
                out += n;
            }
        }
        if (oldCode == noCode) {
            // The first code after a clear adds no entry. With 2-bit GIF
            // codes (minimum code size 1) the next free entry, 4, is already
            // past them: the codes after it take 3 bits.
            if (!Tiff && freeCode > mask) {
                ++width;
                mask = (1u << width) - 1;
            }
        } else if (freeCode < tableSize) {
            // The new entry is the previous string plus the first byte of this one; since output
            // is contiguous, that byte directly follows the previous string, so the entry is
            // simply oldOffset with one more byte.
            offset[freeCode] = oldOffset;
            length[freeCode] = static_cast<std::uint16_t>(oldLength + 1);
            if constexpr (Tiff) {
                ++freeCode;
                // Early change: after entry 510 is added freeCode becomes 511, equal to the 9-bit
                // mask, so the next code is read with 10 bits.
                if (freeCode == mask && width < 12) {
                    ++width;
                    mask = (1u << width) - 1;
                }
            } else {
                // A full table takes no more entries until the next clear
                // code: encoders may go on with it (deferred clear).
                if (freeCode == mask && width < 12) {
                    ++width;
                    mask = (1u << width) - 1;
                }
                ++freeCode;
            }
        }
        oldCode = code;
        oldOffset = here;
        oldLength = stringLength;
    }
    // The final state is kept in the members.
    CodeSize = width;
    CodeMask = mask;
    FreeCode = freeCode;
    OldCode = oldCode;
    return static_cast<std::size_t>(out - dest);
}

std::size_t TTIFFLZW::Decode(const std::uint8_t*& source, std::uint8_t* dest, std::size_t packedSize,
                             std::size_t unpackedSize)
{
    const char* const message = "TIF LZW: invalid opcode.";
    // Files written before TIFF 6 pack the codes lowest bit first and widen
    // them only once the next free entry is 512, 1024 or 2048, as GIF does.
    // Their strips begin with a clear code, which then shows as the bytes
    // 00 and then one with its lowest bit set; the usual packing begins with
    // 0x80.
    if (packedSize >= 2 && source[0] == 0 && (source[1] & 1) != 0)
        return DecodeCodes<false>(source, packedSize, dest, unpackedSize, 9, message);
    return DecodeCodes<true>(source, packedSize, dest, unpackedSize, 9, message);
}

std::size_t TGIFLZW::Decode(const std::uint8_t*& source, std::uint8_t* dest, std::size_t packedSize,
                            std::size_t unpackedSize)
{
    // Clamping keeps initialWidth between 2 and 12, so the shift that makes the clear code stays
    // defined and codes never exceed 12 bits.
    const std::uint32_t initial = std::clamp<std::uint32_t>(InitialCodeSize, 1, 11);
    return DecodeCodes<false>(source, packedSize, dest, unpackedSize, initial + 1, "GIF LZW: invalid opcode.");
}

// ---------------------------------------------------------------- run-length

namespace {

// The packed bytes and the output of one run-length decode, each with its
// position; every step is cut at both ends.
struct RunLengthCursor {
    const std::uint8_t* In;
    std::size_t PackedSize;
    std::uint8_t* Out;
    std::size_t UnpackedSize;
    std::size_t I = 0;
    std::size_t O = 0;

    bool InputLeft() const { return I < PackedSize; }
    bool OutputLeft() const { return O < UnpackedSize; }
    std::uint8_t Next() { return In[I++]; }
    // Copies the next count bytes (as far as both ends allow) and steps
    // over them.
    void Copy(std::size_t count)
    {
        const std::size_t avail = std::min(count, PackedSize - I);
        const std::size_t take = std::min(avail, UnpackedSize - O);
        std::memcpy(Out + O, In + I, take);
        O += take;
        I += avail;
    }
    // Writes count copies of the next byte; false when there is none.
    bool Run(std::size_t count)
    {
        if (!InputLeft())
            return false;
        // The value byte is consumed even when the output has no room left.
        const std::size_t take = std::min(count, UnpackedSize - O);
        std::memset(Out + O, Next(), take);
        O += take;
        return true;
    }
};

} // namespace

std::size_t TPackbitsRLE::Decode(const std::uint8_t*& source, std::uint8_t* dest, std::size_t packedSize,
                                 std::size_t unpackedSize)
{
    RunLengthCursor c{source, packedSize, dest, unpackedSize};
    while (c.InputLeft() && c.OutputLeft()) {
        // Signed header: 0 to 127 copies n + 1 bytes, -1 to -127 repeats the next byte 1 - n times
        // (-3 gives 4), and -128 is skipped.
        const int n = static_cast<std::int8_t>(c.Next());
        if (n >= 0)
            c.Copy(static_cast<std::size_t>(n) + 1);
        else if (n != -128 && !c.Run(static_cast<std::size_t>(1 - n)))
            break;
    }
    return c.O;
}

std::size_t TPCXRLE::Decode(const std::uint8_t*& source, std::uint8_t* dest, std::size_t packedSize,
                            std::size_t unpackedSize)
{
    RunLengthCursor c{source, packedSize, dest, unpackedSize};
    while (c.OutputLeft() && c.InputLeft()) {
        const std::uint8_t b = c.Next();
        // Bytes below 0xC0 are pixels; others carry a count in their low six bits for the byte
        // that follows, so C3 07 gives three 7s and a count of 0 writes nothing.
        if (b < 0xC0)
            dest[c.O++] = b;
        else if (!c.Run(b & 0x3Fu))
            break;
    }
    return c.O;
}

std::size_t TSGIRLE::Decode(const std::uint8_t*& source, std::uint8_t* dest, std::size_t packedSize,
                            std::size_t unpackedSize)
{
    RunLengthCursor c{source, packedSize, dest, unpackedSize};
    const bool wide = SampleSize == 2;
    const std::size_t step = wide ? 2 : 1;
    // A whole header (one byte, or two for 16-bit samples) must remain.
    while (c.OutputLeft() && packedSize - c.I >= step) {
        // Two-byte headers are big-endian.
        const unsigned header = wide ? static_cast<unsigned>((c.In[c.I] << 8) | c.In[c.I + 1]) : c.In[c.I];
        c.I += step;
        const std::size_t count = header & 0x7F;
        if (count == 0)
            break;
        if (!(header & 0x80)) {
            // One sample, its first (most significant) byte repeated.
            if (packedSize - c.I < step || !c.Run(count))
                break;
            // Run already consumed the sample's high byte; this steps over its low byte.
            c.I += step - 1;
        } else if (!wide) {
            c.Copy(count);
        } else {
            // A 16-bit literal keeps each sample's high byte, limited by whole samples left and
            // output room; the index then passes all count samples as far as the input reaches.
            const std::size_t take = std::min({count, (packedSize - c.I) / 2, unpackedSize - c.O});
            for (std::size_t k = 0; k < take; ++k)
                dest[c.O + k] = c.In[c.I + 2 * k];
            c.O += take;
            c.I += std::min(count * 2, packedSize - c.I);
        }
    }
    return c.O;
}

std::size_t TCUTRLE::Decode(const std::uint8_t*& source, std::uint8_t* dest, std::size_t packedSize,
                            std::size_t unpackedSize)
{
    RunLengthCursor c{source, packedSize, dest, unpackedSize};
    // Decoding starts past the two-byte count, which is not checked against packedSize.
    c.I = std::min<std::size_t>(2, packedSize); // the row's byte count
    // The whole row is consumed, also past a full output, so that source
    // reaches the next row.
    FRowEnded = false;
    while (c.InputLeft()) {
        const std::uint8_t h = c.Next();
        if (h == 0) {
            FRowEnded = true;
            break;
        }
        // Bit 7 clear copies the low seven bits' count of bytes; set repeats the next byte that
        // many times.
        if (!(h & 0x80))
            c.Copy(h & 0x7Fu);
        else if (!c.Run(h & 0x7Fu))
            break;
    }
    // Source ends just past the zero that ended the row, or at the end of the packed bytes.
    source += c.I;
    return c.O;
}

std::size_t TRLADecoder::Decode(const std::uint8_t*& source, std::uint8_t* dest, std::size_t packedSize,
                                std::size_t unpackedSize)
{
    RunLengthCursor c{source, packedSize, dest, unpackedSize};
    while (c.InputLeft() && c.OutputLeft()) {
        // The sign is the reverse of PackBits: negative copies -n bytes (up to 128), non-negative
        // repeats the next byte n + 1 times.
        const int n = static_cast<std::int8_t>(c.Next());
        if (n < 0)
            c.Copy(static_cast<std::size_t>(-n));
        else if (!c.Run(static_cast<std::size_t>(n) + 1))
            break;
    }
    FConsumed = c.I;
    return c.O;
}

// ---------------------------------------------------------------- Targa

std::size_t TargaBytesPerPixel(std::uint8_t colorDepth)
{
    // 15- and 16-bit pixels both take two bytes.
    switch (colorDepth) {
    case 8:
        return 1;
    case 15:
    case 16:
        return 2;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}

TTargaRLEReader::TTargaRLEReader(std::uint8_t colorDepth) : FBpp(TargaBytesPerPixel(colorDepth)) {}

std::size_t TTargaRLEReader::Decode(const std::uint8_t* source, std::size_t sourceSize, std::uint8_t* dest,
                                    std::size_t count)
{
    FWritten = 0;
    if (FBpp == 0)
        return 0;
    // Output is trimmed to whole pixels: count 10 with 3-byte pixels writes 9.
    count -= count % FBpp;
    std::size_t i = 0, o = 0;
    while (o < count) {
        if (FPending == 0) {
            if (i >= sourceSize)
                break;
            const std::uint8_t h = source[i++];
            // The low seven bits hold the pixel count less one, so a packet covers 1 to 128
            // pixels; a run pixel is kept in FPixel, so it outlives this call's source.
            FPending = (h & 0x7Fu) + 1;
            FRun = h >= 0x80;
            if (FRun) {
                // A run packet missing its pixel is dropped and the whole source reported as
                // consumed.
                if (sourceSize - i < FBpp) {
                    FPending = 0;
                    i = sourceSize;
                    break;
                }
                std::memcpy(FPixel, source + i, FBpp);
                i += FBpp;
            }
        }
        // A packet that runs past the row keeps its remainder in FPending for the next call.
        // Example run of 100 pixels, 3 bytes each, count 90: 30 pixels written, 70 pending.
        std::size_t n = std::min(FPending, (count - o) / FBpp);
        if (FRun) {
            FillPixels(dest + o, FPixel, FBpp, n);
        } else {
            // Raw pixels are limited to the whole pixels still in source; none left stops the
            // decode.
            n = std::min(n, (sourceSize - i) / FBpp);
            if (n == 0)
                break;
            std::memcpy(dest + o, source + i, n * FBpp);
            i += n * FBpp;
        }
        o += n * FBpp;
        FPending -= n;
    }
    FWritten = o;
    return i;
}

std::size_t DecodeTargaRLE(const std::uint8_t* source, std::size_t sourceSize, std::uint8_t* dest,
                           std::size_t count, std::uint8_t colorDepth)
{
    TTargaRLEReader reader(colorDepth);
    return reader.Decode(source, sourceSize, dest, count);
}

std::uint32_t PixelValue(const std::uint8_t* pixel, std::size_t bpp)
{
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < bpp; ++k)
        v = (v << 8) | pixel[k];
    return v;
}

namespace {

// Packets hold at most 128 pixels, so no count looks further.
constexpr std::size_t MaxPacket = 128;

bool SamePixel(const std::uint8_t* a, const std::uint8_t* b, std::size_t bpp)
{
    return std::memcmp(a, b, bpp) == 0;
}

} // namespace

std::size_t CountDiffPixels(const std::uint8_t* source, std::size_t bpp, std::size_t count)
{
    if (count <= 1)
        return count;
    // Each pixel is compared with its successor; the first pixel equal to its successor starts a
    // run, so the count before it is returned. Example A B C C D gives 2; 200 different pixels
    // give 128; 129 different give 129, which the encoder clamps.
    const std::size_t limit = std::min(count - 1, MaxPacket);
    for (std::size_t i = 0; i < limit; ++i)
        if (SamePixel(source + i * bpp, source + (i + 1) * bpp, bpp))
            return i;
    return limit == count - 1 ? count : limit;
}

std::size_t CountSamePixels(const std::uint8_t* source, std::size_t bpp, std::size_t count)
{
    if (count == 0)
        return 0;
    // A run is capped at 128 pixels, the most one packet header can express.
    const std::size_t limit = std::min(count, MaxPacket);
    std::size_t n = 1;
    while (n < limit && SamePixel(source, source + n * bpp, bpp))
        ++n;
    return n;
}

std::size_t EncodeTargaRLE(const std::uint8_t* source, std::uint8_t* dest, std::size_t count, std::size_t bpp)
{
    std::size_t o = 0;
    while (count > 0) {
        // A nonzero count writes a raw packet with header diff - 1; zero means the first pixel
        // starts a run. Example A A A B: run header 0x82 with A, then raw header 0x00 with B.
        const std::size_t diff = std::min(CountDiffPixels(source, bpp, count), MaxPacket);
        if (diff > 0) {
            dest[o++] = static_cast<std::uint8_t>(diff - 1);
            std::memcpy(dest + o, source, diff * bpp);
            o += diff * bpp;
            source += diff * bpp;
            count -= diff;
            continue;
        }
        const std::size_t same = std::min(CountSamePixels(source, bpp, count), MaxPacket);
        // The high bit marks a run; one pixel follows, and source skips all same pixels.
        dest[o++] = static_cast<std::uint8_t>((same - 1) | 0x80);
        std::memcpy(dest + o, source, bpp);
        o += bpp;
        source += same * bpp;
        count -= same;
    }
    return o;
}
