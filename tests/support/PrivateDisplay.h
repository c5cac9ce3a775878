// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/TestProcess.h"

#include <memory>
#include <string>

// An Xvfb server of the test's own, on a display number no other test
// program races for; stopped by PID when this object goes.
class PrivateDisplay
{
public:
    // logFile takes the server's output. Check started() before use.
    explicit PrivateDisplay(const std::string& logFile = "/dev/null");

    bool started() const { return server != nullptr; }
    // ":N", empty when the server did not start.
    const std::string& name() const { return display; }

private:
    std::unique_ptr<TestProcess> server;
    std::string display;
};
