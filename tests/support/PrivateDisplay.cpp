// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/PrivateDisplay.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace
{
bool waitForSocket(const std::filesystem::path& socket, TestProcess& server, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (std::filesystem::exists(socket))
            return server.isRunning();
        if (!server.isRunning())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
} // namespace

PrivateDisplay::PrivateDisplay(const std::string& logFile)
{
    // Test programs may run side by side (ctest -j): the search starts at a
    // number of this process's own so that two never race for one display.
    for (int attempt = 0; attempt < 50 && server == nullptr; ++attempt)
    {
        const int number = 100 + (static_cast<int>(::getpid()) + attempt) % 400;
        const std::filesystem::path socket("/tmp/.X11-unix/X" + std::to_string(number));
        if (std::filesystem::exists(socket) ||
            std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            continue;
        auto candidate = std::make_unique<TestProcess>(
            std::vector<std::string>{"Xvfb", ":" + std::to_string(number), "-screen", "0", "1024x768x24",
                                     "-nolisten", "tcp"},
            TestProcess::Options{{}, logFile});
        if (waitForSocket(socket, *candidate, 10000))
        {
            display = ":" + std::to_string(number);
            server = std::move(candidate);
        }
    }
}
