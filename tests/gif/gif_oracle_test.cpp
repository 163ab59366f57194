// GIF files against outside decoders and writers: giflib (gif2rgb), PIL and
// ImageMagick read what we write, and we read what ImageMagick, gifsicle
// and PIL write.

#include "Formats.h"
#include "GifAnimation.h"
#include "GifPicture.h"
#include "Picture.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

using namespace testutil;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The indices of frame 0 as PIL reads them: "width height" then hex.
const char* const PilIndices = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.seek(0)
if im.mode != 'P':
    sys.exit('mode ' + im.mode)
print(im.size[0], im.size[1])
print(bytes(im.getdata()).hex())
)";

// Width and Height are the size PIL reports. Data holds one palette index per pixel, row after
// row, so a good read gives Width * Height bytes.
struct Indices {
    int Width = 0;
    int Height = 0;
    Bytes Data;
};

// Writes the PIL script into the temporary directory, runs it on the GIF and parses the two lines
// it prints: the size, then the indices as hex. A script that exits with a message, such as for a
// frame not in mode P, fails the EXPECT. The result then keeps zero sizes and no data, which the
// callers' size asserts catch.
Indices PilRead(const TempDir& dir, const std::string& gif)
{
    const std::string script = dir.File("indices.py");
    // The script is written byte for byte up to strlen, without its terminating NUL.
    WriteFile(script, Bytes(PilIndices, PilIndices + std::strlen(PilIndices)));
    const CommandResult r = Run(PythonWithPil() + " " + Quote(script) + " " + Quote(gif));
    Indices out;
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::istringstream in(r.Output);
    // The hex line has no spaces, so one extraction takes all of it. For example "ff00" becomes
    // the bytes 255 and 0.
    std::string hex;
    in >> out.Width >> out.Height >> hex;
    // Stepping two digits at a time while i + 1 is in range drops a trailing odd digit instead of
    // reading past the string.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.Data.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// ImageMagick's frame over white: the raw frame on its page, or with
// coalesce the frame as the animation shows it.
RgbImage ImageMagickRead(const TempDir& dir, const std::string& gif, int frame = 0, bool coalesce = false)
{
    // The %d in the name lets +adjoin write one PPM per output image: im-0.ppm, im-1.ppm and so
    // on.
    const std::string pattern = dir.File("im-%d.ppm");
    // Without coalesce, the [n] suffix selects one frame and -flatten lays it on a white page, so
    // only im-0.ppm is written whatever the frame. With coalesce, every frame is composed as the
    // animation shows it and written out, and the one asked for is read back.
    const std::string command =
        coalesce ? Tool("convert") + " " + Quote(gif) + " -coalesce -background white -alpha remove +adjoin " + Quote(pattern)
                 : Tool("convert") + " " + Quote(gif + "[" + std::to_string(frame) + "]") +
                       " -background white -flatten +adjoin " + Quote(pattern);
    const CommandResult r = Run(command);
    EXPECT_EQ(r.ExitCode, 0) << command << r.Output;
    // The file read back follows the same choice: the frame's own number after -coalesce, else 0.
    return ReadPpm(dir.File("im-" + std::to_string(coalesce ? frame : 0) + ".ppm"));
}

// gif2rgb -1: the screen as RGB triples, rows from the top.
RgbImage GiflibRead(const TempDir& dir, const std::string& gif, int width, int height)
{
    // gif2rgb -1 writes one raw file with no header, so the caller supplies the size.
    const std::string rgb = dir.File("giflib.rgb");
    const CommandResult r = Run(Tool("gif2rgb") + " -1 -o " + Quote(rgb) + " " + Quote(gif));
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    RgbImage out;
    out.Width = width;
    out.Height = height;
    out.Rgb = ReadFile(rgb);
    // Raw RGB has three bytes a pixel, so 53 x 37 gives 5883 bytes.
    EXPECT_EQ(out.Rgb.size(), static_cast<std::size_t>(width) * height * 3);
    return out;
}

// The colours the outside decoders should show: each index of frame 0 looked up in the frame's
// active colour table. It is sized by the frame, not the screen. It only matches the decoders'
// screen output when the frame covers the screen from 0,0, as it does in every test that calls it.
RgbImage Expected(TGifPicture& image)
{
    TGIFSubImage& frame = *image.Frames.Frame(0);
    const TGIFColorMap& table = frame.ActiveColorMap();
    RgbImage out;
    out.Width = frame.FrameWidth();
    out.Height = frame.FrameHeight();
    for (std::size_t i = 0; i < frame.PixelDataSize(); ++i) {
        // Index k starts at byte 3k of the triplets, so index 2 reads bytes 6, 7 and 8.
        const std::uint8_t* t = table.Triplets() + frame.PixelData()[i] * 3;
        out.Rgb.insert(out.Rgb.end(), t, t + 3);
    }
    return out;
}

// The size asserts return early, so the byte comparison and MaxDifference only run on images of
// the same shape. The message names the case and the largest channel difference.
void ExpectSame(const RgbImage& got, const RgbImage& want, const std::string& what)
{
    ASSERT_EQ(got.Width, want.Width) << what;
    ASSERT_EQ(got.Height, want.Height) << what;
    ASSERT_EQ(got.Rgb.size(), want.Rgb.size()) << what;
    EXPECT_TRUE(got.Rgb == want.Rgb) << what << ": max difference " << MaxDifference(got, want);
}

// The test colours: entry i is (i * 37 + 11, 255 - i, i * 91 + 5), wrapped.
std::array<std::uint8_t, 3> TestColour(int i)
{
    // The casts wrap each channel modulo 256, so i = 7 gives (14, 248, 130). The green channel 255
    // - i alone differs for every i from 0 to 255, so all 256 entries are distinct and a wrong
    // index shows as a wrong colour.
    return {static_cast<std::uint8_t>(i * 37 + 11), static_cast<std::uint8_t>(255 - i),
            static_cast<std::uint8_t>(i * 91 + 5)};
}

// Builds 2^bits entries, from 2 at 1 bit to 256 at 8 bits, in TestColour's colours, so a test can
// predict the RGB of any index. The fourth field of each entry is 0.
TPalette TestPalette(int bits)
{
    TPalette colours;
    for (int i = 0; i < (1 << bits); ++i) {
        const auto c = TestColour(i);
        colours.push_back(TPaletteEntry{c[0], c[1], c[2], 0});
    }
    return colours;
}

// The picture the indices show in the test colours.
RgbImage TestColours(int width, int height, const Bytes& indices)
{
    // Takes the colours from TestColour directly and needs no table, because the file's table
    // holds the same colours.
    RgbImage out;
    out.Width = width;
    out.Height = height;
    // Each index gives three bytes in row order, the layout gif2rgb writes.
    for (std::uint8_t i : indices) {
        const auto c = TestColour(i);
        out.Rgb.insert(out.Rgb.end(), c.begin(), c.end());
    }
    return out;
}

// A plain LZW encoder written for the tests: a map from (prefix, pixel) to
// codes, one bit wider once the next code needs it, cleared when the table
// is full or, deferred, kept full without a clear.
Bytes ReferenceLzw(const Bytes& indices, int codeSize, bool deferred)
{
    // The clear code is 2^codeSize, end-of-information is the next code, and the first free code
    // follows. For code size 2 these are 4, 5 and 6, and codes start 3 bits wide.
    const int clear = 1 << codeSize;
    int width = codeSize + 1;
    int next = clear + 2;
    // Maps the code of a known string, extended by one pixel, to the code of the longer string.
    std::map<std::pair<int, int>, int> table;
    Bytes out;
    // acc holds the bits not yet written as bytes, and bits is their count.
    std::uint32_t acc = 0;
    int bits = 0;
    // Packs codes least significant bit first: each code goes above the waiting bits, and whole
    // bytes leave from the bottom. A 3-bit 4 followed by a 3-bit 1 leaves acc = 12 with 6 bits
    // waiting.
    auto emit = [&](int code) {
        acc |= static_cast<std::uint32_t>(code) << bits;
        bits += width;
        for (; bits >= 8; bits -= 8, acc >>= 8)
            out.push_back(static_cast<std::uint8_t>(acc));
    };
    emit(clear);
    // at(0) throws on empty input, so at least one pixel is needed. prefix is the code of the
    // longest string matched so far and starts as a single pixel, whose code is its own index.
    int prefix = indices.at(0);
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const int pixel = indices[i];
        // A known string extended by this pixel continues the match and outputs nothing.
        if (auto it = table.find({prefix, pixel}); it != table.end()) {
            prefix = it->second;
            continue;
        }
        // Otherwise the matched string's code goes out at the current width. The extended string
        // takes the next free code while that code is below 4096.
        emit(prefix);
        if (next < 4096) {
            table[{prefix, pixel}] = next++;
            // The width grows once next passes 2^width, up to 12. With code size 2, the width
            // becomes 4 when code 8 is assigned and next becomes 9.
            if (next > (1 << width) && width < 12)
                ++width;
            // Without deferral, reaching 4096 sends a clear at width 12 at once and restarts with
            // the first free code and initial width. With deferral the table stays full, no
            // entries are added, and codes keep going out at 12 bits.
            if (next == 4096 && !deferred) {
                emit(clear);
                table.clear();
                next = clear + 2;
                width = codeSize + 1;
            }
        }
        // The unmatched pixel starts the next string.
        prefix = pixel;
    }
    // The last string and end-of-information close the stream.
    emit(prefix);
    emit(clear + 1);
    // Fewer than 8 leftover bits go out as one last byte with zero high bits.
    if (bits > 0)
        out.push_back(static_cast<std::uint8_t>(acc));
    return out;
}

// A one-frame GIF of the given indices, a global table of 2^bits colours
// and the data as sub-blocks of blockSize bytes.
Bytes ReferenceGif(int width, int height, int bits, const Bytes& indices, int codeSize, bool deferred,
                   std::size_t blockSize = 255)
{
    // Header: GIF89a, then screen width and height little-endian. The packed byte is 0x80 | (bits
    // - 1), a global table of 2^bits entries, so 8 bits gives 0x87 and 256 entries. The background
    // index and aspect ratio are 0.
    Bytes gif{'G', 'I', 'F', '8', '9', 'a', static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
              static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8),
              static_cast<std::uint8_t>(0x80 | (bits - 1)), 0, 0};
    for (int i = 0; i < (1 << bits); ++i) {
        const auto c = TestColour(i);
        gif.insert(gif.end(), c.begin(), c.end());
    }
    // Image descriptor: 0x2C, position 0,0, the full screen size, and packed byte 0 (no local
    // table, not interlaced). The LZW minimum code size follows, and it may exceed bits, as with
    // code size 7 over 2-bit indices.
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                           static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8), 0,
                           static_cast<std::uint8_t>(codeSize)});
    const Bytes data = ReferenceLzw(indices, codeSize, deferred);
    // Each sub-block is a length byte followed by up to blockSize bytes. At 255, 600 bytes become
    // blocks of 255, 255 and 90.
    for (std::size_t at = 0; at < data.size(); at += blockSize) {
        const std::size_t n = std::min(blockSize, data.size() - at);
        gif.push_back(static_cast<std::uint8_t>(n));
        gif.insert(gif.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    // A zero-length block ends the image data, and 0x3B ends the file.
    gif.push_back(0);
    gif.push_back(0x3B);
    return gif;
}

// Where the image data of each frame of a whole GIF end: the offsets of
// their terminators, found by walking the blocks here.
std::vector<std::size_t> DataTerminators(const Bytes& gif)
{
    std::vector<std::size_t> ends;
    // Skips the 13 bytes of header and screen descriptor. If bit 7 of byte 10 is set, it also
    // skips the global table of 3 * 2^(n+1) bytes, where n is the size field. Packed 0x87 puts the
    // first block at 13 + 768 = 781.
    std::size_t at = 13 + ((gif.at(10) & 0x80) ? 3u * (2u << (gif[10] & 7)) : 0u);
    // Hops each length byte and its data until it stops on the zero-length terminator.
    auto skipSubBlocks = [&] {
        while (gif.at(at) != 0)
            at += 1u + gif[at];
    };
    while (gif.at(at) != 0x3B) {
        // An extension's introducer and label take two bytes, then its sub-blocks follow.
        if (gif[at] == 0x21) {
            at += 2;
            skipSubBlocks();
        } else {
            // Any block that is neither an extension nor the trailer must be an image descriptor.
            EXPECT_EQ(gif[at], 0x2C) << at;
            const std::uint8_t packed = gif.at(at + 9);
            // Steps over the 10-byte descriptor, its local table when bit 7 of its packed byte is
            // set, and the LZW code size byte, reaching the first data sub-block.
            at += 10 + ((packed & 0x80) ? 3u * (2u << (packed & 7)) : 0u) + 1;
            skipSubBlocks();
            // Records the terminator's offset, so a cut of that many bytes holds every sub-block
            // of the frame but not its terminator.
            ends.push_back(at);
        }
        // Steps past the terminator of the extension or image just walked.
        ++at;
    }
    // The trailer must be the file's last byte.
    EXPECT_EQ(at + 1, gif.size());
    return ends;
}

// Loads every cut of a whole GIF, from 0 bytes to all but the trailer. A cut
// that leaves whole frames (after the data sub-blocks of a frame, with or
// without its terminator) loads them without a word; every other cut is
// told: refused while no frame is whole, else loaded with the read warning,
// the whole frames kept (and the cut one, when its data began).
void ExpectEveryCutToldOrWhole(const Bytes& gif, const std::string& what)
{
    // The whole file must load without a warning, with one frame per data terminator. Its pixels
    // are the reference for every cut.
    const std::vector<std::size_t> ends = DataTerminators(gif);
    TGifPicture whole;
    TMemoryStream all(gif);
    whole.LoadFromStream(all);
    ASSERT_EQ(whole.ReadWarning(), "") << what;
    ASSERT_EQ(static_cast<std::size_t>(whole.Frames.Count()), ends.size()) << what;
    std::size_t silent = 0, told = 0, refused = 0;
    // Cuts run from 0 bytes to size - 1, which is the whole file less its trailer. The loop stops
    // at the first failure so one fault is not repeated for every cut.
    for (std::size_t cut = 0; cut < gif.size() && !::testing::Test::HasFailure(); ++cut) {
        const std::string at = what + " cut at " + std::to_string(cut);
        // A frame is whole once its terminator offset is at most the cut length, since bytes 0 to
        // cut - 1 then hold all its sub-blocks.
        const auto kept = static_cast<int>(std::count_if(ends.begin(), ends.end(), [&](std::size_t e) { return e <= cut; }));
        // Two cut lengths end each frame: e, with the sub-blocks whole and the terminator missing,
        // and e + 1, with the terminator included. For the last frame, e + 1 is the file without
        // its trailer, which is the loop's last cut.
        const bool atFrameEnd =
            std::any_of(ends.begin(), ends.end(), [&](std::size_t e) { return cut == e || cut == e + 1; });
        TGifPicture image;
        // The stream holds only the first cut bytes.
        TMemoryStream in(Bytes(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(cut)));
        try {
            image.LoadFromStream(in);
        } catch (const Exception& e) {
            // A refusal is allowed only while no frame is whole.
            EXPECT_EQ(kept, 0) << at << ": " << e.Message;
            ++refused;
            continue;
        }
        // A warning must come exactly when the cut is not at a frame end.
        EXPECT_EQ(image.ReadWarning().empty(), atFrameEnd) << at << ": " << image.ReadWarning();
        (atFrameEnd ? silent : told) += 1;
        // The frame count is the whole frames plus, at most, the cut one.
        EXPECT_GE(image.Frames.Count(), kept) << at;
        EXPECT_LE(image.Frames.Count(), kept + 1) << at;
        // Only whole frames are compared pixel by pixel with the full load. The cut one's pixels
        // are not predicted.
        for (int i = 0; i < std::min(kept, image.Frames.Count()); ++i) {
            TGIFSubImage& a = *whole.Frames.Frame(i);
            TGIFSubImage& b = *image.Frames.Frame(i);
            ASSERT_EQ(b.PixelDataSize(), a.PixelDataSize()) << at << " frame " << i;
            EXPECT_TRUE(std::equal(a.PixelData(), a.PixelData() + a.PixelDataSize(), b.PixelData()))
                << at << " frame " << i;
        }
    }
    // Both kinds of cut were met.
    EXPECT_EQ(silent, 2 * ends.size()) << what;
    // These show that cuts of the other two kinds were met too, so both checks above ran.
    EXPECT_GT(told, 0u) << what;
    EXPECT_GT(refused, 0u) << what;
}

} // namespace

// Writes one 53 x 37 frame at every depth from 1 to 8 bits, with both encoders, plain and
// interlaced. PIL must read back the exact indices, and gif2rgb and ImageMagick must show the
// colours of the frame's own table.
TEST(GifOutsideDecoders, ReadWhatWeWriteAtEveryDepthEncodingAndOrder)
{
    TempDir dir;
    // A fixed seed makes the pixels, and any failure, the same on every run.
    std::mt19937 random(5);
    for (int bits = 1; bits <= 8; ++bits) {
        for (std::uint8_t method : {emLZW, emRLE}) {
            for (bool interlaced : {false, true}) {
                const std::string what = "bits " + std::to_string(bits) + (method == emRLE ? " RLE" : " LZW") +
                                         (interlaced ? " interlaced" : " plain");
                const int width = 53, height = 37;
                TGifPicture image;
                image.EncodingMethod = method;
                const TPalette colours = TestPalette(bits);
                // The frame is built for image, and AddFrame below takes ownership of it.
                auto frame = std::make_unique<TGIFSubImage>(&image);
                // Interlaced frames are written so only with the global table.
                if (interlaced)
                    image.Header.GlobalTable.LoadPalette(colours);
                else
                    frame->ColorMap().LoadPalette(colours);
                // The frame covers the whole screen from 0,0, which Expected relies on.
                frame->PlaceFrame(0, 0, width, height);
                // Blocks of 23 pixels alternate: odd-numbered blocks hold their block number, even
                // ones random values. Both are taken modulo 2^bits to stay inside the palette.
                for (std::size_t i = 0; i < frame->PixelDataSize(); ++i)
                    frame->PixelData()[i] =
                        static_cast<std::uint8_t>(((i / 23) % 2 ? i / 23 : random()) % (1u << bits));
                frame->SetInterlaced(interlaced);
                image.AddFrame(std::move(frame));
                const std::string gif = dir.File("ours.gif");
                image.SaveToFile(gif);
                const Bytes file = ReadFile(gif);
                // Bit 0x40 of the descriptor's packed byte, 9 bytes into the descriptor, is the
                // interlace flag. The descriptor follows the 13-byte header, plus the 3 * 2^bits
                // bytes of global table in the interlaced case. Plain frames keep their table
                // locally after the descriptor.
                EXPECT_EQ(file[13 + (interlaced ? 3 << bits : 0) + 9] & 0x40, interlaced ? 0x40 : 0) << what;

                const Indices pil = PilRead(dir, gif);
                ASSERT_EQ(pil.Width, width) << what;
                ASSERT_EQ(pil.Height, height) << what;
                TGIFSubImage& ours = *image.Frames.Frame(0);
                // PIL must see the very indices written, not only the same colours.
                EXPECT_TRUE(pil.Data == Bytes(ours.PixelData(), ours.PixelData() + ours.PixelDataSize())) << what;
                const RgbImage want = Expected(image);
                ExpectSame(GiflibRead(dir, gif, width, height), want, what + " giflib");
                ExpectSame(ImageMagickRead(dir, gif), want, what + " ImageMagick");
            }
        }
    }
}

TEST(GifOutsideDecoders, ReadTheEditorsSaveOfATrueColourPicture)
{
    TempDir dir;
    // A 120 x 80 true-colour picture: red x * 2 up to 238, green y * 3 up to 237, blue the low
    // byte of x * y.
    TBitmap photo(120, 80, pf24bit);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            photo.SetPixelColor(x, y, RGB(x * 2, y * 3, (x * y) & 255));
    TGifPicture image;
    // Reduction, palette size and dithering are set before Assign hands over the photo.
    image.ReductionMethod = rdOctree;
    image.SetPaletteBits(8);
    image.DitherMethod = dtFloydSteinberg;
    image.Assign(photo);
    const std::string gif = dir.File("photo.gif");
    image.SaveToFile(gif);
    const Bytes file = ReadFile(gif);
    ASSERT_GE(file.size(), 30u);
    // Expects GIF87a, no global table flag, and the image descriptor (0x2C) right at byte 13. Bit
    // 7 of the descriptor's packed byte, at 13 + 9 = 22, must be set for a local table.
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF87a");
    EXPECT_EQ(file[6] | (file[7] << 8), 120);
    EXPECT_EQ(file[8] | (file[9] << 8), 80);
    EXPECT_EQ(file[10] & 0x80, 0);
    EXPECT_EQ(file[13], 0x2C);
    EXPECT_EQ(file[22] & 0x80, 0x80);
    EXPECT_LE(image.Frames.Frame(0)->ColorMap().EntryCount(), 256);
    EXPECT_EQ(file.back(), 0x3B);

    // The decoders must show exactly the saved indices through the frame's own table.
    const RgbImage want = Expected(image);
    ExpectSame(GiflibRead(dir, gif, 120, 80), want, "giflib");
    ExpectSame(ImageMagickRead(dir, gif), want, "ImageMagick");
    // The reduction stays near the photo.
    EXPECT_LE(MaxDifference(want, FromBitmap(photo)), 64);
}

// Loads files written by ImageMagick, gifsicle and PIL with PicDump and compares each with
// ImageMagick's first frame over white. It then compares the optimised animation and a local-table
// frame frame by frame after composition.
TEST(GifOutsideWriters, TheirFilesDecodeToTheirPixels)
{
    TempDir dir;
    const std::string base = dir.File("base.ppm");
    ASSERT_EQ(testutil::Run(Tool("convert") + " -size 71x43 plasma:fractal -seed 3 " + Quote(base)).ExitCode, 0);
    struct Case {
        std::string Name;
        std::string Command;
    };
    // Each case's name is the path of the file it makes, and it also labels the case in messages.
    const std::string im = dir.File("im.gif"), imi = dir.File("imi.gif"), sic = dir.File("sic.gif"),
                      sici = dir.File("sici.gif"), pil = dir.File("pil.gif"), anim = dir.File("anim.gif"),
                      opt = dir.File("opt.gif");
    // The cases run in order and later ones read earlier outputs: sic and sici read im and imi,
    // and opt reads anim.
    const std::vector<Case> cases = {
        {im, Tool("convert") + " " + Quote(base) + " -colors 200 " + Quote(im)},
        {imi, Tool("convert") + " " + Quote(base) + " -colors 60 -interlace GIF " + Quote(imi)},
        {sic, Tool("gifsicle") + " --colors 16 --comment 'un commentaire' --loopcount=3 " + Quote(im) + " -o " + Quote(sic)},
        // Two pictures of their own palettes: the second frame has a local table.
        {sici, Tool("gifsicle") + " -i " + Quote(im) + " " + Quote(imi) + " -o " + Quote(sici)},
        {pil, PythonWithPil() + " -c \"from PIL import Image; Image.open('" + base + "').convert('P').save('" + pil + "')\""},
        // Frames that change a little, so that the optimiser crops them and
        // leaves unchanged pixels transparent.
        {anim, Tool("convert") + " -delay 5 " + Quote(base) + " \\( " + Quote(base) +
                   " -fill red -draw 'rectangle 10,10 30,20' \\) \\( " + Quote(base) +
                   " -fill blue -draw 'rectangle 40,5 60,35' \\) -colors 64 -loop 0 " + Quote(anim)},
        {opt, Tool("gifsicle") + " -O3 " + Quote(anim) + " -o " + Quote(opt)},
    };
    for (const Case& c : cases) {
        const CommandResult made = testutil::Run(c.Command);
        ASSERT_EQ(made.ExitCode, 0) << c.Command << made.Output;
        const DumpResult ours = PicDump(c.Name);
        ASSERT_TRUE(ours.Ok) << c.Name << ours.Error;
        // PicDump and ImageMagick must give the same RGB for frame 0 over white.
        ExpectSame(ours.Image, ImageMagickRead(dir, c.Name), c.Name);
    }
    // The frames of an optimised animation, composed as they show.
    for (int frame = 0; frame < 3; ++frame) {
        const DumpResult ours = PicDump(opt, frame);
        ASSERT_TRUE(ours.Ok) << ours.Error;
        ExpectSame(ours.Image, ImageMagickRead(dir, opt, frame, true), "frame " + std::to_string(frame));
    }
    // Frame 1 of sici is the picture that carries its own table.
    const DumpResult local = PicDump(sici, 1);
    ASSERT_TRUE(local.Ok) << local.Error;
    ExpectSame(local.Image, ImageMagickRead(dir, sici, 1, true), "local table");
    // The loop above reads frames 0 to 2, so frame 3 must fail with a message that names it.
    const DumpResult none = PicDump(opt, 3);
    EXPECT_FALSE(none.Ok);
    EXPECT_NE(none.Error.find("No frame 3"), std::string::npos) << none.Error;
}

TEST(GifOutsideWriters, AScreenLargerThanItsDataCouldFillOpensAtItsSize)
{
    // ScreenPastItsDataGif builds the file in memory, and the size assert ties it to the 62 bytes
    // the checks below expect.
    const Bytes gif = gifanim::ScreenPastItsDataGif();
    ASSERT_EQ(gif.size(), 62u);
    TempDir dir;
    const std::string path = dir.File("ecran.gif");
    WriteFile(path, gif);

    // PIL and ImageMagick open it at the screen's size.
    const CommandResult pil = testutil::Run(PythonWithPil() + " -c " +
                                  Quote("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                        "im.load()\nprint(im.size[0], im.size[1], im.convert('RGB').getpixel((0, 0)))") +
                                  " " + Quote(path));
    ASSERT_EQ(pil.ExitCode, 0) << pil.Output;
    // PIL prints the screen width and height, then pixel 0,0 as an RGB tuple.
    EXPECT_EQ(pil.Output, "1024 1024 (255, 0, 0)\n");
    // identify's %W and %H give the page size, that is the screen, not the frame.
    const CommandResult identify = testutil::Run(Tool("identify") + " -format '%W x %H' " + Quote(path));
    ASSERT_EQ(identify.ExitCode, 0) << identify.Output;
    EXPECT_EQ(identify.Output, "1024 x 1024");

    // Through the registry, and as the editor opens it (picdump): the
    // picture ImageMagick shows, the red pixel on a white screen.
    RegisterPictureFormats();
    // RegisterPictureFormats runs first so that TPicture can load the file through the registry.
    TPicture picture;
    picture.LoadFromFile(path);
    EXPECT_EQ(picture.Width(), 1024);
    EXPECT_EQ(picture.Height(), 1024);
    const DumpResult ours = PicDump(path);
    ASSERT_TRUE(ours.Ok) << ours.Error;
    const RgbImage theirs = ImageMagickRead(dir, path);
    ExpectSame(ours.Image, theirs, "1024 x 1024 screen");
    ASSERT_EQ(theirs.Width, 1024);
    // Red at the top-left and full blue at the far corner, where only the white screen shows.
    EXPECT_EQ(theirs.At(0, 0)[0], 255);
    EXPECT_EQ(theirs.At(1023, 1023)[2], 255);
}

TEST(GifOutsideWriters, AFileCutInsideItsImageDataKeepsItsRowsAndSaysSo)
{
    TempDir dir;
    const std::string gif = dir.File("noise.gif");
    // 64 x 64 noise in up to 256 colours: more than a byte of data a pixel.
    const std::string command = Tool("convert") + " -size 64x64 xc:gray +noise Random -colors 256 " + Quote(gif);
    const CommandResult made = testutil::Run(command);
    ASSERT_EQ(made.ExitCode, 0) << command << made.Output;
    // PIL's reading of the uncut file gives the reference indices.
    const Indices whole = PilRead(dir, gif);
    ASSERT_EQ(whole.Width, 64);
    ASSERT_EQ(whole.Height, 64);
    ASSERT_EQ(whole.Data.size(), 64u * 64u);

    // Where the image data starts: after the header, its global table, the
    // extensions, the descriptor, its local table and the code size byte.
    const Bytes bytes = ReadFile(gif);
    // Walks like DataTerminators: past the header and global table, then past each 0x21
    // extension's introducer, label, sub-blocks and terminator.
    std::size_t at = 13 + ((bytes.at(10) & 0x80) ? 3u * (2u << (bytes[10] & 7)) : 0u);
    while (bytes.at(at) == 0x21) {
        for (at += 2; bytes.at(at) != 0; at += 1u + bytes[at]) {
        }
        ++at;
    }
    ASSERT_EQ(bytes.at(at), 0x2C);
    const std::uint8_t packed = bytes.at(at + 9);
    // Rows must be stored in order so that the first rows decoded match PIL's from the start. An
    // interlaced file stops the test here.
    ASSERT_EQ(packed & 0x40, 0) << "interlaced";
    at += 10 + ((packed & 0x80) ? 3u * (2u << (packed & 7)) : 0u) + 1;
    // More than 2000 data bytes keeps the cut deep in the data. The cut keeps half the bytes from
    // the data start, so a start of 800 in a 6000-byte file cuts at 3400.
    ASSERT_GT(bytes.size(), at + 2000);
    // Cut half way into the data: inside a sub-block, the common case.
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at + (bytes.size() - at) / 2));

    TGifPicture image;
    std::vector<std::string> warnings;
    // Collects every warning raised during the load so the under-run message can be looked for
    // among them.
    image.WarningHandler = [&](TPersistent&, int, const std::string& m) { warnings.push_back(m); };
    TMemoryStream stream(cut);
    // A cut inside the data must load, not throw.
    ASSERT_NO_THROW(image.LoadFromStream(stream));
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Decoder bit buffer under-run"), warnings.end());
    ASSERT_EQ(image.Frames.Count(), 1);
    TGIFSubImage& frame = *image.Frames.Frame(0);
    ASSERT_EQ(frame.FrameWidth(), 64);
    ASSERT_EQ(frame.FrameHeight(), 64);
    ASSERT_EQ(frame.PixelDataSize(), whole.Data.size());
    // The pixels read are PIL's, from the first row on; the rest keep the
    // initial index.
    const Bytes ours(frame.PixelData(), frame.PixelData() + frame.PixelDataSize());
    // read counts the leading pixels that equal PIL's, up to the first difference.
    const auto read = static_cast<std::size_t>(
        std::mismatch(ours.begin(), ours.end(), whole.Data.begin()).first - ours.begin());
    // At least 16 of the 64 rows must come through, but not the whole picture.
    EXPECT_GE(read, 16u * 64u);
    EXPECT_LT(read, ours.size());
    // A negative TransparentIndex is taken as 0. Every pixel past the matched ones must hold this
    // value.
    const auto initial = static_cast<std::uint8_t>(std::max(0, frame.TransparentIndex()));
    EXPECT_TRUE(std::all_of(ours.begin() + static_cast<std::ptrdiff_t>(read), ours.end(),
                            [&](std::uint8_t i) { return i == initial; }));
}

// Builds each GIF with ReferenceGif and checks that gif2rgb shows the test colours. PicDump must
// then decode the same file to the same colours.
TEST(GifOutsideWriters, EveryCodeSizeAndDeferredClearsReadAsGiflibReadsThem)
{
    // Code size 1 is rare, but giflib reads it: the code width grows right
    // after the first code, as the encoder's next code already needs 3 bits.
    TempDir dir;
    std::mt19937 random(11);
    struct Case {
        int Width, Height, Bits, CodeSize;
        bool Deferred;
        std::size_t BlockSize;
    };
    // The cases cover code size 1, a single pixel, a single row and a single column, and code
    // sizes above the depth (13 x 7 at 1 bit, 20 x 20 at 2 bits with code size 7). They also cover
    // full tables with deferred clears, and one-byte sub-blocks so that codes cross block
    // boundaries.
    const std::vector<Case> cases = {
        {31, 17, 1, 1, false, 255}, {301, 217, 1, 1, false, 255}, {1, 1, 1, 1, false, 255},
        {97, 1, 2, 2, false, 255},  {1, 97, 2, 2, false, 255},    {13, 7, 1, 2, false, 255},
        {301, 217, 4, 4, true, 255}, {401, 317, 8, 8, true, 255}, {301, 217, 8, 8, false, 255},
        {61, 43, 8, 8, false, 1},   {20, 20, 2, 7, false, 255},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.Width) + "x" + std::to_string(c.Height) + " code size " +
                                 std::to_string(c.CodeSize) + (c.Deferred ? " deferred" : "");
        // Pixels come in groups of 7. Groups whose number is a multiple of 3 hold that number, the
        // rest random values, all taken modulo 2^Bits.
        Bytes indices(static_cast<std::size_t>(c.Width) * c.Height);
        // Runs and noise, so that strings grow long and the table fills.
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = static_cast<std::uint8_t>(((i / 7) % 3 ? random() : i / 7) % (1u << c.Bits));
        const std::string gif = dir.File("ref.gif");
        // Each case overwrites the same path.
        WriteFile(gif, ReferenceGif(c.Width, c.Height, c.Bits, indices, c.CodeSize, c.Deferred, c.BlockSize));
        const RgbImage want = TestColours(c.Width, c.Height, indices);
        ExpectSame(GiflibRead(dir, gif, c.Width, c.Height), want, what + " giflib");
        const DumpResult ours = PicDump(gif);
        ASSERT_TRUE(ours.Ok) << what << ours.Error;
        ExpectSame(ours.Image, want, what + " ours");
    }
}

TEST(GifOutsideDecoders, ReadOurOddSizesFullTablesAndShortInterlacedFrames)
{
    TempDir dir;
    std::mt19937 random(17);
    struct Case {
        int Width, Height, Bits;
        bool Interlaced;
    };
    // 1 x 1 at both extreme depths, one column, one row, large frames at 1 and 8 bits, and a 640 x
    // 3 interlaced frame.
    std::vector<Case> cases = {{1, 1, 1, false}, {1, 1, 8, false}, {1, 97, 2, false}, {97, 1, 8, false},
                               {301, 217, 8, false}, {301, 217, 1, false}, {640, 3, 8, true}};
    // Interlaced heights 1 to 9 fill the four passes unevenly. At height 1 only the first pass,
    // rows 0, 8 and on, has any rows.
    for (int height = 1; height <= 9; ++height)
        cases.push_back({5, height, 3, true});
    for (const Case& c : cases) {
        for (std::uint8_t method : {emLZW, emRLE}) {
            const std::string what = std::to_string(c.Width) + "x" + std::to_string(c.Height) + " bits " +
                                     std::to_string(c.Bits) + (method == emRLE ? " RLE" : " LZW") +
                                     (c.Interlaced ? " interlaced" : "");
            TGifPicture image;
            image.EncodingMethod = method;
            const TPalette colours = TestPalette(c.Bits);
            // Every case uses the global table, which interlaced frames need when we write them.
            image.Header.GlobalTable.LoadPalette(colours);
            auto frame = std::make_unique<TGIFSubImage>(&image);
            frame->PlaceFrame(0, 0, c.Width, c.Height);
            Bytes indices(frame->PixelDataSize());
            // Pixels come in groups of 5. Every fourth group holds the ramp i / 5, and the others
            // hold random values.
            for (std::size_t i = 0; i < indices.size(); ++i)
                indices[i] = static_cast<std::uint8_t>(((i / 5) % 4 ? random() : i / 5) % (1u << c.Bits));
            std::copy(indices.begin(), indices.end(), frame->PixelData());
            frame->SetInterlaced(c.Interlaced);
            image.AddFrame(std::move(frame));
            const std::string gif = dir.File("ours.gif");
            image.SaveToFile(gif);

            const RgbImage want = TestColours(c.Width, c.Height, indices);
            const Indices pil = PilRead(dir, gif);
            ASSERT_EQ(pil.Width, c.Width) << what;
            ASSERT_EQ(pil.Height, c.Height) << what;
            EXPECT_TRUE(pil.Data == indices) << what;
            ExpectSame(GiflibRead(dir, gif, c.Width, c.Height), want, what + " giflib");
            ExpectSame(ImageMagickRead(dir, gif), want, what + " ImageMagick");
        }
    }
}

TEST(GifOutsideDecoders, ReadOurLongRunsAtEveryDepth)
{
    // Runs of every length up to many thousands, one colour each: the
    // run-length encoder's long codes and clears, the LZW encoder's long strings.
    TempDir dir;
    const int width = 1009, height = 601;
    for (int bits : {1, 2, 5, 8}) {
        Bytes indices;
        // Runs grow as run * 5 / 4 + 1, giving 1, 2, 3, 4, 6, 8, 11, 14 and on. The colour steps
        // as colour * 7 + 3 modulo 2^bits, so at 1 bit it alternates 0 and 1. The last run is cut
        // short so that exactly 1009 * 601 = 606409 indices are made.
        for (int run = 1, colour = 0; indices.size() < static_cast<std::size_t>(width) * height;
             run = run * 5 / 4 + 1, colour = (colour * 7 + 3) % (1 << bits))
            indices.insert(indices.end(), std::min<std::size_t>(run, std::size_t(width) * height - indices.size()),
                           static_cast<std::uint8_t>(colour));
        for (std::uint8_t method : {emLZW, emRLE}) {
            const std::string what = "bits " + std::to_string(bits) + (method == emRLE ? " RLE" : " LZW");
            TGifPicture image;
            image.EncodingMethod = method;
            const TPalette colours = TestPalette(bits);
            auto frame = std::make_unique<TGIFSubImage>(&image);
            frame->ColorMap().LoadPalette(colours);
            frame->PlaceFrame(0, 0, width, height);
            // The frame's buffer must be as large as the prepared indices before the copy.
            ASSERT_EQ(frame->PixelDataSize(), indices.size());
            std::copy(indices.begin(), indices.end(), frame->PixelData());
            image.AddFrame(std::move(frame));
            const std::string gif = dir.File("runs.gif");
            image.SaveToFile(gif);
            const Indices pil = PilRead(dir, gif);
            ASSERT_EQ(pil.Width, width) << what;
            ASSERT_EQ(pil.Height, height) << what;
            EXPECT_TRUE(pil.Data == indices) << what;
            const RgbImage want = TestColours(width, height, indices);
            ExpectSame(GiflibRead(dir, gif, width, height), want, what + " giflib");
        }
    }
}

TEST(GifOutsideWriters, TheirAnimationsSurviveOurLoadAndSave)
{
    // Loaded and saved again with both encoders: ImageMagick composes every
    // frame of our file as it composes theirs, and gifsicle sees the same
    // frames, loop count and comment.
    TempDir dir;
    const std::string base = dir.File("base.ppm"), anim = dir.File("anim.gif"), opt = dir.File("opt.gif");
    ASSERT_EQ(testutil::Run(Tool("convert") + " -size 67x41 plasma:fractal -seed 9 " + Quote(base)).ExitCode, 0);
    // Three frames with delay 7 and loop count 4 in 32 colours, the third interlaced. gifsicle
    // then optimises the animation and adds a comment.
    ASSERT_EQ(testutil::Run(Tool("convert") + " -delay 7 " + Quote(base) + " \\( " + Quote(base) +
                  " -fill red -draw 'rectangle 3,4 30,20' \\) \\( " + Quote(base) +
                  " -fill blue -draw 'rectangle 40,5 60,35' -interlace GIF \\) -colors 32 -loop 4 " + Quote(anim))
                  .ExitCode,
              0);
    ASSERT_EQ(testutil::Run(Tool("gifsicle") + " -O3 --comment 'deux mots' " + Quote(anim) + " -o " + Quote(opt)).ExitCode, 0);
    // The reference summary is taken once, from the optimised source.
    const std::string theirInfo = testutil::Run(Tool("gifsicle") + " --info " + Quote(opt)).Output;
    for (std::uint8_t method : {emLZW, emRLE}) {
        // Each round loads the file afresh, so each encoder starts from the source and not from
        // the other's save.
        TGifPicture image;
        image.LoadFromFile(opt);
        ASSERT_EQ(image.Frames.Count(), 3);
        image.EncodingMethod = method;
        const std::string ours = dir.File(method == emRLE ? "rle.gif" : "lzw.gif");
        image.SaveToFile(ours);
        const std::string what = method == emRLE ? "RLE" : "LZW";
        for (int frame = 0; frame < 3; ++frame) {
            // The composed frames of the source and of our resave must match exactly.
            const RgbImage want = ImageMagickRead(dir, opt, frame, true);
            ExpectSame(ImageMagickRead(dir, ours, frame, true), want, what + " frame " + std::to_string(frame));
        }
        // gifsicle's summary names the file; the rest must match.
        std::string info = testutil::Run(Tool("gifsicle") + " --info " + Quote(ours)).Output;
        // Drops everything before the first newline and keeps the newline and all that follows.
        auto strip = [](std::string s) { return s.substr(s.find('\n')); };
        EXPECT_EQ(strip(info), strip(theirInfo)) << what;
    }
}

TEST(GifOutsideWriters, EveryCutOfTheirAnimationsIsToldOrLeavesWholeFrames)
{
    TempDir dir;
    const std::string base = dir.File("base.ppm"), im = dir.File("im.gif"), pil = dir.File("pil.gif");
    ASSERT_EQ(testutil::Run(Tool("convert") + " -size 48x32 plasma:fractal -seed 5 " + Quote(base)).ExitCode, 0);
    // ImageMagick: a looping extension, a graphic control extension per
    // frame, the second frame interlaced.
    const std::string imCommand = Tool("convert") + " -delay 5 " + Quote(base) + " \\( " + Quote(base) +
                                  " -fill red -draw 'rectangle 3,4 30,20' -interlace GIF \\) \\( " + Quote(base) +
                                  " -fill blue -draw 'rectangle 20,5 40,25' \\) -colors 64 -loop 0 " + Quote(im);
    CommandResult made = testutil::Run(imCommand);
    ASSERT_EQ(made.ExitCode, 0) << imCommand << made.Output;
    // PIL: a comment, local colour tables, disposal methods.
    const std::string script = "import sys, random\n"
                               "from PIL import Image\n"
                               "random.seed(3)\n"
                               "frames = []\n"
                               "for f in range(3):\n"
                               "    im = Image.new('RGB', (40, 30))\n"
                               "    im.putdata([((x * 6) % 256, (y * 8 + (40 * f if 8 < x < 30 else 0)) % 256,\n"
                               "                 random.randrange(0, 256, 32)) for y in range(30) for x in range(40)])\n"
                               "    frames.append(im.quantize(64))\n"
                               "frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], loop=0,\n"
                               "               duration=40, disposal=[1, 2, 1], comment=b'trois images')\n";
    // The script goes in by -c, with the output path as its argument.
    made = testutil::Run(PythonWithPil() + " -c " + Quote(script) + " " + Quote(pil));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    // Both files are cut at every length.
    ExpectEveryCutToldOrWhole(ReadFile(im), "ImageMagick");
    ExpectEveryCutToldOrWhole(ReadFile(pil), "PIL");
}

// Makes GIFs with ImageMagick, gifsicle, PIL and giflib's tools, plus two saves of our own. Each
// must load with no read warning and no call to the warning handler, and with as many frames as
// gifsicle counts.
TEST(GifOutsideWriters, NoFileOfTheirsOrOursSaysItLostAnything)
{
    TempDir dir;
    const std::string base = dir.File("base.ppm");
    ASSERT_EQ(testutil::Run(Tool("convert") + " -size 53x37 plasma:fractal -seed 3 " + Quote(base)).ExitCode, 0);
    // Quotes a path in the temporary directory.
    auto file = [&dir](const std::string& name) { return Quote(dir.File(name)); };
    const std::string convert = Tool("convert"), gifsicle = Tool("gifsicle"), python = PythonWithPil();
    // Shared ImageMagick arguments for three frames: the base, then copies with a red and a blue
    // rectangle.
    const std::string frames = " -delay 5 " + Quote(base) + " \\( " + Quote(base) +
                               " -fill red -draw 'rectangle 3,4 30,20' \\) \\( " + Quote(base) +
                               " -fill blue -draw 'rectangle 20,5 40,25' \\) ";
    const std::string pil = "import sys\n"
                            "from PIL import Image\n"
                            "a = Image.open(sys.argv[1]).convert('RGB')\n"
                            "b = a.transpose(Image.Transpose.FLIP_LEFT_RIGHT)\n"
                            "a.quantize(200).save(sys.argv[2] + '/pil-p.gif')\n"
                            "a.convert('1').save(sys.argv[2] + '/pil-1.gif')\n"
                            "a.convert('L').save(sys.argv[2] + '/pil-l.gif', interlace=False)\n"
                            "a.resize((1, 1)).save(sys.argv[2] + '/pil-tiny.gif')\n"
                            "a.quantize(32).save(sys.argv[2] + '/pil-anim.gif', save_all=True, append_images=[b.quantize(32), a.quantize(8)],\n"
                            "                    loop=0, duration=[30, 40, 50], disposal=[0, 2, 3], transparency=0)\n";
    // Later commands read files made by earlier ones, such as im.gif, im-anim.gif, im-opt.gif and
    // sic.gif, so the order matters.
    const std::vector<std::string> commands = {
        // ImageMagick: many colours, two, interlaced, a single pixel, an
        // optimised animation of cropped transparent frames.
        convert + " " + Quote(base) + " -colors 200 " + file("im.gif"),
        convert + " " + Quote(base) + " -monochrome " + file("im-2.gif"),
        convert + " " + Quote(base) + " -colors 60 -interlace GIF " + file("im-i.gif"),
        convert + " -size 1x1 xc:red " + file("im-1x1.gif"),
        convert + frames + "-colors 64 -loop 0 " + file("im-anim.gif"),
        convert + frames + "-colors 64 -layers Optimize -loop 0 " + file("im-opt.gif"),
        // gifsicle: fewer colours with a comment, interlaced, optimised,
        // cropped with a transparent colour.
        gifsicle + " --colors 16 --comment 'un commentaire' --loopcount=3 " + file("im.gif") + " -o " + file("sic.gif"),
        gifsicle + " -i " + file("im-anim.gif") + " -o " + file("sic-i.gif"),
        gifsicle + " -O3 " + file("im-anim.gif") + " -o " + file("sic-opt.gif"),
        gifsicle + " --crop 5,5+20x10 --transparent 0 " + file("im.gif") + " -o " + file("sic-crop.gif"),
        // PIL: a palette, 1 bit, greys, a pixel, an animation with
        // disposals and transparency.
        python + " -c " + Quote(pil) + " " + Quote(base) + " " + Quote(dir.Path()),
        // giflib: its encoder behind giftool, interlaced and with new
        // disposals, and gifbuild from its own dump.
        Tool("giftool") + " -i 1 < " + file("im.gif") + " > " + file("lib-i.gif"),
        Tool("giftool") + " -x 2 -d 7 < " + file("im-opt.gif") + " > " + file("lib-x.gif"),
        Tool("gifbuild") + " -d " + file("sic.gif") + " > " + file("dump.txt") + " && " + Tool("gifbuild") + " " +
            file("dump.txt") + " > " + file("lib-build.gif"),
    };
    // Every tool must succeed before any file is checked.
    for (const std::string& command : commands) {
        const CommandResult made = testutil::Run(command);
        ASSERT_EQ(made.ExitCode, 0) << command << made.Output;
    }
    // Ours, by both encoders, plain and interlaced.
    for (std::uint8_t method : {emLZW, emRLE}) {
        TGifPicture image;
        // Each round loads the animation afresh, and frame 1 is made interlaced before saving so
        // that interlaced writing is covered.
        image.LoadFromFile(dir.File("im-anim.gif"));
        image.EncodingMethod = method;
        image.Frames.Frame(1)->SetInterlaced(true);
        image.SaveToFile(dir.File(method == emRLE ? "ours-rle.gif" : "ours-lzw.gif"));
    }
    const std::vector<std::string> names = {
        "im.gif",      "im-2.gif",    "im-i.gif",     "im-1x1.gif",   "im-anim.gif",    "im-opt.gif",
        "sic.gif",     "sic-i.gif",   "sic-opt.gif",  "sic-crop.gif", "pil-p.gif",      "pil-1.gif",
        "pil-l.gif",   "pil-tiny.gif", "pil-anim.gif", "lib-i.gif",   "lib-x.gif",      "lib-build.gif",
        "ours-lzw.gif", "ours-rle.gif"};
    for (const std::string& name : names) {
        const std::string path = dir.File(name);
        TGifPicture image;
        std::vector<std::string> warnings;
        image.WarningHandler = [&warnings](TPersistent&, int, const std::string& m) { warnings.push_back(m); };
        // Loading must not throw, and both the read warning and the handler must stay silent.
        ASSERT_NO_THROW(image.LoadFromFile(path)) << name;
        EXPECT_EQ(image.ReadWarning(), "") << name;
        EXPECT_TRUE(warnings.empty()) << name << ": " << warnings.front();
        // As many frames as gifsicle counts.
        const CommandResult info = testutil::Run(gifsicle + " --info " + Quote(path));
        // gifsicle's info says "1 image" or, for example, "3 images", so that text is searched for
        // in its output.
        const std::string count = std::to_string(image.Frames.Count()) + (image.Frames.Count() == 1 ? " image" : " images");
        EXPECT_NE(info.Output.find(count), std::string::npos) << name << info.Output;
    }
}
