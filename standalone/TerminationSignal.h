// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace vocalith
{
// Turns SIGTERM (a session ending, a service manager stopping the program)
// into a call on the message thread, so the program can shut down as for any
// other quit request and write its settings. The handler only writes a byte
// to a pipe that the message loop watches.
// Thread rules: construct and destroy on the message thread; one at a time.
class TerminationSignal
{
public:
    explicit TerminationSignal(std::function<void()> onTerminate);
    ~TerminationSignal();

    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

private:
    std::function<void()> callback;
    bool installed = false;
};
} // namespace vocalith
