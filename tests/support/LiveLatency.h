// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <string>
#include <vector>

// The desktop app's delay and accuracy as a user gets them on a real audio
// server: a JACK server with its dummy back end or a private PipeWire,
// started for the take at the period asked, the real app on it, speech played
// into its inputs and its output recorded in the same cycles
// (vocalith-jack-probe). Shared by the live latency test and the benchmark.
// Thread rules: one thread; each take starts and stops its own servers.
namespace liveapp
{
enum class Server
{
    jack,     // jackd -d dummy, asynchronous as jackd runs by default: two periods out
    jackSync, // jackd -S -d dummy: one period in, one out
    pipewire, // tools/pipewire-session.sh with a null sink, the app under pw-jack
};

struct LatencyRun
{
    Server server = Server::jack;
    int period = 128; // JACK period or forced PipeWire quantum
    float quality = 3.0f;
    bool lowLatency = true;
};

struct LatencyTake
{
    bool complete = false; // the probe recorded the whole take and the app printed its line
    int xruns = 0;         // as the server told the probe
    int longestGap = 0;    // samples of silence inside the converted voice (lost cycles)
    double appMs = 0.0;    // the app's own delay, from the loudness envelopes (played to recorded)
    double appF0Ms = 0.0;  // the same from the F0 contours
    double deviceMs = 0.0; // the server's latency of the device ports: capture + playback
    double lineMs = 0.0;   // the total on the app's audio-settings line, wired to the device
    std::string line;      // that line
    double within2 = 0.0;  // share of frames voiced in both within 2 % of x1.5
    double within5 = 0.0;  // ... within 5 %
    int frames = 0;        // frames voiced in both

    // Voice in at the device to converted voice out at the device: what the
    // app was measured to add, plus what the server's ports add around it
    // (a dummy back end has no wire to measure them on).
    double endToEndMs() const { return deviceMs + appMs; }
    // A take the machine's load spoiled: cycles missed or audio lost.
    bool spoiled(int period) const { return !complete || xruns > 0 || longestGap > period; }
    std::string describe() const;
};

// One take of `voice` (48 kHz, pitch x1.5) through the app; `folder` takes
// the servers', the app's and the probe's files and logs, `display` is an X
// display for the app's window.
LatencyTake measureAppLatency(const LatencyRun& run, const std::vector<float>& voice,
                              const std::string& folder, const std::string& display);

// Takes again, up to `takes` times, while the take is spoiled; the last take.
LatencyTake measureAppLatencyRobustly(const LatencyRun& run, const std::vector<float>& voice,
                                      const std::string& folder, const std::string& display, int takes);

// The same take converted offline by a processor in the app's state, in
// blocks of the run's period, and measured as a live take (complete, no
// device or line figures; the delay without the app's queue). The probe's
// lead of silence comes first, and before it `startOffset` samples of silence
// that only the processor sees: an app started that much earlier, which meets
// the speech at another phase of its marks.
LatencyTake convertOffline(const LatencyRun& run, const std::vector<float>& voice, int startOffset);
} // namespace liveapp
