// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pipewire/pipewire.h>

#include <string>

namespace vocalith
{
// One connection to the PipeWire server: a thread loop of its own, a context
// with the real-time client set-up, and the core; it keeps the first error
// the server (or any part built on this connection) reports.
// Thread rules: connect() and the destructor on the message thread, before
// the loop runs and after it stopped. Everything else under the loop's lock
// (the loop's own thread holds it during callbacks); lock() around calls
// from other threads. dataLoop() is the context's data thread, where stream
// cycles run.
class PipeWireConnection
{
public:
    PipeWireConnection() = default;
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // Empty on success, otherwise a one-line reason.
    std::string connect();
    // Starts the loop's thread; false when it cannot.
    bool start();
    // Stops the loop's thread: no callback runs after this returns.
    void stopLoop();

    void lock() { pw_thread_loop_lock(loop); }
    void unlock() { pw_thread_loop_unlock(loop); }
    // Under the lock: wakes a waitFor().
    void signal() { pw_thread_loop_signal(loop, false); }
    // Under the lock: waits, a second at a time, until `done` or an error, at most `seconds`.
    template <typename Done> void waitFor(Done done, int seconds)
    {
        for (int second = 0; second < seconds && !done() && error.empty(); ++second)
            pw_thread_loop_timed_wait(loop, 1);
    }
    // Under the lock: asks the server to answer once it handled everything
    // sent so far; synced() tells when it has.
    void sync();
    bool synced() const { return syncDone; }

    // Under the lock: keeps the first reason and wakes waiters.
    void fail(std::string reason);
    const std::string& failure() const { return error; }

    pw_core* getCore() const { return core; }
    pw_loop* dataLoop() const { return data; }

    static std::string failureFrom(int error);

private:
    static void coreDone(void* data, uint32_t id, int seq);
    static void coreError(void* data, uint32_t id, int seq, int result, const char* message);

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_loop* data = nullptr;
    spa_hook coreListener{};
    pw_core_events coreEvents{};
    int pendingSync = -1;
    bool syncDone = false;
    std::string error;
};
} // namespace vocalith
