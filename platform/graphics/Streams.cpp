/*
 * Implements byte streams whose exact-count helpers (ReadBuffer, WriteBuffer, CopyFrom and the
 * fixed-width integer readers and writers) rest only on the virtual Read, Write and Seek.
 * TMemoryStream keeps its bytes in a vector with a position that may stand past the end, and
 * writing there grows the vector. TFileStream opens a descriptor without waiting, keeps it only
 * for a regular file, and leaves reading, writing and seeking to THandleStream. A file opened
 * read-only remembers its size at opening, and its reads, seeks from the end and Size stop there.
 */
#include "Streams.h"

#include "Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

// Finds the end by seeking to it and then seeks back, so the caller's position is unchanged; a
// stream whose Seek throws makes Size throw too.
std::int64_t TStream::Size()
{
    std::int64_t pos = Seek(0, soCurrent);
    std::int64_t end = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return end;
}

void TStream::SetSize(std::int64_t)
{
    throw EStreamError("Stream size cannot be changed");
}

// Read may answer fewer bytes than asked, so it is called until count is reached, and an answer of
// 0 means the end came first. Example: asking 10 bytes with 4 left gets 4, then 0, and raises
// EReadError after those 4 bytes were consumed.
void TStream::ReadBuffer(void* buffer, std::size_t count)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        std::size_t n = Read(p + done, count - done);
        if (n == 0)
            throw EReadError("Erreur de lecture dans le flux");
        done += n;
    }
}

// Loops over short writes the same way; a Write that makes no progress raises EWriteError instead
// of looping for ever.
void TStream::WriteBuffer(const void* buffer, std::size_t count)
{
    auto* p = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        std::size_t n = Write(p + done, count - done);
        if (n == 0)
            throw EWriteError("Erreur d'écriture dans le flux");
        done += n;
    }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count)
{
    // Zero or a negative count copies the whole source from its start, so the source is rewound
    // and the count becomes its size.
    if (count <= 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer holds at most 64 KiB and never more than the copy; for an empty source it has
    // size 0 and the loop does not run.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
    std::int64_t left = count;
    // Example: 150000 bytes go as 65536, 65536 and 18928.
    while (left > 0) {
        auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= static_cast<std::int64_t>(n);
    }
    return count;
}

std::uint8_t TStream::ReadU8()
{
    std::uint8_t b;
    ReadBuffer(&b, 1);
    return b;
}

// Little-endian: the first byte is the low one, so 0x34 then 0x12 give 0x1234.
std::uint16_t TStream::ReadU16LE()
{
    std::uint8_t b[2];
    ReadBuffer(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t TStream::ReadU32LE()
{
    std::uint8_t b[4];
    ReadBuffer(b, 4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Big-endian: the first byte is the high one, so 0x12 then 0x34 give 0x1234.
std::uint16_t TStream::ReadU16BE()
{
    std::uint8_t b[2];
    ReadBuffer(b, 2);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t TStream::ReadU32BE()
{
    std::uint8_t b[4];
    ReadBuffer(b, 4);
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
}

void TStream::WriteU8(std::uint8_t v) { WriteBuffer(&v, 1); }

// The low byte goes first, the mirror of ReadU16LE; each cast keeps only the low 8 bits of its
// shift.
void TStream::WriteU16LE(std::uint16_t v)
{
    std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    WriteBuffer(b, 2);
}

void TStream::WriteU32LE(std::uint32_t v)
{
    std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    WriteBuffer(b, 4);
}

void TStream::WriteU16BE(std::uint16_t v)
{
    std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    WriteBuffer(b, 2);
}

void TStream::WriteU32BE(std::uint32_t v)
{
    std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    WriteBuffer(b, 4);
}

// --- TMemoryStream

std::size_t TMemoryStream::Read(void* buffer, std::size_t count)
{
    // A position past the end, left there by Seek, reads nothing instead of failing.
    if (FPos >= FData.size() || count == 0)
        return 0;
    std::size_t n = std::min(count, FData.size() - FPos);
    std::memcpy(buffer, FData.data() + FPos, n);
    FPos += n;
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count)
{
    if (count == 0)
        return 0;
    // The bytes may come from this stream's own memory, which growing moves.
    const auto* src = static_cast<const std::uint8_t*>(buffer);
    // std::less gives a total order on pointers, so testing a foreign pointer against this
    // vector's range is defined.
    std::less<const std::uint8_t*> before;
    bool inside = !FData.empty() && !before(src, FData.data()) && before(src, FData.data() + FData.size());
    std::size_t offset = inside ? static_cast<std::size_t>(src - FData.data()) : 0;
    // The end FPos + count is checked against max_size before it is added, so the sum cannot wrap.
    if (FPos > FData.max_size() || count > FData.max_size() - FPos)
        OutOfMemoryError();
    try {
        // resize value-initialises new bytes, so a gap left by seeking past the end becomes zeros
        // before the written bytes land after it.
        if (FPos + count > FData.size())
            FData.resize(FPos + count);
    } catch (const std::bad_alloc&) {
        OutOfMemoryError();
    } catch (const std::length_error&) {
        OutOfMemoryError();
    }
    // memmove, not memcpy, because a source inside the vector may overlap the target.
    if (inside)
        src = FData.data() + offset;
    std::memmove(FData.data() + FPos, src, count);
    FPos += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = origin == soBeginning ? 0
                        : origin == soCurrent ? static_cast<std::int64_t>(FPos)
                                              : static_cast<std::int64_t>(FData.size());
    std::int64_t target;
    // A sum that overflows int64 or falls below 0 is rejected; a position past the end is accepted
    // and only reads as end of data.
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        throw EStreamError("Position de flux incorrecte");
    FPos = static_cast<std::size_t>(target);
    return target;
}

void TMemoryStream::SetSize(std::int64_t newSize)
{
    if (newSize < 0)
        throw EStreamError("Taille de flux incorrecte");
    // A size the vector can never hold goes to OutOfMemoryError before resize is tried, as do the
    // exceptions resize raises.
    if (static_cast<std::uint64_t>(newSize) > FData.max_size())
        OutOfMemoryError();
    try {
        FData.resize(static_cast<std::size_t>(newSize));
    } catch (const std::bad_alloc&) {
        OutOfMemoryError();
    } catch (const std::length_error&) {
        OutOfMemoryError();
    }
    // Shrinking below the position pulls the position back to the new end.
    if (FPos > FData.size())
        FPos = FData.size();
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPos = 0;
}

std::vector<std::uint8_t> TMemoryStream::TakeData()
{
    FPos = 0;
    return std::move(FData);
}

void TMemoryStream::LoadFromStream(TStream& stream)
{
    // The source is read whole from its start, whatever its position was; if it yields fewer bytes
    // than its Size, ReadBuffer raises EReadError.
    stream.SetPosition(0);
    std::int64_t size = stream.Size();
    Clear();
    SetSize(size);
    if (size > 0)
        stream.ReadBuffer(FData.data(), FData.size());
    FPos = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead);
    LoadFromStream(file);
}

// --- TFileStream

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : THandleStream(fileName)
{
    // fmCreate is tested first: its low two bits are 0, the same as fmOpenRead, so the (mode & 3)
    // tests alone would open it read-only.
    int flags;
    if (mode == fmCreate)
        flags = O_RDWR | O_CREAT | O_TRUNC;
    else if ((mode & 3) == fmOpenWrite)
        flags = O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite)
        flags = O_RDWR;
    else
        flags = O_RDONLY;
    // O_NONBLOCK keeps open from waiting; TakeRegularFile clears it again. O_CLOEXEC keeps the
    // descriptor out of started programs.
    flags |= O_NONBLOCK | O_CLOEXEC;
    // The mode 0666 counts only when O_CREAT makes a new file, and the process umask reduces it.
    FHandle = ::open(fileName.c_str(), flags, 0666);
    if (FHandle < 0) {
        std::string reason = std::strerror(errno);
        if (mode == fmCreate)
            throw EFCreateError("Impossible de créer le fichier " + fileName + " (" + reason + ")");
        throw EFOpenError("Impossible d'ouvrir le fichier " + fileName + " (" + reason + ")");
    }
    // Only a descriptor opened read-only records the file's present size as its end.
    TakeRegularFile(flags, (flags & O_ACCMODE) == O_RDONLY, mode == fmCreate);
}

TFileStream::TFileStream(int folder, const std::string& name, const std::string& shownName)
    : THandleStream(shownName)
{
    // O_NOFOLLOW makes the open fail when name is a symbolic link instead of opening its target.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    FHandle = ::openat(folder, name.c_str(), flags);
    if (FHandle < 0)
        throw EFOpenError("Impossible d'ouvrir le fichier " + shownName + " (" + std::strerror(errno) + ")");
    TakeRegularFile(flags, true, false);
}

void TFileStream::TakeRegularFile(int openFlags, bool reading, bool creating)
{
    // fstat checks the open descriptor, so the file judged is the very one that will be read even
    // if its name is replaced meanwhile.
    struct stat st{};
    std::string why;
    if (::fstat(FHandle, &st) != 0)
        why = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        why = "c'est un dossier";
    else if (!S_ISREG(st.st_mode))
        why = "ce n'est pas un fichier ordinaire";
    else if (::fcntl(FHandle, F_SETFL, openFlags & ~O_NONBLOCK) != 0)
        why = std::strerror(errno);
    // The descriptor is closed and set to -1 before raising, so the THandleStream destructor,
    // which still runs, does not close it again.
    if (!why.empty()) {
        ::close(FHandle);
        FHandle = -1;
        if (creating)
            throw EFCreateError("Impossible de créer le fichier " + FFileName + " (" + why + ")");
        throw EFOpenError("Impossible d'ouvrir le fichier " + FFileName + " (" + why + ")");
    }
    if (reading)
        FReadEnd = static_cast<std::int64_t>(st.st_size);
}

THandleStream::~THandleStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

std::size_t THandleStream::Read(void* buffer, std::size_t count)
{
    // A read-only file's count is cut to what is left before FReadEnd. Example: FReadEnd 100, FPos
    // 90, count 64 reads at most 10; at 100 it answers 0 without calling read.
    if (FReadEnd >= 0) {
        if (FPos >= FReadEnd)
            return 0;
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(FReadEnd - FPos)));
    }
    // A read interrupted by a signal is retried; any other error raises EReadError with the
    // system's reason.
    for (;;) {
        ssize_t n = ::read(FHandle, buffer, count);
        if (n >= 0) {
            FPos += n;
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR)
            throw EReadError("Erreur de lecture du fichier " + FFileName + " (" + std::strerror(errno) + ")");
    }
}

std::size_t THandleStream::Write(const void* buffer, std::size_t count)
{
    for (;;) {
        // May write fewer than count, and WriteBuffer loops for the rest; EINTR is retried as in
        // Read.
        ssize_t n = ::write(FHandle, buffer, count);
        if (n >= 0) {
            FPos += n;
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR)
            throw EWriteError("Erreur d'écriture du fichier " + FFileName + " (" + std::strerror(errno) + ")");
    }
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    // With FReadEnd set, asking the position answers FPos with no system call, and an offset from
    // the end becomes one from the start. Example: FReadEnd 1000 and Seek(-10, soEnd) seek to 990
    // even if the file grew since.
    if (FReadEnd >= 0) {
        // The position is known here; the end is the one the file had.
        if (origin == soCurrent && offset == 0)
            return FPos;
        if (origin == soEnd) {
            if (__builtin_add_overflow(FReadEnd, offset, &offset))
                throw EStreamError("Position de flux incorrecte dans " + FFileName);
            whence = SEEK_SET;
        }
    }
    off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    // lseek refuses a negative result, which raises EStreamError; FPos takes the system's answer.
    if (r < 0)
        throw EStreamError("Position de flux incorrecte dans " + FFileName);
    FPos = static_cast<std::int64_t>(r);
    return FPos;
}

std::int64_t THandleStream::Size()
{
    // A read-only file reports its size at opening; any other goes through the base's seek to the
    // end and back.
    return FReadEnd >= 0 ? FReadEnd : TStream::Size();
}

void THandleStream::SetSize(std::int64_t newSize)
{
    if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
        throw EWriteError("Impossible de changer la taille du fichier " + FFileName);
}
