// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs a program as a child process and bounds the time spent waiting for it. The constructor
// spawns the child with redirected streams and a merged environment; waitForExit polls, reaps it
// and stores the exit code, which later calls return without asking the system again. runTool
// wraps one such process around a temporary log file, which it reads after the child is done and
// then deletes.
extern char** environ;

namespace
{
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string variable(*entry);
        const auto name = variable.substr(0, variable.find('='));
        // Inherited variables that extra replaces are left out here, so that the child does not
        // see the same name twice.
        if (extra.count(name) == 0)
            result.push_back(variable);
    }
    for (const auto& [name, value] : extra)
        result.push_back(name + "=" + value);
    return result;
}

// The result points into the given strings, which must stay alive and unchanged until the spawn
// call returns. The closing null marks the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137, as shells report it.
int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}
} // namespace

TestProcess::TestProcess(const std::vector<std::string>& arguments, const Options& options)
{
    auto argumentCopy = arguments;
    auto environmentCopy = mergedEnvironment(options.environment);
    auto argv = pointersTo(argumentCopy);
    auto envp = pointersTo(environmentCopy);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.inputFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in the order added: stdout is already the log here, so stderr joins it and
    // both share one file position.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    // Its own process group, so that a terminal's Ctrl-C reaches the test only.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    // On failure pid is reset to -1, which is what started() tests.
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

TestProcess::~TestProcess()
{
    if (started() && !exitCode)
        stop(SIGTERM, 5000);
}

bool TestProcess::isRunning() { return started() && !waitForExit(0); }

std::optional<int> TestProcess::waitForExit(int milliseconds)
{
    if (exitCode || !started())
        return exitCode;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;)
    {
        int status = 0;
        // WNOHANG returns at once, and the deadline is tested after this check. A wait of 0 ms
        // therefore still looks once, which isRunning relies on.
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        if (result == pid)
        {
            exitCode = exitCodeOf(status);
            return exitCode;
        }
        if (result < 0 || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int TestProcess::stop(int signal, int milliseconds)
{
    if (!started())
        return -1;
    // Once the exit code is stored the child has been reaped, and its number may belong to another
    // process, so no signal is sent.
    if (!exitCode)
        ::kill(pid, signal);
    if (auto code = waitForExit(milliseconds))
        return *code;
    ::kill(pid, SIGKILL);
    return waitForExit(5000).value_or(-1);
}

ToolResult runTool(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, int milliseconds,
                   const std::string& inputFile)
{
    char logName[] = "/tmp/vocalith-tool-XXXXXX";
    // mkstemp creates the file and fills in the name. The descriptor is closed at once, as the
    // child opens the log by name.
    const int fd = ::mkstemp(logName);
    if (fd >= 0)
        ::close(fd);

    ToolResult result;
    {
        // The inner block ends the process object before the log is read.
        TestProcess process(arguments, {environment, logName, inputFile});
        if (auto code = process.waitForExit(milliseconds))
            result.exitCode = *code;
        else
            result.exitCode = process.stop(SIGKILL, 1000);
    }
    std::ifstream log(logName);
    std::stringstream text;
    text << log.rdbuf();
    result.output = text.str();
    ::unlink(logName);
    return result;
}
