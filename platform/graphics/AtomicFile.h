#pragma once
// Atomic file writing: the new content goes to a temporary file in the same
// folder, is flushed to disk and then renamed over the target, so a failed
// save never destroys the file it replaces. A target that is a symbolic link
// is written through to the file the link names; the link stays. A file
// without write permission is not replaced (EFCreateError).

#include "Streams.h"

#include <functional>
#include <string>

class TAtomicFileStream : public THandleStream {
public:
    explicit TAtomicFileStream(const std::string& fileName);
    // The entry name of the folder open as the descriptor folder (which
    // stays the caller's and must outlive the stream), whatever stands
    // under that folder's path meanwhile: the temporary file, the rename
    // and the clean-up all go through the descriptor. A symbolic link
    // under name is replaced, not followed. shownName names the file in
    // messages.
    TAtomicFileStream(int folder, const std::string& name, const std::string& shownName);
    // Without Commit the temporary file is removed and the target untouched.
    ~TAtomicFileStream() override;

    // Flushes and renames the temporary file over the target.
    void Commit();

private:
    // Makes the temporary file beside FName in FFolder.
    void Create();

    int FFolder = -1;       // the folder of the target
    bool FOwnFolder = false; // FFolder was opened here (closed with the stream)
    std::string FName;      // the target's entry in FFolder, links followed
    std::string FTempName;  // the temporary file's entry in FFolder
    bool FCommitted = false;
};

// Writes a whole file through writer; the target changes only when writer
// returns normally and the data reached the disk. Where no temporary file
// can be made beside a target that may be written (a writable file in a
// folder the user may not write to), the whole file is made in memory and
// then written over the target in place.
void AtomicWriteFile(const std::string& fileName, const std::function<void(TStream&)>& writer);
// The same for the entry name of the folder open as folder (see the
// stream's constructor); such a folder is the caller's own, so there is
// no writing in place.
void AtomicWriteFileAt(int folder, const std::string& name, const std::string& shownName,
                       const std::function<void(TStream&)>& writer);
