// Loads a Kodak Photo-CD pack made of arbitrary bytes. A pack's pictures lie
// from 8 KB to 768 KB in, far beyond the inputs the fuzzer makes, so the
// bytes are repeated over a pack with its signature in place: they reach
// both orientation bytes and the pixel planes of the Base/16 picture (the
// pixel code is the same for every size, and the larger pictures take four
// and sixteen times as long). Short packs and wrong signatures are left to
// fuzz_readers, which passes bytes as they are.

#include "ImageReaders.h"

#include "Exceptions.h"
#include "Streams.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Up to the second orientation byte, which lies past the Base/16 and Base/4
// pictures.
constexpr std::size_t PackSize = 194635 + 1;

std::vector<std::uint8_t> Pack(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> pack(PackSize);
    for (std::size_t at = 0; size > 0 && at < pack.size(); at += size)
        std::memcpy(pack.data() + at, data, std::min(size, pack.size() - at));
    std::memcpy(pack.data() + 2048, "PCD_IPI", 7);
    return pack;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    SetPixelBudget(std::size_t{1} << 22);
    try {
        TPCDGraphic reader;
        reader.Resolution = 0;
        TMemoryStream stream(Pack(data, size));
        reader.LoadFromStream(stream);
        TMemoryStream out;
        reader.SaveToStream(out);
    } catch (const Exception&) {
    }
    return 0;
}
