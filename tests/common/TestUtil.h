#pragma once
// Helpers shared by the tests: temporary folders, outside tools, PPM files.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class TBitmap;

namespace testutil {

// A fresh folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

struct CommandResult {
    int ExitCode = -1;
    std::string Output; // standard output and error together
};

// Runs a shell command line (test files and outside tools only).
CommandResult Run(const std::string& commandLine);

// The Debian path of an outside tool ("convert" -> "/usr/bin/convert"). A
// tool that is missing or cannot run fails the test with its name: the tests
// never skip for want of an oracle (scripts/install-deps.sh installs them).
std::string Tool(const std::string& name);
// /usr/bin/python3, failing the test when it cannot import PIL.
std::string PythonWithPil();
// Every outside tool the tests run, by name.
const std::vector<std::string>& OracleTools();
// Quotes a string for the shell.
std::string Quote(const std::string& s);

// Guards of process-wide settings a test changes: each puts the old value
// back when it goes, also when the test stops early at a failed ASSERT.
// (For the calling thread alone, TPixelBudgetScope.)
class PixelBudgetGuard {
public:
    // The budget of every thread, until the guard goes.
    explicit PixelBudgetGuard(std::size_t pixels);
    ~PixelBudgetGuard();
    PixelBudgetGuard(const PixelBudgetGuard&) = delete;
    PixelBudgetGuard& operator=(const PixelBudgetGuard&) = delete;

private:
    std::size_t FSaved;
};

class CurrentDirGuard {
public:
    // Makes dir the current directory until the guard goes.
    explicit CurrentDirGuard(const std::string& dir);
    ~CurrentDirGuard();
    CurrentDirGuard(const CurrentDirGuard&) = delete;
    CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;

private:
    std::string FSaved;
};

class EnvGuard {
public:
    // Sets an environment variable (value nullptr: removes it) until the
    // guard goes.
    EnvGuard(const std::string& name, const char* value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string FName;
    bool FHadOld = false;
    std::string FOld;
};

class LocaleGuard {
public:
    // Switches LC_ALL to the first of the locales the system has (none:
    // it stays) until the guard goes.
    explicit LocaleGuard(const std::vector<std::string>& locales);
    ~LocaleGuard();
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

private:
    std::string FSaved;
};

class HookGuard {
public:
    using Hook = std::function<void()>;
    // Makes hook the one a setter sets (the setter answers the hook it
    // replaces) until the guard goes, so that nothing calls a hook whose
    // test is over: the beep's hook or the application's beep sound.
    HookGuard(std::function<Hook(Hook)> set, Hook hook) : FSet(std::move(set)), FSaved(FSet(std::move(hook))) {}
    ~HookGuard() { FSet(std::move(FSaved)); }
    HookGuard(const HookGuard&) = delete;
    HookGuard& operator=(const HookGuard&) = delete;

private:
    std::function<Hook(Hook)> FSet;
    Hook FSaved;
};

// Entries that are no regular file, under a picture's name, in place of
// what stood there: a FIFO, a symbolic link to /dev/zero, and a Unix socket
// (bound, no longer listening). Each fails the test when it cannot be made.
void MakeFifo(const std::string& path);
void MakeZeroLink(const std::string& path);
void MakeSocket(const std::string& path);

// The process's address space (virtual memory) in bytes; 0 when unknown.
std::size_t AddressSpace();

// A failed assertion, where it is and what it says.
struct Failure {
    std::string File;
    int Line = 0;
    std::string Message;
};
// Runs fn with the assertions that fail in it (and an exception it raises)
// gathered instead of reported, those of every thread or of the calling
// thread alone: for a child process, whose parent sees only its output.
std::vector<Failure> GatherFailures(const std::function<void()>& fn, bool allThreads);

// The statement of EXPECT_DONE_WITHIN, in the death-test child: runs fn
// under an alarm of seconds and a limit of 2 GB more address space, its
// failed assertions printed on the error output that the parent shows, and
// ends the child (the TempDir folders removed): status 0 when nothing
// failed, 1 when something did, 2 at the alarm.
[[noreturn]] void RunInChildWithin(unsigned seconds, const std::function<void()>& fn);

// Death tests in the "threadsafe" style (the child runs the test program
// afresh, as the windows' and pool's threads need) until the guard goes.
class ThreadsafeDeathTests {
public:
    ThreadsafeDeathTests();
    ~ThreadsafeDeathTests();
    ThreadsafeDeathTests(const ThreadsafeDeathTests&) = delete;
    ThreadsafeDeathTests& operator=(const ThreadsafeDeathTests&) = delete;

private:
    std::string FSaved;
};

// The clock that dates the blocks of pixel memory kept for reuse, moved by
// hand for the life of the object; no block is kept at either end.
class PixelClockGuard {
public:
    PixelClockGuard();
    ~PixelClockGuard();
    PixelClockGuard(const PixelClockGuard&) = delete;
    PixelClockGuard& operator=(const PixelClockGuard&) = delete;
    void Advance(std::chrono::steady_clock::duration step);
};

// A 256-colour run-length BMP of the given size in a few hundred bytes: its
// data ends the picture at once, leaving every pixel colour 0.
std::vector<std::uint8_t> TinyRleBmp(int width, int height);

std::vector<std::uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& data);

// A picture as 8-bit RGB triples, rows top to bottom.
struct RgbImage {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb;
    const std::uint8_t* At(int x, int y) const { return &Rgb[(static_cast<std::size_t>(y) * Width + x) * 3]; }
};

// Reads a binary PPM (P6, maxval 255); fails the test on anything else.
RgbImage ReadPpm(const std::string& path);
void WritePpm(const std::string& path, const RgbImage& image);
// The 24-bit pixels of a bitmap (any format, converted on a copy).
RgbImage FromBitmap(const TBitmap& bitmap);
// A deep copy of a bitmap.
TBitmap Copy(const TBitmap& bitmap);
// Same size and the same colour at every pixel, whatever the pixel formats.
bool SamePixels(const TBitmap& a, const TBitmap& b);

// Largest difference of one channel between two pictures of one size. A
// size mismatch fails the test and answers 256, more than any difference.
int MaxDifference(const RgbImage& a, const RgbImage& b);

// Decodes a file with picdump into RGB; ok is false when picdump failed and
// then error holds what it printed.
struct DumpResult {
    bool Ok = false;
    RgbImage Image;
    std::string Error;
};
// With frame 0 or above, picdump --frame: that frame of an animation.
DumpResult PicDump(const std::string& path, int frame = -1);

// Writes a 320 x 240 noisy JPEG with ImageMagick at whole, and at cut a copy
// that ends after half its bytes (a file the copying stopped in); answers
// the cut copy's bytes. Fails the test when ImageMagick fails.
std::vector<std::uint8_t> MakeJpegAndCutCopy(const std::string& whole, const std::string& cut, int seed = 1);
// The same picture as a GIF of 256 colours.
std::vector<std::uint8_t> MakeGifAndCutCopy(const std::string& whole, const std::string& cut, int seed = 1);
// A 2 x 2 GIF, global table black and red, whose data paint the four
// pixels red; endEarly: its data end after the first (an end code, three
// pixels lost).
std::vector<std::uint8_t> RedSquareGif(bool endEarly = false);

} // namespace testutil

// Runs a case that a fault could make wait for ever, or take memory without
// end (a FIFO opened for reading, /dev/zero read to its end), in a child
// process of its own under an alarm, so that such a fault fails the test
// instead of stalling the run. fn, a function without arguments, may use
// assertions:
//   const auto open = [&] { ... };
//   EXPECT_DONE_WITHIN(15, open);
#define EXPECT_DONE_WITHIN(seconds, fn)                                                                  \
    do {                                                                                                 \
        const ::testutil::ThreadsafeDeathTests threadsafeDeathTests;                                     \
        EXPECT_EXIT(::testutil::RunInChildWithin(seconds, fn), ::testing::ExitedWithCode(0), "");         \
    } while (false)
