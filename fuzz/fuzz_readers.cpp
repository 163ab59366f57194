// Loads arbitrary bytes with one of the reader classes, chosen by the first
// byte; the decoders get the rest raw as well. Only the graphics layer's
// exceptions are expected; anything else is a finding. For Photo-CD, a
// selector of 128 or above lays the rest over a whole pack (PhotoCdPack).

#include "ImageReaders.h"
#include "ReaderCompression.h"

#include "Exceptions.h"
#include "Streams.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint8_t ReaderCount = 11;
constexpr std::uint8_t PhotoCdSelector = 3;
// The base image (768 x 512, a record of 3 x 768 bytes a row pair) ends the
// pack.
constexpr std::size_t PhotoCdPackSize = 0x30000 + 256 * 3 * 768;

bool LaidOverAPack(std::uint8_t selector)
{
    return selector % ReaderCount == PhotoCdSelector && selector >= 128;
}

// A Photo-CD pack holds its images far beyond the inputs the fuzzer makes
// (the base image ends 786,432 bytes in, the second orientation byte lies at
// 194,635): the bytes are repeated over a whole pack and its signature put
// in place, so that they reach both orientation bytes and the pixel planes.
std::vector<std::uint8_t> PhotoCdPack(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> pack(PhotoCdPackSize);
    for (std::size_t at = 0; size > 0 && at < pack.size(); at += size)
        std::memcpy(pack.data() + at, data, std::min(size, pack.size() - at));
    std::memcpy(pack.data() + 2048, "PCD_IPI", 7);
    return pack;
}

std::unique_ptr<TBitmap> MakeReader(std::uint8_t selector)
{
    switch (selector % ReaderCount) {
    case 0:
        return std::make_unique<TTIFFGraphic>();
    case 1:
        return std::make_unique<TTargaGraphic>();
    case 2:
        return std::make_unique<TPCXGraphic>();
    case PhotoCdSelector: {
        auto reader = std::make_unique<TPCDGraphic>();
        // A laid-out pack gives the smallest image, Base/16: the pixel code
        // is the same for every size, and the base image takes 16 times as
        // long (some 170 ms in a fuzz build), which would starve the other readers.
        if (LaidOverAPack(selector))
            reader->Resolution = 0;
        return reader;
    }
    case 4:
        return std::make_unique<TPPMGraphic>();
    case 5:
        return std::make_unique<TSGIGraphic>();
    case 6:
        return std::make_unique<TAutodeskGraphic>();
    case 7:
        return std::make_unique<TCUTGraphic>();
    case 8:
        return std::make_unique<TRLAGraphic>();
    case 9:
        return std::make_unique<TGIFGraphic>();
    default:
        return std::make_unique<TPSDGraphic>();
    }
}

void Decoders(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> out(4096);
    TTIFFLZW tiff;
    TGIFLZW gif;
    gif.InitialCodeSize = static_cast<std::uint8_t>(2 + size % 7);
    TPackbitsRLE packbits;
    TPCXRLE pcx;
    TSGIRLE sgi;
    sgi.SampleSize = static_cast<std::uint8_t>(1 + size % 2);
    TCUTRLE cut;
    TRLADecoder rla;
    TDecoder* decoders[] = {&tiff, &gif, &packbits, &pcx, &sgi, &cut, &rla};
    for (TDecoder* d : decoders) {
        try {
            const std::uint8_t* src = data;
            d->Decode(src, out.data(), size, out.size() - size % 64);
        } catch (const Exception&) {
        }
    }
    for (std::uint8_t depth : {8, 16, 24, 32})
        DecodeTargaRLE(data, size, out.data(), out.size() - size % 64, depth);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    SetPixelBudget(std::size_t{1} << 22);
    Decoders(data + 1, size - 1);
    try {
        std::unique_ptr<TBitmap> reader = MakeReader(data[0]);
        TMemoryStream stream(LaidOverAPack(data[0]) ? PhotoCdPack(data + 1, size - 1)
                                                    : std::vector<std::uint8_t>(data + 1, data + size));
        reader->LoadFromStream(stream);
        if (!reader->Empty()) {
            TMemoryStream out;
            reader->SaveToStream(out);
        }
    } catch (const Exception&) {
    }
    return 0;
}
