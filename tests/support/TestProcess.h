// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// A child process for tests that run real programs (a display server, an
// audio server, the app). Started with extra environment variables and its
// output in a log file; stopped by its own PID, never by name, and always
// within bounded time: the destructor sends SIGTERM, then SIGKILL.
class TestProcess
{
public:
    struct Options
    {
        std::map<std::string, std::string> environment; // added to or replacing the test's own
        std::string logFile = "/dev/null";              // stdout and stderr
        std::string inputFile = "/dev/null";            // stdin
    };

    TestProcess(const std::vector<std::string>& arguments, const Options& options);
    ~TestProcess();

    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t getPid() const { return pid; }
    bool isRunning();

    // The exit code (128 + signal for a killed process), or nothing when the
    // process is still running after `milliseconds`.
    std::optional<int> waitForExit(int milliseconds);

    // Sends the signal, waits up to `milliseconds`, then kills. The exit code.
    int stop(int signal, int milliseconds);

private:
    pid_t pid = -1;
    std::optional<int> exitCode;
};

// Runs a program to its end (killed after `milliseconds`); the exit code and
// everything it printed.
struct ToolResult
{
    int exitCode = -1;
    std::string output;
};
ToolResult runTool(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, int milliseconds = 10000,
                   const std::string& inputFile = "/dev/null");
