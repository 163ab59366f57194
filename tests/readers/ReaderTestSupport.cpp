/*
 * Helpers for the reader tests: joining bytes, filling path patterns, a repeatable test picture,
 * shell and Python/PIL commands that must succeed, checking a decoded file against an expected
 * picture within a tolerance, and hand-built encoded data. PackMsb and LzwEncode produce packed
 * code streams. BuildTiff lays out a header, then the strip data, then a sorted directory, then
 * the values too long for their entry. Writer is the one place that chooses byte order, and
 * BuildTiff uses it for all three parts.
 */
#include "ReaderTestSupport.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace readertest {

// a is taken by value, so the caller's bytes stay as they were and the copy gets b appended.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every "%s" becomes dir: "%s/a.%s" with dir "d" gives "d/a.d".
std::string Fill(std::string pattern, const std::string& dir)
{
    for (std::size_t at; (at = pattern.find("%s")) != std::string::npos;)
        pattern.replace(at, 2, dir);
    return pattern;
}

testutil::RgbImage TestPicture(int width, int height)
{
    testutil::RgbImage im;
    im.Width = width;
    im.Height = height;
    im.Rgb.resize(static_cast<std::size_t>(width) * height * 3);
    // The fixed seed makes each call with the same size give the same pixels; noise comes from
    // bits 16 and up, mod 9 minus 4, so it lies in -4..4.
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) % 9) - 4;
            std::uint8_t* p = &im.Rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // Diagonal bands get a green of 220: (0,0) through (6,4) have x/7 + y/5 == 0, so they
            // are in a band.
            const bool edge = (x / 7 + y / 5) % 3 == 0;
            const int r = 30 + x * 200 / width + noise;
            const int g = edge ? 220 : 40 + y * 180 / height;
            const int b = 128 + static_cast<int>(100 * std::sin(x * 0.2 + y * 0.1)) + noise;
            // Clamping keeps each channel in 0..255 whatever the noise adds.
            p[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
        }
    }
    return im;
}

void Must(const std::string& commandLine)
{
    // In a subshell, so that the messages Run gathers stay out of a file
    // the command line writes with ">".
    const testutil::CommandResult r = testutil::Run("( " + commandLine + " )");
    ASSERT_EQ(r.ExitCode, 0) << commandLine << "\n" << r.Output;
}

void MustPython(const std::string& script, const std::vector<std::string>& args)
{
    // The script is quoted as one argument, and each later argument reaches it as sys.argv[1],
    // sys.argv[2] and so on.
    std::string line = PythonWithPil() + " -c " + testutil::Quote(script);
    for (const std::string& a : args)
        line += " " + testutil::Quote(a);
    Must(line);
}

void PilToPpm(const std::string& file, const std::string& ppm)
{
    // PIL picks the saved format from the extension of ppm; converting to RGB first drops alpha
    // and palettes.
    MustPython("import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).convert('RGB').save(sys.argv[2])",
               {file, ppm});
}

void ExpectPicture(const std::string& file, const testutil::RgbImage& expected, int tolerance)
{
    const testutil::DumpResult dump = testutil::PicDump(file);
    ASSERT_TRUE(dump.Ok) << file << ": " << dump.Error;
    ASSERT_EQ(dump.Image.Width, expected.Width) << file;
    ASSERT_EQ(dump.Image.Height, expected.Height) << file;
    const int diff = testutil::MaxDifference(dump.Image, expected);
    EXPECT_LE(diff, tolerance) << file;
    // Past the tolerance, the scan reports only the first channel outside it and returns, so one
    // picture adds one detailed failure.
    if (diff > tolerance) {
        for (int y = 0; y < expected.Height; ++y)
            for (int x = 0; x < expected.Width; ++x)
                for (int c = 0; c < 3; ++c)
                    if (std::abs(dump.Image.At(x, y)[c] - expected.At(x, y)[c]) > tolerance) {
                        ADD_FAILURE() << "first difference at " << x << "," << y << " channel " << c << ": "
                                      << int(dump.Image.At(x, y)[c]) << " against " << int(expected.At(x, y)[c]);
                        return;
                    }
    }
}

void ExpectPicture(const std::string& file, const std::string& expectedPpm, int tolerance)
{
    ExpectPicture(file, testutil::ReadPpm(expectedPpm), tolerance);
}

namespace {

// Big chooses byte order; U16 and U32 are built from U8, so the order applies at every level.
// Value writes one byte for type 1, two for type 3 and four for any other type.
struct Writer {
    bool Big;
    Bytes Out;
    void U8(std::uint32_t v) { Out.push_back(static_cast<std::uint8_t>(v)); }
    void U16(std::uint32_t v)
    {
        if (Big) {
            U8(v >> 8);
            U8(v);
        } else {
            U8(v);
            U8(v >> 8);
        }
    }
    void U32(std::uint32_t v)
    {
        if (Big) {
            U16(v >> 16);
            U16(v & 0xFFFF);
        } else {
            U16(v & 0xFFFF);
            U16(v >> 16);
        }
    }
    void Value(std::uint16_t type, std::uint32_t v)
    {
        if (type == 1)
            U8(v);
        else if (type == 3)
            U16(v);
        else
            U32(v);
    }
};

// Matches Writer::Value; a rational counts as 4 here per stored number, and BuildTiff doubles it.
std::size_t SizeOf(std::uint16_t type)
{
    return type == 1 ? 1 : type == 3 ? 2 : 4;
}

} // namespace

// Codes go in highest bit first and the last byte is padded with zero bits: width 3, codes 5 and 3
// give 101011, flushed as 0xAC.
Bytes PackMsb(const std::vector<std::uint32_t>& codes, int width)
{
    Bytes out;
    std::uint64_t acc = 0;
    int bits = 0;
    for (std::uint32_t c : codes) {
        acc = (acc << width) | c;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
    }
    if (bits > 0)
        out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    return out;
}

Bytes LzwEncode(const Bytes& data, const LzwPacking& packing)
{
    Bytes out;
    std::uint64_t acc = 0;
    int bits = 0;
    // clear is the clear code, clear + 1 the end code, and clear + 2 the first free entry.
    const int clear = 1 << packing.MinCodeSize;
    int width = 0;
    int next = 0;
    std::map<std::string, int> table;
    auto reset = [&] {
        table.clear();
        for (int c = 0; c < clear; ++c)
            table[std::string(1, static_cast<char>(c))] = c;
        width = packing.MinCodeSize + 1;
        next = clear + 2;
    };
    // The decoder, one entry behind the encoder, adds entry next - 1 on
    // reading this code: the codes after it are wider once that entry is
    // the one where its width changes. A clear code adds none: the code
    // after it keeps the starting width, also with 2-bit codes, whose next
    // free entry (4) is already past them.
    const int early = packing.EarlyChange ? 1 : 0;
    // MSB first shifts the code in at the low end; LSB first places it above the pending bits and
    // sends out low bytes.
    auto put = [&](int code) {
        if (packing.MsbFirst) {
            acc = (acc << width) | static_cast<std::uint64_t>(code);
            bits += width;
            for (; bits >= 8; bits -= 8)
                out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
        } else {
            acc |= static_cast<std::uint64_t>(code) << bits;
            bits += width;
            for (; bits >= 8; bits -= 8, acc >>= 8)
                out.push_back(static_cast<std::uint8_t>(acc));
        }
        // With MinCodeSize 8 codes start 9 bits wide and widen once next reaches 512, or 511 with
        // early change; width stops at 12.
        if (code != clear && next >= (1 << width) - early && width < 12)
            ++width;
    };
    reset();
    put(clear);
    std::string w;
    for (std::uint8_t byte : data) {
        std::string wc = w + static_cast<char>(byte);
        if (table.count(wc)) {
            w = wc;
            continue;
        }
        put(table[w]);
        // The table holds at most 4096 entries, the 12-bit limit.
        if (next < 4096)
            table[wc] = next++;
        if (packing.ClearWhenFull && next == 4094) {
            // The clear code goes out at the current width before reset brings the width back to
            // the start.
            put(clear);
            reset();
        }
        w = std::string(1, static_cast<char>(byte));
    }
    if (!w.empty())
        put(table[w]);
    // The end code follows the last string, then any partial byte is sent.
    put(clear + 1);
    if (bits > 0)
        out.push_back(static_cast<std::uint8_t>(packing.MsbFirst ? acc << (8 - bits) : acc));
    return out;
}

Bytes BuildTiff(std::vector<TiffTag> tags, const std::vector<Bytes>& strips, bool bigEndian, bool addStripTags)
{
    Writer w{bigEndian, {}};
    w.U8(bigEndian ? 'M' : 'I');
    w.U8(bigEndian ? 'M' : 'I');
    w.U16(42);
    // Bytes 4 to 7 are patched once the directory's place is known.
    w.U32(0); // directory offset, set below
    std::vector<std::uint32_t> offsets, counts;
    for (const Bytes& s : strips) {
        offsets.push_back(static_cast<std::uint32_t>(w.Out.size()));
        counts.push_back(static_cast<std::uint32_t>(s.size()));
        w.Out.insert(w.Out.end(), s.begin(), s.end());
    }
    // Padding makes the directory start on an even offset.
    if (w.Out.size() % 2)
        w.U8(0);
    if (addStripTags) {
        // Tags 273 and 279 are StripOffsets and StripByteCounts, one long per strip.
        tags.push_back({273, 4, offsets});
        tags.push_back({279, 4, counts});
    }
    // Directory entries must be in ascending tag order.
    std::sort(tags.begin(), tags.end(), [](const TiffTag& a, const TiffTag& b) { return a.Tag < b.Tag; });
    const std::uint32_t directory = static_cast<std::uint32_t>(w.Out.size());
    Writer fix{bigEndian, {}};
    fix.U32(directory);
    std::copy(fix.Out.begin(), fix.Out.end(), w.Out.begin() + 4);
    // Out-of-line data starts after the entry count, the 12-byte entries and the next-directory
    // offset: 10 tags at 100 give 100 + 2 + 120 + 4 = 226.
    std::uint32_t extra = directory + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
    Bytes outOfLine;
    Writer ool{bigEndian, {}};
    w.U16(static_cast<std::uint32_t>(tags.size()));
    for (const TiffTag& t : tags) {
        w.U16(t.Tag);
        w.U16(t.Type);
        const bool rational = t.Type == 5;
        // A rational's Values hold numerator and denominator pairs, so the count is half their
        // number and each pair takes 8 bytes.
        const std::size_t count = rational ? t.Values.size() / 2 : t.Values.size();
        w.U32(static_cast<std::uint32_t>(count));
        const std::size_t bytes = rational ? 8 * count : SizeOf(t.Type) * count;
        // Values that fit in 4 bytes sit in the entry itself, left-aligned and padded with zeros.
        if (bytes <= 4) {
            const std::size_t start = w.Out.size();
            for (std::uint32_t v : t.Values)
                w.Value(t.Type, v);
            while (w.Out.size() < start + 4)
                w.U8(0);
        } else {
            w.U32(extra + static_cast<std::uint32_t>(ool.Out.size()));
            for (std::uint32_t v : t.Values)
                ool.Value(rational ? 4 : t.Type, v);
            // Padding keeps each out-of-line value on an even offset.
            if (ool.Out.size() % 2)
                ool.U8(0);
        }
    }
    // A next-directory offset of 0 ends the file after this one directory.
    w.U32(0);
    w.Out.insert(w.Out.end(), ool.Out.begin(), ool.Out.end());
    return w.Out;
}

} // namespace readertest
