// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Test helper: plays a voice into a JACK client's inputs and records that
// client's outputs together with the voice as it was played, in the same
// cycles, so the recording is sample-aligned whatever the server does to its
// block size. Two clients of our own, so that the graph has no cycle:
//   <name>-feed:out      -> TARGET:in_1, TARGET:in_2, <name>-capture:dry
//   TARGET:out_1, out_2 -> <name>-capture:wet_1, wet_2
// Other links into TARGET's inputs (a device's monitor looping the output
// back) are cut first. Writes the recording as raw 32-bit floats, three
// interleaved channels (dry, wet_1, wet_2), and prints one line per block
// length seen ("block N cycles C") and the server's xrun count.
//
//   vocalith-jack-probe TARGET VOICE.f32 RECORDING.f32 LEAD_SECONDS TAIL_SECONDS [IN OUT]
// IN and OUT name a mono client's ports instead of TARGET's in_1/in_2 and
// out_1/out_2 (a plug-in host's, whose ports carry the plug-in's names).
#include "support/FloatFile.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Probe
{
    std::vector<float> voice;     // lead silence, the voice, tail silence
    std::vector<float> recording; // 3 interleaved channels, voice.size() frames
    std::atomic<bool> armed{false};
    std::atomic<std::size_t> fed{0};
    std::atomic<std::size_t> recorded{0};
    std::atomic<int> xruns{0};
    jack_port_t* feedPort = nullptr;
    jack_port_t* capturePorts[3] = {};
    // Block lengths seen by the capture client: 0..8192, counted per cycle.
    std::atomic<int> blockCounts[8193] = {};
};

int feedCycle(jack_nframes_t frames, void* arg)
{
    auto& p = *static_cast<Probe*>(arg);
    auto* out = static_cast<float*>(jack_port_get_buffer(p.feedPort, frames));
    std::size_t position = p.fed.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        const bool playing = p.armed.load(std::memory_order_relaxed) && position < p.voice.size();
        out[i] = playing ? p.voice[position++] : 0.0f;
    }
    p.fed.store(position, std::memory_order_relaxed);
    return 0;
}

int captureCycle(jack_nframes_t frames, void* arg)
{
    auto& p = *static_cast<Probe*>(arg);
    if (frames <= 8192)
        p.blockCounts[frames].fetch_add(1, std::memory_order_relaxed);
    if (!p.armed.load(std::memory_order_relaxed))
        return 0;
    const float* in[3];
    for (int c = 0; c < 3; ++c)
        in[c] = static_cast<const float*>(jack_port_get_buffer(p.capturePorts[c], frames));
    std::size_t position = p.recorded.load(std::memory_order_relaxed);
    const std::size_t total = p.recording.size() / 3;
    for (jack_nframes_t i = 0; i < frames && position < total; ++i, ++position)
        for (int c = 0; c < 3; ++c)
            p.recording[3 * position + static_cast<std::size_t>(c)] = in[c][i];
    p.recorded.store(position, std::memory_order_release);
    return 0;
}

int countXrun(void* arg)
{
    static_cast<Probe*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

jack_client_t* openClient(const std::string& name)
{
    jack_status_t status{};
    return jack_client_open(name.c_str(), JackNoStartServer, &status);
}

// Cuts every link into `port` except from `keep`.
void cutOtherLinks(jack_client_t* client, const std::string& port, const std::string& keep)
{
    jack_port_t* target = jack_port_by_name(client, port.c_str());
    if (target == nullptr)
        return;
    if (const char** links = jack_port_get_all_connections(client, target))
    {
        for (const char** link = links; *link != nullptr; ++link)
            if (keep != *link)
                jack_disconnect(client, *link, port.c_str());
        jack_free(links);
    }
}

bool linked(jack_client_t* client, const std::string& from, const std::string& to)
{
    jack_port_t* port = jack_port_by_name(client, from.c_str());
    return port != nullptr && jack_port_connected_to(port, to.c_str()) != 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 8)
    {
        std::fprintf(stderr, "usage: %s TARGET VOICE.f32 RECORDING.f32 LEAD_SECONDS TAIL_SECONDS [IN OUT]\n",
                     argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    const bool mono = argc == 8;
    const std::string inputs[2] = {target + ":" + (mono ? argv[6] : "in_1"),
                                   target + ":" + (mono ? argv[6] : "in_2")};
    const std::string outputs[2] = {target + ":" + (mono ? argv[7] : "out_1"),
                                    target + ":" + (mono ? argv[7] : "out_2")};
    const auto voice = floatfile::read(argv[2]);
    if (voice.empty())
    {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }

    auto probe = std::make_unique<Probe>();
    jack_client_t* feed = openClient("vocalith-probe-feed");
    jack_client_t* capture = openClient("vocalith-probe-capture");
    if (feed == nullptr || capture == nullptr)
    {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    const double rate = jack_get_sample_rate(feed);
    const auto lead = static_cast<std::size_t>(std::atof(argv[4]) * rate);
    const auto tail = static_cast<std::size_t>(std::atof(argv[5]) * rate);
    probe->voice.assign(lead, 0.0f);
    probe->voice.insert(probe->voice.end(), voice.begin(), voice.end());
    probe->voice.resize(probe->voice.size() + tail, 0.0f);
    probe->recording.assign(3 * probe->voice.size(), 0.0f);

    probe->feedPort = jack_port_register(feed, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    const char* names[3] = {"dry", "wet_1", "wet_2"};
    for (int c = 0; c < 3; ++c)
        probe->capturePorts[c] =
            jack_port_register(capture, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(feed, feedCycle, probe.get());
    jack_set_process_callback(capture, captureCycle, probe.get());
    jack_set_xrun_callback(capture, countXrun, probe.get());
    if (jack_activate(feed) != 0 || jack_activate(capture) != 0)
    {
        std::fprintf(stderr, "cannot activate the clients\n");
        return 1;
    }

    const std::string feedOut = "vocalith-probe-feed:out";
    const std::vector<std::pair<std::string, std::string>> links{
        {feedOut, inputs[0]},
        {feedOut, inputs[1]},
        {feedOut, "vocalith-probe-capture:dry"},
        {outputs[0], "vocalith-probe-capture:wet_1"},
        {outputs[1], "vocalith-probe-capture:wet_2"}};
    cutOtherLinks(feed, inputs[0], feedOut);
    cutOtherLinks(feed, inputs[1], feedOut);
    for (const auto& [from, to] : links)
        jack_connect(feed, from.c_str(), to.c_str());
    const auto linkDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const auto& [from, to] : links)
        while (!linked(feed, from, to))
        {
            if (std::chrono::steady_clock::now() > linkDeadline)
            {
                std::fprintf(stderr, "could not link %s to %s\n", from.c_str(), to.c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    // A device may link its monitor again once it sees new ports.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cutOtherLinks(feed, inputs[0], feedOut);
    cutOtherLinks(feed, inputs[1], feedOut);

    probe->armed = true;
    const auto seconds = static_cast<double>(probe->voice.size()) / rate;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(1000 * seconds) + 15000);
    const std::size_t total = probe->voice.size();
    while (probe->recorded.load(std::memory_order_acquire) < total)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            std::fprintf(stderr, "recorded only %zu of %zu frames\n", probe->recorded.load(), total);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    jack_deactivate(capture);
    jack_deactivate(feed);
    jack_client_close(capture);
    jack_client_close(feed);

    const bool written = floatfile::write(argv[3], probe->recording);
    for (int frames = 0; frames <= 8192; ++frames)
        if (const int cycles = probe->blockCounts[frames].load())
            std::printf("block %d cycles %d\n", frames, cycles);
    std::printf("xruns %d\nrecorded %zu of %zu\n", probe->xruns.load(), probe->recorded.load(), total);
    return probe->recorded.load() == total && written ? 0 : 1;
}
