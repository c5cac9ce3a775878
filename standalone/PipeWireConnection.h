// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pipewire/pipewire.h>

#include <functional>
#include <string>

namespace vocalith
{
// One connection to the PipeWire server: a thread loop of its own, a context
// with the real-time client set-up, and the core; it keeps the first error
// the server (or any part built on this connection) reports. Nothing here
// waits for the server: what follows its answers runs in callbacks on the
// loop's thread, and a deadline on that loop ends what never gets one.
// Thread rules: connect(), setDeadline() and the destructor on the message
// thread, before the loop runs and after it stopped. Everything else under
// the loop's lock (the loop's own thread holds it during callbacks); lock()
// around calls from other threads. dataLoop() is the context's data thread,
// where stream cycles run.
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
    // Under the lock: asks the server to answer once it handled everything
    // sent so far; `synced` runs on the loop's thread when it has.
    void sync();
    std::function<void()> synced;
    // Before the loop runs: `expired` runs on the loop's thread `seconds`
    // from now; false when the loop has no timer to give.
    bool setDeadline(int seconds, std::function<void()> expired);

    // Under the lock: keeps the first reason.
    void fail(std::string reason);
    const std::string& failure() const { return error; }

    pw_core* getCore() const { return core; }
    pw_loop* dataLoop() const { return data; }

    static std::string failureFrom(int error);

private:
    static void coreDone(void* data, uint32_t id, int seq);
    static void coreError(void* data, uint32_t id, int seq, int result, const char* message);
    static void deadlinePassed(void* data, uint64_t expirations);

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_loop* data = nullptr;
    spa_hook coreListener{};
    pw_core_events coreEvents{};
    int pendingSync = -1;
    spa_source* deadline = nullptr;
    std::function<void()> deadlineExpired;
    std::string error;
};
} // namespace vocalith
