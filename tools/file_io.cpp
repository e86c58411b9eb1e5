#include "file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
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
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// The temporaries that exist, for the cleanup after a signal: one slot
// for each output being written. A thread writes one output at a time and
// there are at most kMostJobs threads, so a slot is always free. A thread
// names its slot and creates the temporary within one "creating" window;
// the cleanup first closes the windows to newcomers, waits for the other
// threads inside to leave, then removes every temporary the slots name. So
// every temporary that exists is known to it, and none is created after it.
// The cleanup runs in the signal handler: atomics, sleeps and unlink only,
// no lock and no allocation.
struct TempSlot {
    std::atomic<bool> taken{false};
    std::atomic<bool> named{false};  // name is whole (it is written while false)
    std::string name;                // written inside a creating window only
};
constexpr size_t kSlots = kMostJobs + 1;
TempSlot* Slots() {
    static auto* slots = new TempSlot[kSlots];  // never destroyed: a signal may come during exit
    return slots;
}
std::atomic<bool> gStopRequested{false};  // also closes the creating windows
std::atomic<int> gCreating{0};
thread_local std::atomic<bool> tCreating{false};  // this thread is inside a creating window

size_t TakeSlot() {
    // Each thread starts its search elsewhere, so that threads do not all
    // contend for the first slots.
    static std::atomic<size_t> nextStart{0};
    thread_local size_t start = nextStart.fetch_add(1) % kSlots;
    for (size_t k = 0; k < kSlots; ++k) {
        size_t i = (start + k) % kSlots;
        bool expected = false;
        if (Slots()[i].taken.compare_exchange_strong(expected, true)) return i;
    }
    return kSlots;  // more outputs at once than threads allowed: cannot happen
}

void ReleaseSlot(size_t slot) {
    if (slot < kSlots) Slots()[slot].taken.store(false);
}

void RemoveTemporaries() {
    gStopRequested.store(true);
    // The others creating a temporary take microseconds, though with
    // hundreds of jobs they may wait for a processor first; a file system
    // that hangs in open() is not waited for beyond 2 s. This thread, if it
    // was interrupted inside its own window, is not waited for: its open()
    // has either returned or not begun.
    const int own = tCreating.load() ? 1 : 0;
    for (int waits = 0; gCreating.load() > own && waits < 10000; ++waits) {
#ifdef _WIN32
        Sleep(1);
#else
        struct timespec pause = {0, 200000};
        nanosleep(&pause, nullptr);
#endif
    }
    for (size_t i = 0; i < kSlots; ++i) {
        if (!Slots()[i].taken.load() || !Slots()[i].named.load()) continue;
#ifdef _WIN32
        std::remove(Slots()[i].name.c_str());
#else
        unlink(Slots()[i].name.c_str());
#endif
    }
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

// An open input: closed when done, unless it is standard input.
struct InputStream {
    FILE* file = nullptr;
    bool isStdin = false;
    ~InputStream() {
        if (file != nullptr && !isStdin) std::fclose(file);
    }
};

constexpr size_t kHeadBytes = 1 << 16;

const char kTooLarge[] = "the file is larger than 4 GiB - 1 bytes, more than the decoder takes";

bool ReadInto(const std::string& path, std::vector<uint8_t>* bytes, FileFailure* failure, ReadOnTest readOn) {
    InputStream in;
    uintmax_t size = 0;
    bool sizeKnown = false;
    if (path == "-") {
        in.file = stdin;
        in.isStdin = true;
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
        in.file = _wfopen(Wide(path).c_str(), L"rb");
#else
        in.file = std::fopen(path.c_str(), "rb");
#endif
        if (in.file == nullptr) {
            *failure = Failure(path, "cannot open", errno);
            return false;
        }
        size = fs::file_size(PathOf(path), error);  // fails for a device or a FIFO: read to its end
        sizeKnown = !error;
        if (sizeKnown && size > kLargestInput) {
            *failure = {path, kTooLarge};
            return false;
        }
    }
    std::vector<uint8_t> chunk(kHeadBytes);
    bool tooLarge = false;
    int readError = 0;
    for (bool head = true;; head = false) {
        size_t n = std::fread(chunk.data(), 1, chunk.size(), in.file);
        if (bytes->size() + n > kLargestInput) {
            tooLarge = true;
            break;
        }
        bytes->insert(bytes->end(), chunk.data(), chunk.data() + n);
        if (n < chunk.size()) {
            if (std::ferror(in.file)) readError = errno != 0 ? errno : EIO;
            break;
        }
        if (head) {
            if (readOn != nullptr && !readOn(bytes->data(), bytes->size())) return true;
            if (sizeKnown) bytes->reserve(static_cast<size_t>(size));
        }
    }
    if (tooLarge) {
        *failure = {path, kTooLarge};
        return false;
    }
    if (readError != 0) {
        *failure = Failure(path, "cannot read", readError);
        return false;
    }
    return true;
}

// Lists one folder into found (a folder that cannot be listed, as an entry
// of its own), then the folders inside it when recursive, depth first.
// Links to folders are not followed, as find(1) does not.
void ListFolder(const fs::path& root, const fs::path& folder, const std::string& folderName, bool recursive,
                std::vector<InputFile>* found, bool* hasFolders) {
    auto unlisted = [&](const std::error_code& error) {
        InputFile entry;
        entry.path = folderName;
        entry.relative = folder == root ? std::string() : Utf8Of(folder.lexically_relative(root));
        entry.unlisted = true;
        entry.failure = Failure(folderName, "cannot list the folder", error.value());
        found->push_back(entry);
    };
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        unlisted(error);
        return;
    }
    std::vector<fs::path> folders;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            folders.push_back(it->path());
            *hasFolders = true;
        } else if (it->is_regular_file(ignored) && IsJpegName(it->path())) {
            InputFile file;
            file.path = Utf8Of(it->path());
            file.relative = Utf8Of(it->path().lexically_relative(root));
            found->push_back(file);
        }
    }
    if (error) unlisted(error);
    if (!recursive) return;
    for (const fs::path& inside : folders) ListFolder(root, inside, Utf8Of(inside), true, found, hasFolders);
}

#ifndef _WIN32
// The file descriptor among standard output and error that is the file
// named (/dev/stdout, /proc/self/fd/2, or the terminal or pipe itself), or -1.
int StandardStreamOf(const struct stat& named) {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino) return fd;
    }
    return -1;
}

// A stream socket bound to that name, connected; -1 with errno.
int ConnectToSocket(const std::string& path) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}
#endif

bool IsTerminal(FILE* stream) {
#ifdef _WIN32
    // _isatty is true for NUL too: only a console is a terminal.
    DWORD mode = 0;
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

const char kTerminalRefused[] = "a picture is written to one only with --force";

// Ends the program by the signal itself once the temporaries are gone, so
// that its caller sees how it ended.
extern "C" void RemoveTemporariesAndDie(int signal) {
    RemoveTemporaries();
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // delivered when the handler returns
}

#ifndef _WIN32
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signals whose handler InstallCleanupOnSignals set.
sigset_t gHandled;

// Takes the signals that every other thread blocks, one at a time.
void WaitForSignals() {
    int signal = 0;
    while (sigwait(&gHandled, &signal) != 0) {
    }
    RemoveTemporaries();
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    _exit(128 + signal);
}
#endif

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, FileFailure* failure,
                   ReadOnTest readOn) {
    bytes->clear();
    try {
        return ReadInto(path, bytes, failure, readOn);
    } catch (const std::bad_alloc&) {
        std::string read = std::to_string(bytes->size());
        std::vector<uint8_t>().swap(*bytes);
        *failure = {path, "cannot read: not enough memory to hold the file (" + read + " bytes read)"};
        return false;
    }
}

void ListInputs(const std::vector<std::string>& names, bool recursive, std::vector<InputFile>* files,
                std::vector<EmptyFolder>* emptyFolders) {
    for (const std::string& name : names) {
        std::error_code error;
        fs::path root = PathOf(name);
        if (name == "-" || !fs::is_directory(root, error)) {
            InputFile file;
            file.path = name;
            file.relative = Utf8Of(root.filename());
            files->push_back(file);
            continue;
        }
        std::vector<InputFile> found;
        bool hasFolders = false;
        ListFolder(root, root, name, recursive, &found, &hasFolders);
        if (found.empty()) emptyFolders->push_back({name, hasFolders});
        std::stable_sort(found.begin(), found.end(),
                         [](const InputFile& a, const InputFile& b) { return a.relative < b.relative; });
        files->insert(files->end(), found.begin(), found.end());
    }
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
        if (!toTerminal_ && IsTerminal(stdout)) {
            *failure = {"", std::string("standard output is a terminal; ") + kTerminalRefused};
            return false;
        }
        toStdout_ = true;
        return true;
    }
#ifndef _WIN32
    // Anything but a regular file is written where it is: renaming a file
    // over a device or a FIFO would replace it. So is a name of the
    // program's own standard output (/dev/stdout), whatever it is.
    struct stat named;
    if (stat(path.c_str(), &named) == 0 && !S_ISDIR(named.st_mode) &&
        (!S_ISREG(named.st_mode) || StandardStreamOf(named) >= 0)) {
        inPlace_ = true;
        target_ = path;
        if (StandardStreamOf(named) < 0 && !S_ISSOCK(named.st_mode) && access(path.c_str(), W_OK) != 0) {
            *failure = Failure(path, "cannot write", errno);
            return false;
        }
        return true;
    }
#endif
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
#ifndef _WIN32
    if (inPlace_) {
        // A FIFO blocks here until it has a reader, as for any writer.
        struct stat named;
        int fd = -1;
        if (stat(path_.c_str(), &named) == 0 && StandardStreamOf(named) >= 0)
            fd = fcntl(StandardStreamOf(named), F_DUPFD_CLOEXEC, 0);
        else if (stat(path_.c_str(), &named) == 0 && S_ISSOCK(named.st_mode))
            fd = ConnectToSocket(path_);
        else
            fd = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            *failure = Failure(path_, "cannot open", errno);
            return false;
        }
        if (isatty(fd) && !toTerminal_) {
            close(fd);
            *failure = {path_, std::string("cannot write: it is a terminal; ") + kTerminalRefused};
            return false;
        }
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            int error = errno;
            close(fd);
            *failure = Failure(path_, "cannot open", error);
            return false;
        }
        seekable_ = false;  // written in order, like a pipe
        return true;
    }
#endif
    // The name is in a slot before the file exists, both inside a creating
    // window: no signal's cleanup misses a temporary, or runs before one is
    // created.
    int fd = -1;
    int error = EEXIST;
    gCreating.fetch_add(1);
    tCreating = true;
    if (gStopRequested.load()) {
        error = EINTR;
    } else if ((slot_ = TakeSlot()) >= kSlots) {
        error = EMFILE;
    } else {
        try {
            for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; ++attempt) {
                std::string temp = target_ + ".partial-" + RandomSuffix();
                Slots()[slot_].named.store(false);
                Slots()[slot_].name = temp;
                Slots()[slot_].named.store(true);
#ifdef _WIN32
                fd = _wopen(Wide(temp).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                            _S_IREAD | _S_IWRITE);
#else
                fd = open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
#endif
                error = fd < 0 ? errno : 0;
                if (fd >= 0) temp_ = temp;
            }
        } catch (const std::bad_alloc&) {
            error = ENOMEM;  // nothing was created for a name that could not be kept
        }
        if (fd < 0) {
            ReleaseSlot(slot_);
            slot_ = kSlots;
        }
    }
    tCreating = false;
    gCreating.fetch_sub(1);
    if (fd < 0) {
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
    if (inPlace_) return true;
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
    slot_ = kSlots;
    temp_.clear();
    return true;
}

void InstallCleanupOnSignals() {
    Slots();  // made now, not in the handler
#ifdef _WIN32
    for (int signal : {SIGINT, SIGTERM}) std::signal(signal, RemoveTemporariesAndDie);
#else
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RemoveTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal : kCleanupSignals)
        sigaddset(&action.sa_mask, signal);  // one cleanup at a time per thread
    sigemptyset(&gHandled);
    for (int signal : kCleanupSignals) {
        // A signal ignored when the program started stays ignored (nohup, a
        // background job of a shell without job control).
        struct sigaction was;
        if (sigaction(signal, nullptr, &was) == 0 && was.sa_handler != SIG_IGN &&
            sigaction(signal, &action, nullptr) == 0)
            sigaddset(&gHandled, signal);
    }
#endif
}

void TakeSignalsOnAThreadOfTheirOwn() {
#ifndef _WIN32
    // The handler runs on whichever thread the signal finds, which waits
    // for a processor among hundreds of busy jobs; a thread asleep in
    // sigwait is woken at once.
    pthread_sigmask(SIG_BLOCK, &gHandled, nullptr);
    try {
        std::thread(WaitForSignals).detach();
    } catch (const std::exception&) {
        pthread_sigmask(SIG_UNBLOCK, &gHandled, nullptr);  // the handler, then
    }
#endif
}

bool StopRequested() { return gStopRequested.load(std::memory_order_relaxed); }

bool StderrIsTerminal() { return IsTerminal(stderr); }

bool TerminalTakesEscapes() {
    const char* term = std::getenv("TERM");
    return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

unsigned ProcessorCount() {
#if defined(__linux__)
    // The CPU set can be larger than cpu_set_t on a machine of many processors.
    for (int count = CPU_SETSIZE; count <= (1 << 16); count *= 2) {
        cpu_set_t* set = CPU_ALLOC(count);
        if (set == nullptr) break;
        size_t size = CPU_ALLOC_SIZE(count);
        int got = sched_getaffinity(0, size, set);
        int n = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0) return n > 0 ? static_cast<unsigned>(n) : 1;
        if (errno != EINVAL) break;
    }
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
#endif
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
