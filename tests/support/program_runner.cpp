/*
 * Starts programs with redirected streams and collects how they ended and what they wrote.
 * RunCommand does it in one go: it spawns, waits, then reads the output back from temporary files.
 * StartCommand returns at once with a process id, which the caller hands to WaitCommand so that
 * the child is reaped.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

std::vector<std::string> CommandLine(const std::string& launcher, const std::string& program,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    // Splits at each '|': "a|b" gives two arguments, and a trailing '|' adds an empty one, because
    // start may equal the size. An empty launcher adds nothing.
    for (size_t start = 0, end; !launcher.empty() && start <= launcher.size(); start = end + 1) {
        end = launcher.find('|', start);
        if (end == std::string::npos) end = launcher.size();
        argv.push_back(launcher.substr(start, end - start));
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

namespace {

// The returned pointers for the extra entries point into storage, which must outlive the vector
// and stay unchanged until the spawn is done.
std::vector<char*> Environment(const std::vector<std::string>& extra, std::vector<std::string>* storage) {
    *storage = extra;
    std::vector<char*> env;
    for (std::string& entry : *storage) env.push_back(&entry[0]);
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        // Compares the name together with its '=', so "CI=1" replaces CI but not CIX. Each extra
        // entry needs an '=': without one the compared length wraps to 0 and every inherited
        // variable would match.
        for (const std::string& entry : extra)
            if (std::strncmp(*e, entry.c_str(), entry.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(*e);
    }
    env.push_back(nullptr);
    return env;
}

// posix_spawn rather than fork and exec: qemu-user, which runs the 32-bit
// ARM suite, cannot run a forked child.
pid_t Spawn(const std::vector<std::string>& args, const std::string& directory, const std::string& stdinPath,
            const std::string& outPath, const std::string& errPath,
            const std::vector<std::string>& extraEnv) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> storage;
    std::vector<char*> env = Environment(extraEnv, &storage);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Actions run in the order they were added, so relative stream paths are opened from the
    // caller's directory before the child changes to its own.
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

}  // namespace

pid_t StartCommand(const std::vector<std::string>& argv, const std::string& directory,
                   const std::string& outPath, const std::string& errPath,
                   const std::vector<std::string>& env) {
    return Spawn(argv, directory, "/dev/null", outPath, errPath, env);
}

RunResult WaitCommand(pid_t pid) {
    RunResult result;
    int status = 0;
    // A failed spawn gives -1, which waitpid would take as "any child"; the check leaves the
    // result at its defaults instead.
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    return result;
}

RunResult RunCommand(const std::vector<std::string>& argv, const std::string& directory,
                     const std::string& stdinPath, const std::vector<std::string>& env) {
    char outPath[] = "/tmp/bandjpeg-run-out-XXXXXX";
    char errPath[] = "/tmp/bandjpeg-run-err-XXXXXX";
    // mkstemp reserves unique names. The child opens the files by path, so the descriptors can be
    // closed before it starts.
    int outFd = mkstemp(outPath);
    int errFd = mkstemp(errPath);
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    // Output goes to files rather than pipes, so a child that writes a lot cannot block while the
    // parent waits.
    RunResult result = WaitCommand(Spawn(argv, directory, stdinPath, outPath, errPath, env));
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    std::remove(outPath);
    std::remove(errPath);
    return result;
}

bool HaveProgram(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An unset or empty CI, "false" and "0" count as no; any other value counts as yes.
bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}
