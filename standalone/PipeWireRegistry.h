// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pipewire/pipewire.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace vocalith
{
// What the server lists, as far as the microphone cares: every port (the
// link wants one at each end) and, until the first complete listing, which
// clients belong to this process and which clients own JACK nodes (whether
// the app's device runs in this very graph).
// Thread rules: the loop's thread (or under the loop's lock); portAdded runs
// there too.
class PipeWireRegistry
{
public:
    // Listens on the core's registry; false when there is none.
    bool listen(pw_core* core);
    // Called for each port the server lists.
    std::function<void()> portAdded;

    // Ends the device lookup: clients and nodes listed later tell it nothing.
    void lookupDone() { lookingUp = false; }
    // A JACK node of this very process: the device, on PipeWire's JACK layer.
    bool deviceInThisGraph() const;
    // The port of `node` in this direction, or SPA_ID_INVALID.
    uint32_t portOf(uint32_t node, bool output) const;

private:
    static void globalAdded(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                            const spa_dict* props);
    void clientAdded(uint32_t id, const spa_dict& props);
    void nodeAdded(const spa_dict& props);
    void portListed(uint32_t id, const spa_dict& props);

    struct Port
    {
        uint32_t id, node;
        bool output;
    };

    pw_registry* registry = nullptr;
    spa_hook listener{};
    pw_registry_events events{};
    std::vector<Port> ports;
    std::vector<uint32_t> ourClients, jackNodeClients;
    bool lookingUp = true;
};
} // namespace vocalith
