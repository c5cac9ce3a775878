// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/PipeWireConnection.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace vocalith
{
std::string PipeWireConnection::failureFrom(int errorNumber)
{
    return std::string("no PipeWire server to offer the microphone to (") + std::strerror(errorNumber) + ")";
}

// Teardown runs against the order of connect(): each object is destroyed before the one it was
// made from. The pointers are tested because connect() can return early with only some of them
// set.
PipeWireConnection::~PipeWireConnection()
{
    // The calls below take no lock, so the loop's thread has to be gone before them.
    stopLoop();
    if (deadline != nullptr)
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop), deadline);
    // What was made on this connection (nodes, links) goes with it: none lingers.
    if (core != nullptr)
        pw_core_disconnect(core);
    if (context != nullptr)
        pw_context_destroy(context);
    if (loop != nullptr)
        pw_thread_loop_destroy(loop);
}

std::string PipeWireConnection::connect()
{
    loop = pw_thread_loop_new("vocalith-microphone", nullptr);
    if (loop == nullptr)
        return failureFrom(errno);
    // The real-time client set-up: the data thread at the priority of every
    // other audio client's, so that it runs as the cycle starts rather than
    // whenever the device's own thread leaves it a core.
    context = pw_context_new(pw_thread_loop_get_loop(loop),
                             pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (context == nullptr)
        return failureFrom(errno);
    // Borrowed from the context, so the destructor does not destroy it separately.
    data = pw_data_loop_get_loop(pw_context_get_data_loop(context));
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr)
        return failureFrom(errno);
    // PipeWire keeps pointers to the event table and the hook instead of copying them, so both are
    // members that last as long as the core.
    coreEvents.version = PW_VERSION_CORE_EVENTS;
    coreEvents.done = &PipeWireConnection::coreDone;
    coreEvents.error = &PipeWireConnection::coreError;
    pw_core_add_listener(core, &coreListener, &coreEvents, this);
    return {};
}

bool PipeWireConnection::start() { return pw_thread_loop_start(loop) >= 0; }

void PipeWireConnection::stopLoop()
{
    if (loop != nullptr)
        pw_thread_loop_stop(loop);
}

// Each call replaces pendingSync, so with two syncs under way only the answer to the later one
// runs `synced`.
void PipeWireConnection::sync() { pendingSync = pw_core_sync(core, PW_ID_CORE, 0); }

bool PipeWireConnection::setDeadline(int seconds, std::function<void()> expired)
{
    auto* threadLoop = pw_thread_loop_get_loop(loop);
    deadline = pw_loop_add_timer(threadLoop, &PipeWireConnection::deadlinePassed, this);
    if (deadline == nullptr)
        return false;
    deadlineExpired = std::move(expired);
    timespec after{};
    after.tv_sec = seconds;
    // False makes the time relative to now, and the null interval makes the timer fire once: 10
    // gives a single call ten seconds after this line.
    return pw_loop_update_timer(threadLoop, deadline, &after, nullptr, false) >= 0;
}

void PipeWireConnection::deadlinePassed(void* data, uint64_t)
{
    auto* self = static_cast<PipeWireConnection*>(data);
    if (self->deadlineExpired != nullptr)
        self->deadlineExpired();
}

void PipeWireConnection::fail(std::string reason)
{
    // Later errors are often consequences of the first, so they do not replace it.
    if (error.empty())
        error = std::move(reason);
}

void PipeWireConnection::coreDone(void* data, uint32_t id, int seq)
{
    auto* self = static_cast<PipeWireConnection*>(data);
    if (id == PW_ID_CORE && seq == self->pendingSync && self->synced != nullptr)
        self->synced();
}

void PipeWireConnection::coreError(void* data, uint32_t, int, int result, const char* message)
{
    // The server reports a negative errno value, hence the sign change: -ENOENT with a null
    // message gives "server error (No such file or directory)".
    static_cast<PipeWireConnection*>(data)->fail(std::string(message != nullptr ? message : "server error") +
                                                 " (" + std::strerror(-result) + ")");
}
} // namespace vocalith
