#include "file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLargestInput = 0xFFFFFFFFu;  // the exports take a 32-bit length

FileFailure Failure(const std::string& path, const std::string& what, int error) {
    return {path, what + ": " + std::strerror(error)};
}

#ifdef _WIN32
std::wstring Wide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], n);
    wide.resize(wide.size() - 1);
    return wide;
}
fs::path PathOf(const std::string& utf8) { return fs::path(Wide(utf8)); }
std::string Utf8Of(const fs::path& path) {
    std::wstring wide = path.wstring();
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}
#else
fs::path PathOf(const std::string& utf8) { return fs::path(utf8); }
std::string Utf8Of(const fs::path& path) { return path.string(); }
#endif

// Temporaries to remove when a signal ends the program: fixed slots, so
// that the handler reads them without locks or allocation.
constexpr int kSlots = 512;
constexpr size_t kSlotBytes = 4096;
char gTempNames[kSlots][kSlotBytes];
std::atomic<bool> gSlotUsed[kSlots];

int TakeSlot(const std::string& name) {
    if (name.size() >= kSlotBytes) return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (gSlotUsed[i].compare_exchange_strong(expected, true)) {
            // Filled before it counts: the handler reads a slot with a name.
            gSlotUsed[i].store(false);
            std::memcpy(gTempNames[i], name.c_str(), name.size() + 1);
            gSlotUsed[i].store(true);
            return i;
        }
    }
    return -1;
}

void ReleaseSlot(int slot) {
    if (slot >= 0) gSlotUsed[slot].store(false);
}

extern "C" void RemoveTemporariesAndDie(int signal) {
    for (int i = 0; i < kSlots; ++i) {
        if (!gSlotUsed[i].load()) continue;
#ifdef _WIN32
        std::remove(gTempNames[i]);
#else
        unlink(gTempNames[i]);
#endif
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Six letters or digits for a temporary's name.
std::string RandomSuffix() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator(
        std::random_device{}() ^
        static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) ^
        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string suffix(6, 'X');
    for (char& c : suffix) c = kAlphabet[generator() % (sizeof kAlphabet - 1)];
    return suffix;
}

bool IsJpegName(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension == ".jpg" || extension == ".jpeg";
}

// A symlink's final target (links followed one by one, up to 40, as the
// kernel does); the name itself when it is no symlink.
bool FollowLinks(const fs::path& path, fs::path* target) {
    fs::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(at, error))) {
            *target = at;
            return true;
        }
        fs::path next = fs::read_symlink(at, error);
        if (error) return false;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return false;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, FileFailure* failure) {
    bytes->clear();
    FILE* file = nullptr;
    bool isStdin = path == "-";
    if (isStdin) {
        file = stdin;
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    } else {
        std::error_code error;
        if (fs::is_directory(PathOf(path), error)) {
            *failure = Failure(path, "cannot read", EISDIR);
            return false;
        }
#ifdef _WIN32
        file = _wfopen(Wide(path).c_str(), L"rb");
#else
        file = std::fopen(path.c_str(), "rb");
#endif
        if (file == nullptr) {
            *failure = Failure(path, "cannot open", errno);
            return false;
        }
        uintmax_t size = fs::file_size(PathOf(path), error);
        if (!error && size > kLargestInput) {
            std::fclose(file);
            *failure = {path, "the file is larger than 4 GiB - 1 bytes, more than the decoder takes"};
            return false;
        }
        if (!error) bytes->reserve(static_cast<size_t>(size));
    }
    std::vector<uint8_t> chunk(1 << 16);
    bool tooLarge = false;
    int readError = 0;
    for (;;) {
        size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
        if (bytes->size() + n > kLargestInput) {
            tooLarge = true;
            break;
        }
        bytes->insert(bytes->end(), chunk.data(), chunk.data() + n);
        if (n < chunk.size()) {
            if (std::ferror(file)) readError = errno != 0 ? errno : EIO;
            break;
        }
    }
    if (!isStdin) std::fclose(file);
    if (tooLarge) {
        *failure = {path, "the file is larger than 4 GiB - 1 bytes, more than the decoder takes"};
        return false;
    }
    if (readError != 0) {
        *failure = Failure(path, "cannot read", readError);
        return false;
    }
    return true;
}

bool ListInputs(const std::vector<std::string>& names, bool recursive, std::vector<InputFile>* files,
                FileFailure* failure) {
    for (const std::string& name : names) {
        std::error_code error;
        fs::path root = PathOf(name);
        if (name == "-" || !fs::is_directory(root, error)) {
            files->push_back({name, Utf8Of(root.filename())});
            continue;
        }
        std::vector<InputFile> found;
        auto take = [&](const fs::directory_entry& entry) {
            std::error_code ignored;
            if (entry.is_regular_file(ignored) && IsJpegName(entry.path()))
                found.push_back({Utf8Of(entry.path()), Utf8Of(entry.path().lexically_relative(root))});
        };
        if (recursive) {
            fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
            for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) take(*it);
        } else {
            fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
            for (; !error && it != fs::directory_iterator(); it.increment(error)) take(*it);
        }
        if (error) {
            *failure = Failure(name, "cannot list the folder", error.value());
            return false;
        }
        std::sort(found.begin(), found.end(),
                  [](const InputFile& a, const InputFile& b) { return a.relative < b.relative; });
        files->insert(files->end(), found.begin(), found.end());
    }
    return true;
}

OutputFile::~OutputFile() {
    if (file_ != nullptr && !toStdout_) std::fclose(file_);
    if (!temp_.empty()) {
        std::error_code error;
        fs::remove(PathOf(temp_), error);
    }
    ReleaseSlot(slot_);
}

bool OutputFile::Check(const std::string& path, const std::string& input, FileFailure* failure) {
    path_ = path;
    if (path == "-") {
        toStdout_ = true;
        return true;
    }
    fs::path target;
    if (!FollowLinks(PathOf(path), &target)) {
        *failure = {path, "cannot write: too many levels of symbolic links"};
        return false;
    }
    target_ = Utf8Of(target);
    std::error_code error;
    fs::file_status status = fs::status(target, error);
    hadTarget_ = fs::exists(status);
    if (!hadTarget_) return true;
    if (fs::is_directory(status)) {
        *failure = Failure(path, "cannot write", EISDIR);
        return false;
    }
    if (input != "-" && fs::equivalent(PathOf(input), target, error)) {
        *failure = {path, "cannot write: it is the input file"};
        return false;
    }
    fs::perms perms = status.permissions();
    mode_ = static_cast<unsigned>(perms & fs::perms::mask);
    // A file marked read-only stays as it is, whoever runs the program.
    bool marked = (perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
                  fs::perms::none;
#ifdef _WIN32
    bool denied = _waccess(Wide(target_).c_str(), 2) != 0;
#else
    bool denied = access(target_.c_str(), W_OK) != 0;
#endif
    if (marked || denied) {
        *failure = {path, std::string("cannot write: ") + std::strerror(EACCES) + " (the file is read-only)"};
        return false;
    }
    return true;
}

bool OutputFile::Open(FileFailure* failure) {
    if (toStdout_) {
        file_ = stdout;
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        // A pipe cannot seek; a redirected file could, but is written in order too.
        seekable_ = false;
        return true;
    }
    // The name is registered for the signal handler before the file exists,
    // so that no signal finds a temporary it does not know of.
    int fd = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; ++attempt) {
        std::string temp = target_ + ".partial-" + RandomSuffix();
        ReleaseSlot(slot_);
        slot_ = TakeSlot(temp);
#ifdef _WIN32
        fd = _wopen(Wide(temp).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        fd = open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
#endif
        error = fd < 0 ? errno : 0;
        if (fd >= 0) temp_ = temp;
    }
    if (fd < 0) {
        ReleaseSlot(slot_);
        slot_ = -1;
        *failure = Failure(path_, "cannot create", error);
        return false;
    }
#ifdef _WIN32
    file_ = _fdopen(fd, "wb");
#else
    if (hadTarget_) {
        fchmod(fd, static_cast<mode_t>(mode_));  // as the file it replaces
    } else {
        // Read once: umask can only be read by setting it, which threads must not race on.
        static const mode_t kMask = [] {
            mode_t mask = umask(0);
            umask(mask);
            return mask;
        }();
        fchmod(fd, 0666 & ~kMask);  // as an ordinary new file, not the temporary's 0600
    }
    file_ = fdopen(fd, "wb");
#endif
    if (file_ == nullptr) {
        int openError = errno;
#ifdef _WIN32
        _close(fd);
#else
        close(fd);
#endif
        *failure = Failure(path_, "cannot create", openError);
        return false;
    }
    seekable_ = true;
    return true;
}

bool OutputFile::Write(const void* data, size_t size) {
    if (std::fwrite(data, 1, size, file_) == size) return true;
    writeError_ = errno != 0 ? errno : EIO;
    return false;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t size) {
#ifdef _WIN32
    int sought = _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET);
#else
    int sought = fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (sought != 0) {
        writeError_ = errno;
        return false;
    }
    return Write(data, size);
}

FileFailure OutputFile::WriteFailure() const { return Failure(path_, "cannot write", writeError_); }

bool OutputFile::Commit(FileFailure* failure) {
    if (toStdout_) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            *failure = Failure(path_, "cannot write", errno != 0 ? errno : EIO);
            return false;
        }
        return true;
    }
    int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        *failure = Failure(path_, "cannot write", errno);
        return false;
    }
#ifdef _WIN32
    bool renamed = MoveFileExW(Wide(temp_).c_str(), Wide(target_).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    int error = renamed ? 0 : EACCES;
#else
    bool renamed = std::rename(temp_.c_str(), target_.c_str()) == 0;
    int error = errno;
#endif
    if (!renamed) {
        *failure = Failure(path_, "cannot write", error);
        return false;
    }
    ReleaseSlot(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

void InstallCleanupOnSignals() {
    std::signal(SIGINT, RemoveTemporariesAndDie);
    std::signal(SIGTERM, RemoveTemporariesAndDie);
#ifdef SIGHUP
    std::signal(SIGHUP, RemoveTemporariesAndDie);
#endif
}

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

unsigned ProcessorCount() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

std::string StemOf(const std::string& path) { return Utf8Of(PathOf(path).stem()); }

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : Utf8Of(PathOf(folder) / PathOf(name));
}

bool MakeFolders(const std::string& folder, FileFailure* failure) {
    std::error_code error;
    if (folder.empty() || fs::is_directory(PathOf(folder), error)) return true;
    fs::create_directories(PathOf(folder), error);
    if (error) {
        *failure = Failure(folder, "cannot create the folder", error.value());
        return false;
    }
    return true;
}
