// Files of the program: whole inputs, outputs written beside their target
// and renamed into place, the folders walked for inputs. The one place with
// a POSIX and a Windows form.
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
// most the decoder takes.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, FileFailure* failure);

// The .jpg and .jpeg files (any case) named or inside the folders named, in
// order (a folder's files sorted by name); with recursive, inside its
// folders too. A name that is no folder is kept as it is, so that reading
// it reports what is wrong with it.
struct InputFile {
    std::string path;
    std::string relative;  // below its folder, or its own name
};
bool ListInputs(const std::vector<std::string>& names, bool recursive, std::vector<InputFile>* files,
                FileFailure* failure);

// An output being written: "-" is standard output; any other name is
// written to a temporary file beside its target (a symlink's target,
// followed) and renamed over it by Commit. The temporary goes on
// destruction without Commit, and when SIGINT, SIGTERM or SIGHUP end the
// program.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Refuses an OUT that is the input, or one that exists and may not be
    // written (read-only); creates nothing. Then Open creates the temporary.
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
    bool seekable_ = false;
    bool hadTarget_ = false;
    unsigned mode_ = 0666;
    int writeError_ = 0;
    int slot_ = -1;
};

// Removes the temporaries of every OutputFile when SIGINT, SIGTERM or
// SIGHUP ends the program, then ends it by that signal.
void InstallCleanupOnSignals();

bool StderrIsTerminal();
unsigned ProcessorCount();

// Without its folders and its last extension: "a/b/photo.JPG" -> "photo".
std::string StemOf(const std::string& path);
// The folder part of a name written with '/' ("" for none), and joining.
std::string JoinPath(const std::string& folder, const std::string& name);
// Creates the folder and those above it; true when it is there.
bool MakeFolders(const std::string& folder, FileFailure* failure);

#endif
