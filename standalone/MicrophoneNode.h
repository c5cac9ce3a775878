// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "standalone/PipeWireConnection.h"
#include "standalone/PipeWireRegistry.h"

#include <pipewire/pipewire.h>

#include <functional>
#include <string>

namespace vocalith
{
// The node applications record: a server-side null-audio-sink adapter
// (mono, at the device rate), and the passive link from our feed's port to
// its input. The session manager neither gives a virtual source made by a
// stream any ports nor links a stream into one, hence the adapter and a link
// of our own; passive, so that neither end runs until somebody records.
// Both go with the connection (they do not linger).
// Thread rules: create() on the message thread before the loop runs;
// linkFeed() and the proxies' callbacks on the loop's thread (or under its
// lock); isLinked() under the lock.
class MicrophoneNode
{
public:
    MicrophoneNode(PipeWireConnection& connection, const PipeWireRegistry& registry);
    MicrophoneNode(const MicrophoneNode&) = delete;
    MicrophoneNode& operator=(const MicrophoneNode&) = delete;

    // Empty on success, otherwise a one-line reason.
    std::string create(double sampleRate, const char* name, const char* mediaClass);
    // Once the server lists the feed's output port and our input port: the
    // link (made once; later calls do nothing).
    void linkFeed(uint32_t feedNode);
    bool isLinked() const { return linked; }
    // Once the server gave the node its id: the link may follow.
    std::function<void()> bound;

private:
    static void sourceBound(void* data, uint32_t globalId);
    static void feedLinked(void* data, uint32_t globalId);

    PipeWireConnection& connection;
    const PipeWireRegistry& registry;
    pw_proxy* source = nullptr;
    spa_hook sourceListener{};
    pw_proxy_events sourceEvents{};
    uint32_t sourceId = SPA_ID_INVALID;
    pw_proxy* link = nullptr;
    spa_hook linkListener{};
    pw_proxy_events linkEvents{};
    bool linked = false;
};
} // namespace vocalith
