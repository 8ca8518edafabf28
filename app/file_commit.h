// Putting a finished file in place: every byte written to a temporary file of its own beside the target,
// flushed to the disk and closed, each step checked, and only then renamed over the target.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace app {

// Writes size bytes to path. The temporary file is created exclusively under an unpredictable hidden name
// that carries this host's name and the process id, in the target's folder, never through a symbolic link;
// it is renamed onto path only once written completely, flushed (fsync) and closed. On any failure the
// temporary file is removed and nothing else is touched: whatever stood at path stays as it was. False with
// error filled ("cannot write 'PATH': ..."). While the file is being written it is listed for
// removeTemporaryFiles.
// Threads: any thread; several commits may run at once.
bool commitFile(const std::string& path, const void* data, std::size_t size, std::string* error);

// Bars the renames of every commit from now on (such a commit fails and removes its temporary file), waiting
// for a rename in progress to finish, and returns how many commits have put their file in place so far: the
// end of a run on a time limit uses it so that a frame is either complete or leaves no file.
// Threads: any thread; unbarRenames from the thread that barred them.
std::size_t barRenames();
void unbarRenames();

// How many commits have put their file in place so far.
std::size_t committedFiles();

// Whether a commit to path has put its file in place since committedFiles() returned since. Recent commits
// only (the last few dozen): for the frames a time limit watches. Call between barRenames and unbarRenames.
bool committedSince(const std::string& path, std::size_t since);

// What a temporary file's name says: the name of the file it was to become (the start of it when cut, as a
// long name is), and the process of this host that wrote it.
struct TemporaryNameParts {
    std::string target;
    bool cut = false;
    pid_t pid = 0;
};

// Reads a name in a folder as one of this host's temporary files. False for any other name, another host's
// temporary files included.
bool parseTemporaryName(const std::string& name, TemporaryNameParts* parts);

// Removes the temporary files in folder that processes of this host left when they ended without removing
// them (killed outright, SIGKILL), for the targets that belongs accepts (target name, cut): never a file of a
// process that lives, nor another host's. Returns how many it removed. Threads: any thread.
std::size_t removeLeftoverTemporaryFiles(const std::string& folder,
                                         const std::function<bool(const std::string&, bool)>& belongs);

// Removes every temporary file of a commit in progress. Async-signal-safe: for the handlers that end the
// process on a signal, a crash or a time limit.
void removeTemporaryFiles();

}  // namespace app
