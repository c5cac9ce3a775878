// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/MicrophoneNode.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace vocalith
{
// Has the server make a mono node, then links the feed's output port to its input. Both requests
// return a proxy at once and are confirmed later by a bound event, which stores the node's id or
// marks the link as made. create() comes first; linkFeed() may then be called whenever an id or
// port might have arrived, and returns quietly until everything it needs is known.
MicrophoneNode::MicrophoneNode(PipeWireConnection& connectionToUse, const PipeWireRegistry& registryToRead)
    : connection(connectionToUse), registry(registryToRead)
{
}

std::string MicrophoneNode::create(double sampleRate, const char* name, const char* mediaClass)
{
    const auto rateText = std::to_string(static_cast<uint32_t>(std::lround(sampleRate)));
    auto* properties = pw_properties_new("factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, name,
                                         PW_KEY_NODE_DESCRIPTION, name, PW_KEY_MEDIA_CLASS, mediaClass,
                                         "audio.position", "[ MONO ]", "audio.channels", "1", "audio.rate",
                                         rateText.c_str(), PW_KEY_OBJECT_LINGER, "false", nullptr);
    source = static_cast<pw_proxy*>(pw_core_create_object(
        connection.getCore(), "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &properties->dict, 0));
    // The request has already been written out with these properties, so they can go whether or
    // not it succeeded.
    pw_properties_free(properties);
    if (source == nullptr)
        return std::string("cannot create the microphone node (") + std::strerror(errno) + ")";
    // The listener keeps a pointer to this table, which is why it is a member and not a local.
    sourceEvents.version = PW_VERSION_PROXY_EVENTS;
    sourceEvents.bound = &MicrophoneNode::sourceBound;
    pw_proxy_add_listener(source, &sourceListener, &sourceEvents, this);
    return {};
}

void MicrophoneNode::sourceBound(void* data, uint32_t globalId)
{
    auto* self = static_cast<MicrophoneNode*>(data);
    // Stored before the callback runs, since linkFeed() refuses to work without it.
    self->sourceId = globalId;
    if (self->bound != nullptr)
        self->bound();
}

void MicrophoneNode::linkFeed(uint32_t feed)
{
    if (link != nullptr || sourceId == SPA_ID_INVALID || feed == SPA_ID_INVALID)
        return;
    // True asks for the feed's output port, false for the node's input port. Either may be listed
    // later than its node; a later call then tries again.
    const uint32_t feedPort = registry.portOf(feed, true), sourcePort = registry.portOf(sourceId, false);
    if (feedPort == SPA_ID_INVALID || sourcePort == SPA_ID_INVALID)
        return;
    // The temporary strings last until the call below returns, by which time the properties hold
    // copies.
    const auto text = [](uint32_t id) { return std::to_string(id); };
    auto* properties = pw_properties_new(
        PW_KEY_LINK_OUTPUT_NODE, text(feed).c_str(), PW_KEY_LINK_OUTPUT_PORT, text(feedPort).c_str(),
        PW_KEY_LINK_INPUT_NODE, text(sourceId).c_str(), PW_KEY_LINK_INPUT_PORT, text(sourcePort).c_str(),
        PW_KEY_LINK_PASSIVE, "true", PW_KEY_OBJECT_LINGER, "false", nullptr);
    link = static_cast<pw_proxy*>(pw_core_create_object(
        connection.getCore(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &properties->dict, 0));
    pw_properties_free(properties);
    if (link == nullptr)
    {
        connection.fail(std::string("cannot link the microphone node (") + std::strerror(errno) + ")");
        return;
    }
    linkEvents.version = PW_VERSION_PROXY_EVENTS;
    linkEvents.bound = &MicrophoneNode::feedLinked;
    pw_proxy_add_listener(link, &linkListener, &linkEvents, this);
}

// A proxy in link only means that the request was sent; this event means that the server made the
// link.
void MicrophoneNode::feedLinked(void* data, uint32_t) { static_cast<MicrophoneNode*>(data)->linked = true; }
} // namespace vocalith
