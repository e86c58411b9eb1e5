// Running programs from the tests: the bandjpeg program (through the
// emulator of a cross build), djpeg, exiftool, python3.
#ifndef BANDJPEG_TESTS_PROGRAM_RUNNER_H
#define BANDJPEG_TESTS_PROGRAM_RUNNER_H

#include <sys/types.h>

#include <string>
#include <vector>

struct RunResult {
    int exitCode = -1;  // -1 when a signal ended it
    int signal = 0;
    std::string out;
    std::string err;
};

// The program's command line: the emulator and its options ('|'-separated
// in launcher, empty for none), then program and args.
std::vector<std::string> CommandLine(const std::string& launcher, const std::string& program,
                                     const std::vector<std::string>& args);

// Runs argv[0] with the rest in directory, standard input from stdinPath,
// with env ("NAME=value") added to the environment; waits for it.
RunResult RunCommand(const std::vector<std::string>& argv, const std::string& directory,
                     const std::string& stdinPath = "/dev/null", const std::vector<std::string>& env = {});

// Starts it with standard output and error to the files named; returns the
// process id, or -1.
pid_t StartCommand(const std::vector<std::string>& argv, const std::string& directory,
                   const std::string& outPath, const std::string& errPath,
                   const std::vector<std::string>& env = {});
// Waits for it; fills exitCode and signal.
RunResult WaitCommand(pid_t pid);

bool HaveProgram(const char* name);
std::string ReadText(const std::string& path);

// In CI a missing program fails the test instead of skipping it.
bool InCi();

#endif
