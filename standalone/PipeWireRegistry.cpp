// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/PipeWireRegistry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vocalith
{
bool PipeWireRegistry::listen(pw_core* core)
{
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    // Returning at once leaves errno as the failed call set it, for the caller to turn into a
    // reason.
    if (registry == nullptr)
        return false;
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = &PipeWireRegistry::globalAdded;
    pw_registry_add_listener(registry, &listener, &events, this);
    return true;
}

// The two lists are compared only when asked, so a client and its node may be listed in either
// order. With ourClients {40} and jackNodeClients {33, 40} the answer is true; if either list is
// empty, it is false.
bool PipeWireRegistry::deviceInThisGraph() const
{
    return std::any_of(jackNodeClients.begin(), jackNodeClients.end(),
                       [this](uint32_t client) {
                           return std::find(ourClients.begin(), ourClients.end(), client) != ourClients.end();
                       });
}

// The first match in listing order wins. SPA_ID_INVALID also covers a port not listed yet, so a
// caller can ask again on portAdded.
uint32_t PipeWireRegistry::portOf(uint32_t node, bool output) const
{
    for (const auto& port : ports)
        if (port.node == node && port.output == output)
            return port.id;
    return SPA_ID_INVALID;
}

void PipeWireRegistry::globalAdded(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                                   const spa_dict* props)
{
    if (props == nullptr)
        return;
    auto* self = static_cast<PipeWireRegistry*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0)
        self->clientAdded(id, *props);
    else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0)
        self->nodeAdded(*props);
    else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0)
        self->portListed(id, *props);
}

void PipeWireRegistry::clientAdded(uint32_t id, const spa_dict& props)
{
    const char* pid = spa_dict_lookup(&props, PW_KEY_SEC_PID);
    // Property values are text, so the process id is parsed before it is compared.
    if (lookingUp && pid != nullptr && std::strtol(pid, nullptr, 10) == static_cast<long>(getpid()))
        ourClients.push_back(id);
}

void PipeWireRegistry::nodeAdded(const spa_dict& props)
{
    // PipeWire's JACK layer marks its clients' nodes with this role.
    const char* role = spa_dict_lookup(&props, PW_KEY_MEDIA_ROLE);
    const char* client = spa_dict_lookup(&props, PW_KEY_CLIENT_ID);
    if (lookingUp && role != nullptr && std::strcmp(role, "DSP") == 0 && client != nullptr)
        jackNodeClients.push_back(static_cast<uint32_t>(std::strtoul(client, nullptr, 10)));
}

void PipeWireRegistry::portListed(uint32_t id, const spa_dict& props)
{
    const char* node = spa_dict_lookup(&props, PW_KEY_NODE_ID);
    const char* direction = spa_dict_lookup(&props, PW_KEY_PORT_DIRECTION);
    if (node == nullptr || direction == nullptr)
        return;
    // Any direction other than "out" is stored as an input. Port 57 with node id "42" and
    // direction "out" becomes {57, 42, true}. Unlike clients and nodes, ports are recorded after
    // lookupDone() too.
    ports.push_back(
        {id, static_cast<uint32_t>(std::strtoul(node, nullptr, 10)), std::strcmp(direction, "out") == 0});
    // Called after the port is stored, so that portOf() already finds it from inside the callback.
    if (portAdded != nullptr)
        portAdded();
}
} // namespace vocalith
