// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/TerminationSignal.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vocalith
{
namespace
{
// Carries SIGTERM from the signal handler to the message loop through a pipe. The state is
// file-level because a handler gets no object pointer. The pipe and its watcher exist before the
// handler is installed, and teardown runs in reverse.
int pipeEnds[2] = {-1, -1};
struct sigaction previousAction = {};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
}
} // namespace

TerminationSignal::TerminationSignal(std::function<void()> onTerminate) : callback(std::move(onTerminate))
{
    // On failure both ends stay -1 and SIGTERM keeps its former action.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    juce::LinuxEventLoop::registerFdCallback(pipeEnds[0],
                                             [this](int fd)
                                             {
                                                 char bytes[16];
                                                 // Empties the pipe, so signals that piled up give
                                                 // one callback; non-blocking mode ends the loop.
                                                 while (::read(fd, bytes, sizeof(bytes)) > 0)
                                                 {
                                                 }
                                                 callback();
                                             });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed = ::sigaction(SIGTERM, &action, &previousAction) == 0;
}

TerminationSignal::~TerminationSignal()
{
    // Restored first, so that no later signal writes to a closed pipe.
    if (installed)
        ::sigaction(SIGTERM, &previousAction, nullptr);
    if (pipeEnds[0] >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback(pipeEnds[0]);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        pipeEnds[0] = pipeEnds[1] = -1;
    }
}
} // namespace vocalith
