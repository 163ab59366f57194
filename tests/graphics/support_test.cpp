/*
 * Tests the support layer the picture classes stand on: rounding and scaling arithmetic, memory
 * and file streams, atomic saving, the registry that maps file extensions to graphic classes, and
 * clipboard format names. The stream tests check that short reads raise, that positions reach past
 * 4 GiB, and that only regular files open, with each refusal naming the path. The atomic-saving
 * tests check that a failed or refused save leaves the old file and no temporary entry behind,
 * that links are written through, and that a file in a folder its user may not write is still
 * replaced whole. Two helpers set up the conditions those tests need: running as a user barred
 * from the folder, and a private mount namespace where a read-only tmpfs can be mounted. Tests
 * that could block run under EXPECT_DONE_WITHIN with a 15-second bound.
 */
#include "AtomicFile.h"
#include "Bitmap.h"
#include "Exceptions.h"
#include "Jpeg.h"
#include "Numeric.h"
#include "Picture.h"
#include "Streams.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Round rounds halves to even, so 2.5 → 2 and 3.5 → 4, and negatives mirror them; a hair above the
// half, 2.5000001, goes up to 3. Trunc drops the fraction toward zero, so -1.7 → -1, and a NaN
// yields 0.
TEST(Numeric, RoundsHalvesToEven)
{
    EXPECT_EQ(Round(2.5L), 2);
    EXPECT_EQ(Round(3.5L), 4);
    EXPECT_EQ(Round(-2.5L), -2);
    EXPECT_EQ(Round(-3.5L), -4);
    EXPECT_EQ(Round(2.5000001L), 3);
    EXPECT_EQ(Round(0.49999999L), 0);
    EXPECT_EQ(Trunc(-1.7L), -1);
    EXPECT_EQ(Trunc(1.99L), 1);
    EXPECT_EQ(Trunc(std::numeric_limits<long double>::quiet_NaN()), 0);
}

// Values beyond the int64 range saturate instead of wrapping: 1e30 rounds to max, -1e30 to min,
// and the infinities truncate to the matching end.
TEST(Numeric, RoundAndTruncAtTheEndsOf64Bits)
{
    constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    // Every 64-bit integer is exact in extended precision and comes back as itself.
    for (std::int64_t v : {lo, lo + 1, lo + 2, hi - 1, hi, std::int64_t{-1}, std::int64_t{0}}) {
        EXPECT_EQ(Round(static_cast<Extended>(v)), v) << v;
        EXPECT_EQ(Trunc(static_cast<Extended>(v)), v) << v;
    }
    // -9223372036854775807.5 lies halfway between lo + 1 (odd) and lo (even), so Round picks lo
    // while Trunc, going toward zero, gives lo + 1.
    EXPECT_EQ(Round(-9223372036854775807.5L), lo);
    EXPECT_EQ(Trunc(-9223372036854775807.5L), lo + 1);
    // 9223372036854775806.5 lies between hi - 1 (even) and hi (odd), so half-to-even gives hi - 1.
    EXPECT_EQ(Round(9223372036854775806.5L), hi - 1);
    // Both -0.5 and 0.5 go to the even neighbour 0, and -1.5 goes to -2.
    EXPECT_EQ(Round(-0.5L), 0);
    EXPECT_EQ(Round(0.5L), 0);
    EXPECT_EQ(Round(-1.5L), -2);
    EXPECT_EQ(Round(4611686018427387904.5L), 4611686018427387904); // 2^62 + 1/2: even stays
    EXPECT_EQ(Round(1e30L), hi);
    EXPECT_EQ(Round(-1e30L), lo);
    EXPECT_EQ(Trunc(std::numeric_limits<Extended>::infinity()), hi);
    EXPECT_EQ(Trunc(-std::numeric_limits<Extended>::infinity()), lo);
}

// The expected MulDiv rounds the half away from zero, unlike Round: 10*3/4 = 7.5 → 8, and each
// sign change mirrors it to -8. A zero divisor or a quotient outside 32-bit int gives -1; for
// example 0x40000000*8 = 2^33 does not fit.
TEST(Numeric, MulDivRoundsHalfAwayFromZeroAndGuardsZero)
{
    EXPECT_EQ(MulDiv(10, 3, 4), 8);  // 7.5
    EXPECT_EQ(MulDiv(-10, 3, 4), -8);
    EXPECT_EQ(MulDiv(10, 3, -4), -8);
    EXPECT_EQ(MulDiv(7, 1, 3), 2);   // 2.33
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
    EXPECT_EQ(MulDiv(0x40000000, 8, 1), -1); // beyond 32 bits
    EXPECT_EQ(MulDiv(100000, 100000, 100000), 100000); // 64-bit product
    // -0.5 rounds away from zero to -1, and 5/-2 = -2.5 to -3. Here -1 is a genuine result, not
    // the error mark.
    EXPECT_EQ(MulDiv(-1, 1, 2), -1);                    // -0.5
    EXPECT_EQ(MulDiv(5, 1, -2), -3);                    // -2.5
    EXPECT_EQ(MulDiv(-5, -1, 3), 2);                    // 1.67
    EXPECT_EQ(MulDiv(INT32_MAX, INT32_MAX, INT32_MAX), INT32_MAX);
    // INT32_MIN / -1 is 2^31, one past INT32_MAX, so it gets the same -1 as any overflow.
    EXPECT_EQ(MulDiv(INT32_MIN, 1, -1), -1);            // 2^31 does not fit
    EXPECT_EQ(MulDiv(0, 5, -3), 0);
}

// ReadBuffer raises EReadError when fewer bytes remain than asked, and 3 bytes cannot fill 4. From
// position 1, ReadU16LE takes bytes 2 and 3 as little-endian 0x0302, which leaves nothing for
// ReadU8.
TEST(Streams, ShortReadsRaiseAndPositionsAre64Bit)
{
    TMemoryStream m(std::vector<std::uint8_t>{1, 2, 3});
    std::uint8_t buf[4];
    EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);
    m.SetPosition(1);
    EXPECT_EQ(m.ReadU16LE(), 0x0302);
    EXPECT_THROW(m.ReadU8(), EReadError);

    testutil::TempDir dir;
    TFileStream f(dir.File("big"), fmCreate);
    const std::int64_t far = (std::int64_t{5} << 30) + 7; // beyond 4 GiB, sparse
    // 5 GiB + 7 needs more than 32 bits. Sizing the file to far + 1 makes far the last byte, so
    // writing there leaves Position and Size both at far + 1.
    f.SetSize(far + 1);
    EXPECT_EQ(f.Seek(far, soBeginning), far);
    f.WriteU8(9);
    EXPECT_EQ(f.Position(), far + 1);
    EXPECT_EQ(f.Size(), far + 1);
}

TEST(Streams, MemoryStreamPositionsAtTheLimitsRaiseStreamErrors)
{
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    TMemoryStream m(std::vector<std::uint8_t>{1, 2, 3, 4});
    // Seeking to max itself is allowed, but 10 further would overflow int64, and a negative
    // absolute position is refused. Both raise EStreamError.
    m.Seek(max, soBeginning);
    EXPECT_THROW(m.Seek(10, soCurrent), EStreamError);
    EXPECT_THROW(m.Seek(-5, soBeginning), EStreamError);
    m.Seek(max, soBeginning);
    EXPECT_THROW(m.WriteU8(1), EOutOfMemory) << "no memory holds a byte at the last position";
    // The failed write leaves the size at its 4 bytes.
    EXPECT_EQ(m.Size(), 4);
    m.SetPosition(4);
    std::uint8_t b;
    // At the end of the data, Read returns 0 for any count instead of raising. Only ReadBuffer
    // turns a short count into an error.
    EXPECT_EQ(m.Read(&b, 0), 0u);
    EXPECT_EQ(m.Read(&b, 1), 0u);
}

TEST(Streams, MemoryStreamCopiesFromItsOwnMemory)
{
    // Appending a stream's own bytes grows, and so moves, the memory they
    // are read from.
    std::vector<std::uint8_t> data(1000);
    // Each byte i*7, cut to 8 bits, gives a pattern in which copied ranges can be told from the
    // original.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    TMemoryStream m(data);
    m.Seek(0, soEnd);
    // The source pointer is the stream's own memory, and the append grows that memory. The second
    // half must still equal the first.
    m.WriteBuffer(m.Memory(), 1000);
    ASSERT_EQ(m.Size(), 2000);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), m.Data().begin() + 1000));
    // Overlapping ranges within the stream.
    m.SetPosition(1);
    // Bytes 0..9 written onto 1..10 overlap. Each byte i + 1 must end as data[i], as with memmove,
    // not as a run of data[0].
    m.WriteBuffer(m.Memory(), 10);
    EXPECT_EQ(m.Data()[1], data[0]);
    EXPECT_EQ(m.Data()[10], data[9]);

    TMemoryStream empty, copy;
    // A count of 0 copies the whole source, and an empty source gives 0 bytes.
    EXPECT_EQ(copy.CopyFrom(empty, 0), 0);
    EXPECT_EQ(copy.Size(), 0);
    TMemoryStream source(data);
    source.SetPosition(500);
    EXPECT_EQ(copy.CopyFrom(source, 0), 1000) << "a count of 0 copies all of the source from its start";
    EXPECT_EQ(copy.Data(), data);
    source.SetPosition(990);
    // From position 990 only 10 bytes remain, so a count of 20 raises EReadError.
    EXPECT_THROW(copy.CopyFrom(source, 20), EReadError);
}

TEST(Streams, OpeningAMissingFileSaysWhich)
{
    try {
        TFileStream f("/nonexistent/folder/x.bmp", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        // The full path must appear somewhere in the message; this is checked as a substring.
        EXPECT_NE(std::string(e.what()).find("/nonexistent/folder/x.bmp"), std::string::npos);
    }
}

TEST(Streams, AFileReadInAHeldFolderIsNeverASymbolicLink)
{
    testutil::TempDir dir;
    std::filesystem::create_directory(dir.File("held"));
    testutil::WriteFile(dir.File("elsewhere.png"), {1, 2, 3});
    testutil::WriteFile(dir.File("held/own.png"), {4, 5});
    std::filesystem::create_symlink(dir.File("elsewhere.png"), dir.File("held/tempo.png"));
    const int folder = ::open(dir.File("held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // This constructor takes a folder descriptor, a name relative to it and a path for messages.
    // It refuses tempo.png, a link that points outside the folder, while the regular own.png opens
    // with its 2 bytes.
    EXPECT_THROW(TFileStream(folder, "tempo.png", dir.File("held/tempo.png")), EFOpenError);
    TFileStream own(folder, "own.png", dir.File("held/own.png"));
    EXPECT_EQ(own.Size(), 2);
    ::close(folder);
}

// What an unreadable file is told, for an entry that is no regular file.
std::string NotAFileText(const std::string& path)
{
    // The expected text is a fixed prefix, the path exactly as passed, and the reason in
    // parentheses.
    return "Impossible d'ouvrir le fichier " + path + " (ce n'est pas un fichier ordinaire)";
}

// A FIFO under a picture's name would make the opening wait for a writer
// for ever, /dev/zero would never end: each is refused at once, by the
// stream every reader opens files with, naming the file.
TEST(Streams, OnlyRegularFilesAreOpenedAndNoneIsWaitedFor)
{
    // The body is a lambda so EXPECT_DONE_WITHIN can bound it. Opening a FIFO for reading would
    // otherwise block until a writer came.
    const auto open = [] {
        testutil::TempDir dir;
        testutil::MakeFifo(dir.File("photo.jpg"));
        testutil::MakeFifo(dir.File("pipe.png"));
        testutil::MakeZeroLink(dir.File("zero.jpg"));
        // /dev/urandom is a character device that never ends, reached here through a link with a
        // picture's extension.
        std::filesystem::create_symlink("/dev/urandom", dir.File("alea.jpg"));
        testutil::MakeSocket(dir.File("prise.jpg"));
        // The socket is kept out of this loop because its expected reason differs. Only the prefix
        // of its message is checked below.
        for (const char* name : {"photo.jpg", "pipe.png", "zero.jpg", "alea.jpg"}) {
            const std::string path = dir.File(name);
            try {
                TFileStream stream(path, fmOpenRead);
                ADD_FAILURE() << name << " opened";
            } catch (const EFOpenError& e) {
                EXPECT_EQ(e.Message, NotAFileText(path));
            }
            // The readers' roads: the JPEG reader, a memory stream.
            try {
                TJPEGImage jpeg;
                jpeg.LoadFromFile(path);
                ADD_FAILURE() << name << " loaded";
            } catch (const EFOpenError& e) {
                EXPECT_EQ(e.Message, NotAFileText(path));
            }
            TMemoryStream memory;
            EXPECT_THROW(memory.LoadFromFile(path), EFOpenError) << name;
        }
        // A socket cannot be opened at all; the reason follows the name.
        try {
            TFileStream stream(dir.File("prise.jpg"), fmOpenRead);
            ADD_FAILURE() << "the socket opened";
        } catch (const EFOpenError& e) {
            // rfind from position 0 only matches at the start, so this checks the prefix up to the
            // opening parenthesis.
            EXPECT_EQ(e.Message.rfind("Impossible d'ouvrir le fichier " + dir.File("prise.jpg") + " (", 0), 0u)
                << e.Message;
        }
        // Through a folder's descriptor the same, and a FIFO is no file to
        // write either.
        const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        try {
            // Through a descriptor the message names the display path as given, "photo.jpg", not a
            // full path.
            TFileStream stream(folder, "photo.jpg", "photo.jpg");
            ADD_FAILURE() << "opened through the folder";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message, NotAFileText("photo.jpg"));
        }
        ::close(folder);
        // Creating onto a FIFO would wait for a reader; it must raise EFCreateError at once.
        EXPECT_THROW(TFileStream(dir.File("pipe.png"), fmCreate), EFCreateError);
    };
    EXPECT_DONE_WITHIN(15, open);
}

// A file that grows while it is read (a photo still being copied, a log
// fed for ever) is read as it stood when opened.
TEST(Streams, AFileIsReadUpToTheSizeItHadWhenOpened)
{
    testutil::TempDir dir;
    const std::string path = dir.File("copie.jpg");
    // The file holds 100 bytes when opened; the 50 appended afterwards must stay unseen.
    testutil::WriteFile(path, std::vector<std::uint8_t>(100, 1));
    TFileStream stream(path, fmOpenRead);
    {
        std::ofstream more(path, std::ios::binary | std::ios::app);
        more << std::string(50, '\2');
    }
    ASSERT_EQ(std::filesystem::file_size(path), 150u);
    // Size keeps the value taken at opening, 100, although the file now holds 150.
    EXPECT_EQ(stream.Size(), 100);
    std::vector<std::uint8_t> buffer(400);
    std::size_t got = 0;
    // Reads until Read returns 0, which stops at those 100 bytes.
    while (std::size_t n = stream.Read(buffer.data() + got, buffer.size() - got))
        got += n;
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(stream.Position(), 100);
    // soEnd counts from the size taken at opening: 100 - 10 = 90, which leaves 10 bytes to read
    // and then 0.
    EXPECT_EQ(stream.Seek(-10, soEnd), 90);
    EXPECT_EQ(stream.Read(buffer.data(), 400), 10u);
    EXPECT_EQ(stream.Read(buffer.data(), 400), 0u);
    stream.SetPosition(0);
    TMemoryStream copy;
    // LoadFromStream copies from position 0 to that same end, so only the hundred bytes of value 1
    // arrive.
    copy.LoadFromStream(stream);
    EXPECT_EQ(copy.Data(), std::vector<std::uint8_t>(100, 1));
}

TEST(AtomicWriting, AFailedSaveKeepsTheOldFile)
{
    testutil::TempDir dir;
    std::string target = dir.File("photo.bmp");
    testutil::WriteFile(target, {1, 2, 3});
    chmod(target.c_str(), 0640);
    // The writer throws after writing four bytes. AtomicWriteFile lets EWriteError through, and
    // the old three bytes must survive.
    EXPECT_THROW(AtomicWriteFile(target,
                                 [](TStream& s) {
                                     s.WriteU32LE(0xDEADBEEF);
                                     throw EWriteError("disk full");
                                 }),
                 EWriteError);
    EXPECT_EQ(testutil::ReadFile(target), (std::vector<std::uint8_t>{1, 2, 3}));
    // Only photo.bmp may remain, so a count of 1 shows that the partial temporary file was
    // removed.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 1) << "the temporary file was left behind";

    // A successful save replaces the content and must keep the 0640 mode set above.
    AtomicWriteFile(target, [](TStream& s) { s.WriteU8(42); });
    EXPECT_EQ(testutil::ReadFile(target), (std::vector<std::uint8_t>{42}));
    struct stat st{};
    stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "permissions of the replaced file are kept";
}

TEST(AtomicWriting, ASymbolicLinkIsWrittenThroughAndKept)
{
    testutil::TempDir dir;
    std::filesystem::create_directory(dir.File("real"));
    std::string target = dir.File("real/photo.bmp");
    testutil::WriteFile(target, {1, 2, 3});
    std::filesystem::create_symlink("real/photo.bmp", dir.File("link.bmp"));
    std::filesystem::create_symlink(dir.File("link.bmp"), dir.File("link2.bmp")); // a chain of links

    // link2.bmp leads to link.bmp, which leads to real/photo.bmp. The save follows the chain,
    // writes the final target and leaves both links as links.
    AtomicWriteFile(dir.File("link2.bmp"), [](TStream& s) { s.WriteU8(42); });
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.bmp")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link2.bmp")));
    EXPECT_EQ(testutil::ReadFile(target), (std::vector<std::uint8_t>{42}));
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.File("real")))
        ++entries;
    EXPECT_EQ(entries, 1) << "the temporary file belongs beside the link's target";

    // A link to a file that does not exist yet creates that file.
    std::filesystem::create_symlink("real/new.bmp", dir.File("dangling.bmp"));
    // A dangling link's target is created, and the link still stands afterwards.
    AtomicWriteFile(dir.File("dangling.bmp"), [](TStream& s) { s.WriteU8(7); });
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("dangling.bmp")));
    EXPECT_EQ(testutil::ReadFile(dir.File("real/new.bmp")), (std::vector<std::uint8_t>{7}));

    std::filesystem::create_symlink("loop.bmp", dir.File("loop.bmp"));
    // A link to itself cannot be resolved, so the save raises EFCreateError before the writer
    // matters.
    EXPECT_THROW(AtomicWriteFile(dir.File("loop.bmp"), [](TStream&) {}), EFCreateError);
}

TEST(AtomicWriting, AReadOnlyFileIsNotReplaced)
{
    testutil::TempDir dir;
    std::string target = dir.File("locked.bmp");
    testutil::WriteFile(target, {1, 2, 3});
    chmod(target.c_str(), 0444);
    // The folder would allow a rename over the file, yet a 0444 file must be refused with
    // EFCreateError and left intact.
    EXPECT_THROW(AtomicWriteFile(target, [](TStream& s) { s.WriteU8(42); }), EFCreateError);
    EXPECT_EQ(testutil::ReadFile(target), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(AtomicWriting, LongFileNamesCanBeSaved)
{
    testutil::TempDir dir;
    std::string target = dir.File(std::string(250, 'a') + ".bmp"); // 254 characters, the temporary name must fit too
    AtomicWriteFile(target, [](TStream& s) { s.WriteU8(1); });
    EXPECT_EQ(testutil::ReadFile(target), (std::vector<std::uint8_t>{1}));
    // The second save must also fit a temporary name beside an existing 254-character name.
    AtomicWriteFile(target, [](TStream& s) { s.WriteU8(2); });
    EXPECT_EQ(testutil::ReadFile(target), (std::vector<std::uint8_t>{2}));
}

TEST(AtomicWriting, AFailedRenameRaisesAndCleansUp)
{
    testutil::TempDir dir;
    std::string target = dir.File("folder.bmp"); // a folder cannot be replaced by a file
    std::filesystem::create_directory(target);
    testutil::WriteFile(dir.File("folder.bmp/inside"), {5});
    // A rename over a non-empty folder fails. That failure surfaces as EWriteError, not
    // EFCreateError, and the folder and its content stay untouched.
    EXPECT_THROW(AtomicWriteFile(target, [](TStream& s) { s.WriteU8(1); }), EWriteError);
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(testutil::ReadFile(dir.File("folder.bmp/inside")), (std::vector<std::uint8_t>{5}));
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 1) << "the temporary file was left behind";

    // A new file gets the permissions the umask allows.
    mode_t old = umask(027);
    AtomicWriteFile(dir.File("new.bmp"), [](TStream& s) { s.WriteU8(1); });
    umask(old);
    struct stat st{};
    stat(dir.File("new.bmp").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Runs fn as a user who may not write to the folder but may write the file
// (root hands both to the unprivileged user "nobody" for it, in a child
// process); answers fn's result, or -1 when that could not be arranged.
int AsUserOfTheFileOnly(const std::string& folder, const std::string& file, const std::function<int()>& fn)
{
    // Without root, the caller's own user is barred by dropping the folder to 0555 around fn and
    // restoring 0755 afterwards.
    if (::geteuid() != 0) {
        ::chmod(folder.c_str(), 0555);
        const int result = fn();
        ::chmod(folder.c_str(), 0755);
        return result;
    }
    constexpr uid_t nobody = 65534;
    // As root, permission bits bar nothing. The file is handed to the unprivileged user while the
    // folder, created by root, stays 0755 and writable only by root.
    if (::chmod(folder.c_str(), 0755) != 0 || ::chown(file.c_str(), nobody, nobody) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The group is changed before the user, because after setuid the process may no longer
        // change its group. Exit code 100 marks a failed switch.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(100);
        // Nothing may leave the child but its exit status.
        int code = 101;
        try {
            // 101 stays the exit code when fn throws.
            code = fn();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    // A failed wait or a child killed by a signal also gives -1; otherwise the child's exit code
    // comes back, 0 to 255.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(AtomicWriting, AWritableFileInAFolderThatIsNotIsWrittenInPlace)
{
    testutil::TempDir dir;
    const std::string target = dir.File("photo.bmp");
    testutil::WriteFile(target, {1, 2, 3, 4, 5, 6});
    ::chmod(target.c_str(), 0644);

    // The codes 10 to 14 name the step that failed inside the child, since assertions made there
    // would not reach the parent's results.
    const int result = AsUserOfTheFileOnly(dir.Path(), target, [&target] {
        // The folder really refuses a new file to this user.
        if (std::ofstream(target + ".new"))
            return 10;
        // A writer that fails leaves the old content whole.
        try {
            AtomicWriteFile(target, [](TStream& s) {
                s.WriteU8(9);
                throw EWriteError("disk full");
            });
            return 11;
        } catch (const EWriteError&) {
        }
        if (testutil::ReadFile(target) != std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6})
            return 12;
        // A shorter and then a longer content replace it whole.
        try {
            AtomicWriteFile(target, [](TStream& s) { s.WriteU8(42); });
            if (testutil::ReadFile(target) != std::vector<std::uint8_t>{42})
                return 13;
            // 100000 bytes then follow the 1-byte content, so the save must extend the file as
            // well as shorten it.
            AtomicWriteFile(target, [](TStream& s) {
                for (int i = 0; i < 100000; ++i)
                    s.WriteU8(static_cast<std::uint8_t>(i));
            });
        } catch (...) {
            return 14;
        }
        return 0;
    });
    ASSERT_EQ(result, 0);
    const std::vector<std::uint8_t> written = testutil::ReadFile(target);
    ASSERT_EQ(written.size(), 100000u);
    for (std::size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ(written[i], static_cast<std::uint8_t>(i)) << i;
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    // Only photo.bmp remains, so no temporary file was left in the folder or anywhere it could be
    // made.
    EXPECT_EQ(entries, 1);
}

// A mount namespace of this process's own, where mounts are private: as
// root, or else as the root of a user namespace of its own. False when the
// system allows neither.
bool PrivateMounts()
{
    // As root, a new mount namespace alone suffices. Otherwise a user namespace is made at the
    // same time, in which this process counts as root.
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        // "deny" must be written to setgroups before an unprivileged process may write gid_map.
        // Each map sends id 0 inside to the caller's outer id, one id long.
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Making every mount under / private keeps the tmpfs mounted below from showing in the outer
    // namespace.
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// On a read-only file system a save says so, not "Permission denied".
TEST(AtomicWriting, AReadOnlyFileSystemIsNamedAsTheReason)
{
    const auto save = [] {
        testutil::TempDir dir;
        const std::string mounted = dir.File("cle");
        std::filesystem::create_directory(mounted);
        ASSERT_TRUE(PrivateMounts()) << "no mount namespace: " << std::strerror(errno);
        // A 1 MB tmpfs gives a file system that can be made read-only by remount without touching
        // the host's.
        ASSERT_EQ(::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        const std::string photo = mounted + "/photo.bmp";
        testutil::WriteFile(photo, {1, 2, 3});
        // The remount comes after photo.bmp is written, so there is an existing file to replace as
        // well as a new one to create.
        ASSERT_EQ(::mount("tmpfs", mounted.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);

        try {
            AtomicWriteFile(photo, [](TStream& s) { s.WriteU8(42); });
            ADD_FAILURE() << "saved on a read-only file system";
        } catch (const EFCreateError& e) {
            // The reason expected is the system's text for a read-only file system, not a
            // permission error. Both the existing and the new file must report it.
            EXPECT_EQ(e.Message, "Impossible de créer le fichier " + photo + " (Read-only file system)");
        }
        EXPECT_EQ(testutil::ReadFile(photo), (std::vector<std::uint8_t>{1, 2, 3}));
        const std::string fresh = mounted + "/nouveau.bmp";
        try {
            AtomicWriteFile(fresh, [](TStream& s) { s.WriteU8(42); });
            ADD_FAILURE() << "saved on a read-only file system";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message, "Impossible de créer le fichier " + fresh + " (Read-only file system)");
        }
        // MNT_DETACH lets the unmount succeed even if the mount is still in use.
        EXPECT_EQ(::umount2(mounted.c_str(), MNT_DETACH), 0);
    };
    EXPECT_DONE_WITHIN(15, save);
}

TEST(AtomicWriting, AnUnwritableFolderRaises)
{
    // A folder that does not exist gives EFCreateError.
    EXPECT_THROW(AtomicWriteFile("/nonexistent/folder/out.bmp", [](TStream&) {}), EFCreateError);
}

// A graphic with no content whose ClassName reports the name it was built with, so a loaded
// picture shows which registered factory made it.
struct FakeGraphic : TGraphic {
    explicit FakeGraphic(std::string name) : Name(std::move(name)) {}
    const char* ClassName() const override { return Name.c_str(); }
    void Draw(TCanvas&, const TRect&) override {}
    bool GetEmpty() const override { return true; }
    int GetHeight() const override { return 0; }
    int GetWidth() const override { return 0; }
    void SetHeight(int) override {}
    void SetWidth(int) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) const override {}
    std::string Name;
};

TEST(PictureRegistry, NewestRegistrationWinsAndUnknownExtensionsAreNamed)
{
    // The objects are static because the registry is given their addresses, and those must outlive
    // the registrations.
    static const TGraphicClassInfo older{"TOlder", [] { return std::unique_ptr<TGraphic>(new FakeGraphic("TOlder")); }};
    static const TGraphicClassInfo newer{"TNewer", [] { return std::unique_ptr<TGraphic>(new FakeGraphic("TNewer")); }};
    // "zzq" and ".ZZQ" land on the same extension, ignoring the dot and case, and the later
    // registration shadows the earlier.
    TPicture::RegisterFileFormat("zzq", "Older", &older);
    TPicture::RegisterFileFormat(".ZZQ", "Newer", &newer);
    EXPECT_EQ(TPicture::FindGraphicClass("zzq"), &newer);
    EXPECT_EQ(TPicture::FindGraphicClass(".Zzq"), &newer);
    // The filter lists only the winning description for the extension and starts with "Tous (".
    std::string filter = GraphicFilter();
    EXPECT_NE(filter.find("Newer (*.zzq)|*.zzq"), std::string::npos) << filter;
    EXPECT_EQ(filter.find("Older (*.zzq)"), std::string::npos) << filter;
    EXPECT_EQ(filter.rfind("Tous (", 0), 0u) << filter;

    testutil::TempDir dir;
    std::string file = dir.File("a.ZZQ");
    testutil::WriteFile(file, {0});
    TPicture picture;
    // The upper-case .ZZQ file extension still finds the newest class.
    picture.LoadFromFile(file);
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TNewer");

    // Unregistering the newer class uncovers the older one again, so registrations stack per
    // extension.
    TPicture::UnregisterGraphicClass(&newer);
    EXPECT_EQ(TPicture::FindGraphicClass("zzq"), &older);
    TPicture::UnregisterGraphicClass(&older);
    // With none left, the load raises EInvalidGraphic naming the lower-cased extension, and the
    // picture keeps the graphic it had.
    try {
        picture.LoadFromFile(file);
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Extension de fichier graphique inconnue (.zzq)");
    }
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TNewer") << "a failed load keeps the old graphic";
}

TEST(PictureRegistry, PictureBitmapAndAssign)
{
    TPicture p;
    // Bitmap() gives p a bitmap graphic to size. q.Assign must give q a graphic of its own rather
    // than share p's.
    p.Bitmap().SetSize(3, 2);
    EXPECT_EQ(p.Width(), 3);
    TPicture q;
    q.Assign(p);
    ASSERT_NE(q.Graphic(), p.Graphic());
    EXPECT_EQ(q.Height(), 2);
    TBitmap b;
    // A bitmap assigned from a picture takes the picture's bitmap. An empty picture cannot convert
    // and raises EConvertError.
    b.Assign(p);
    EXPECT_EQ(b.Width(), 3);
    TPicture empty;
    EXPECT_THROW(b.Assign(empty), EConvertError);
}

TEST(Clipboard, FormatsAreRegisteredOncePerName)
{
    // The same name registered twice gets the same number, at or above 0xC000, and the name can be
    // read back from that number.
    TClipboardFormat a = RegisterClipboardFormat("GIF Image");
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormat("GIF Image"), a);
    EXPECT_NE(RegisterClipboardFormat("Other"), a);
    EXPECT_EQ(ClipboardFormatName(a), "GIF Image");
}

} // namespace
