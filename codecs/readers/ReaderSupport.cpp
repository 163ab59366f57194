/*
 * Gives the image readers their shared steps: checking a picture's size and the file's room before
 * a bitmap is allocated, reading without throwing at the stream's end, building grey palettes, and
 * raising errors whose messages start with the format's short name. PrepareBitmap empties the
 * bitmap, then sets its format and palette, and only then its size.
 */
#include "ReaderSupport.h"

#include "Exceptions.h"

#include <new>
#include <string>

void PrepareBitmap(TBitmap& bitmap, TPixelFormat format, std::int64_t width, std::int64_t height,
                   const TPalette& palette, const char* message)
{
    // Sides are checked as 64-bit values before the cast to int below, so a side above INT32_MAX
    // is refused rather than wrapped.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        throw Exception(message);
    CheckPixelBudget(width, height);
    bitmap.SetSize(0, 0);
    bitmap.SetPixelFormat(format);
    if (format == pf1bit || format == pf4bit || format == pf8bit)
        bitmap.SetPalette(palette);
    bitmap.SetSize(static_cast<int>(width), static_cast<int>(height));
}

void CheckEncodable(TStream& stream, std::uint64_t rawBytes, std::uint64_t maxExpansion, const char* message)
{
    // A stream positioned past its end counts as having no bytes left.
    const std::int64_t left = stream.Remaining();
    const std::uint64_t bytesLeft = left > 0 ? static_cast<std::uint64_t>(left) : 0;
    // bytesLeft x maxExpansion, saturating: only a shortfall refuses.
    if (maxExpansion != 0 && bytesLeft > UINT64_MAX / maxExpansion)
        return;
    // For example, 10 bytes left at a maxExpansion of 128 allow at most 1280 raw bytes; with
    // maxExpansion 0, any nonzero rawBytes is refused.
    if (rawBytes > bytesLeft * maxExpansion)
        throw Exception(message);
}

TPalette GreyPalette(int count, int step)
{
    TPalette palette(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        // For example, k 15 at step 17 gives 255.
        const auto v = static_cast<std::uint8_t>(k * step);
        palette[static_cast<std::size_t>(k)] = TPaletteEntry{v, v, v, 0};
    }
    return palette;
}

std::size_t ReadUpTo(TStream& stream, std::uint8_t* buffer, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = stream.Read(buffer + done, count - done);
        // A read of zero bytes ends the loop; shorter reads are repeated until count is reached.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

std::vector<std::uint8_t> MakeBuffer(std::size_t size, std::uint8_t fill)
{
    try {
        return std::vector<std::uint8_t>(size, fill);
    } catch (const std::bad_alloc&) {
        OutOfMemoryError();
    } catch (const std::length_error&) {
        OutOfMemoryError();
    }
}

void ShortFileError(const char* formatName)
{
    throw EReadError(ShortFileMessage(formatName));
}

std::string ShortFileMessage(const char* formatName)
{
    return std::string(formatName) + ": the file ends before the picture does.";
}

std::string DataEndsWarning(const char* formatName, bool endOfFile, const char* missing)
{
    return std::string(formatName) +
           (endOfFile ? ": the file ends before the picture does; " : ": the picture data ends early; ") + missing +
           ".";
}

void ReadOrShortFileError(TStream& stream, void* buffer, std::size_t count, const char* formatName)
{
    // A negative Remaining counts as short, so the format's short-file error is raised before
    // anything is read.
    if (stream.Remaining() < 0 || static_cast<std::uint64_t>(stream.Remaining()) < count)
        ShortFileError(formatName);
    stream.ReadBuffer(buffer, count);
}

void RefuseSave(const char* formatName)
{
    throw Exception(std::string(formatName) + " images cannot be saved.");
}

void RefuseLoad(const char* formatName)
{
    throw Exception(std::string(formatName) + " images cannot be read by this version.");
}
