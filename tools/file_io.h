// Files of the program: whole inputs, outputs written beside their target
// and renamed into place (or in place, when they are no regular file), the
// folders walked for inputs, the signals that end the program, terminals and
// processors. The one place with a POSIX and a Windows form.
#ifndef BANDJPEG_TOOLS_FILE_IO_H
#define BANDJPEG_TOOLS_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A failure to tell the user: the message follows "bandjpeg: PATH: ".
struct FileFailure {
    std::string path;
    std::string message;
};

// The whole file, or standard input for "-"; at most 4 GiB - 1 bytes, the
// most the decoder takes. The first bytes (up to 64 KiB) are read first:
// when readOn is given and says they are not worth the rest, bytes holds
// only them, so that a huge file or an endless stream that is not what the
// caller wants is neither read nor held. Running out of memory is a failure
// like any other.
using ReadOnTest = bool (*)(const uint8_t* head, size_t size);
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, FileFailure* failure,
                   ReadOnTest readOn = nullptr);

// The .jpg and .jpeg files (any case) named or inside the folders named, in
// order (a folder's files sorted by name); with recursive, inside its
// folders too. A name that is no folder is kept as it is, so that reading
// it reports what is wrong with it. A folder that cannot be listed (or whose
// listing breaks off) stands in the list where its files would, with the
// failure: it counts as a file that cannot be read.
struct InputFile {
    std::string path;
    std::string relative;   // below its folder, or its own name
    bool unlisted = false;  // a folder that cannot be listed; failure says why
    FileFailure failure;
};
// A folder named that holds no input file (and no folder that could not
// be listed).
struct EmptyFolder {
    std::string path;
    bool hasFolders = false;  // folders inside it, which recursive would walk
};
void ListInputs(const std::vector<std::string>& names, bool recursive, std::vector<InputFile>* files,
                std::vector<EmptyFolder>* emptyFolders);

// An output being written: "-" is standard output; a name that is a
// regular file or none yet is written to a temporary file beside its target
// (a symlink's target, followed) and renamed over it by Commit; a name that
// is something else (a device, a FIFO, a socket, /dev/stdout) is written in
// place. The temporary goes on destruction without Commit, and when SIGINT,
// SIGTERM or SIGHUP end the program. A terminal is refused unless
// toTerminal: a picture is no text to show on one.
class OutputFile {
  public:
    explicit OutputFile(bool toTerminal = false) : toTerminal_(toTerminal) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Refuses an OUT that is the input, or one that exists and may not be
    // written (read-only), or standard output on a terminal; creates
    // nothing. Then Open creates the temporary, or opens OUT in place.
    bool Check(const std::string& path, const std::string& input, FileFailure* failure);
    bool Open(FileFailure* failure);

    bool Seekable() const { return seekable_; }
    bool Write(const void* data, size_t size);
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    // Why the last Write or WriteAt failed.
    FileFailure WriteFailure() const;

    bool Commit(FileFailure* failure);

  private:
    std::string path_;    // as the user named it
    std::string target_;  // the file that is replaced: path_, or its symlink's target
    std::string temp_;
    FILE* file_ = nullptr;
    bool toStdout_ = false;
    bool inPlace_ = false;  // an existing OUT that is no regular file
    bool toTerminal_ = false;
    bool seekable_ = false;
    bool hadTarget_ = false;
    unsigned mode_ = 0666;
    int writeError_ = 0;
    size_t slot_ = SIZE_MAX;  // for the signal's cleanup, while temp_ exists
};

// The most outputs written at once: one per thread, and -j allows no more.
constexpr unsigned kMostJobs = 4096;

// From here on, the first SIGINT, SIGTERM or SIGHUP (those not ignored when
// the program started) stops new work, removes the temporaries of every
// OutputFile, creates no more, and ends the program by that signal.
void InstallCleanupOnSignals();
// From here on, before the jobs of a batch start: the signals are taken by a
// thread of their own (POSIX), which the busy jobs do not keep waiting.
// Everything else as above; where no thread can be started, the handler.
void TakeSignalsOnAThreadOfTheirOwn();
// A signal has come: start no more work.
bool StopRequested();

// A terminal, not a file, pipe or device that only looks like one (on
// Windows, NUL is a character device too).
bool StderrIsTerminal();
// Whether the terminal takes the escape codes of a VT100's descendants:
// TERM is set and not "dumb".
bool TerminalTakesEscapes();
// The processors this process may run on (its CPU affinity), at least 1.
unsigned ProcessorCount();

// Without its folders and its last extension: "a/b/photo.JPG" -> "photo".
std::string StemOf(const std::string& path);
// The folder part of a name written with '/' ("" for none), and joining.
std::string JoinPath(const std::string& folder, const std::string& name);
// Creates the folder and those above it; true when it is there.
bool MakeFolders(const std::string& folder, FileFailure* failure);

#endif
