// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// How long the audio thread spends in processBlock while the message thread
// rebuilds, loads states, moves the controls, drags the curve and takes input
// snapshots, next to the same run with an idle message thread and next to the
// real-time budget of a block. Blocks are paced like a device's, and the
// audio thread asks for real-time scheduling as a device's does (granted to
// root or a member of the audio group), so that the longest block measures
// our code rather than the machine's other work. Figures only.
#include "support/ProcessorStress.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::printf("quality  message-thread  scheduling  blocks  median-us  p99-us  longest-us  budget-us(512)  "
                "longest-off-cpu-us  blocks-off-cpu>50us\n");
    for (const int quality : {0, 2, 4, 5})
        for (const bool quiet : {true, false})
        {
            stress::Options options;
            options.quality = quality;
            options.pacedAudio = true;
            options.quiet = quiet;
            options.realtimeAudio = true;
            options.messageActions = 2000;
            options.pauseBetweenActions = std::chrono::microseconds(5000);
            const stress::Report r = stress::run(options);
            std::printf(
                "%7d  %14s  %10s  %6ld  %9.1f  %6.1f  %10.1f  %14.0f  %18.1f  %19ld\n", quality,
                quiet ? "idle" : "busy", r.ranRealtime ? "real-time" : "normal", r.blocks,
                stress::percentile(r.blockMicroseconds, 0.5), stress::percentile(r.blockMicroseconds, 0.99),
                stress::percentile(r.blockMicroseconds, 1.0), 1e6 * 512 / options.sampleRate,
                stress::percentile(r.offCpuMicroseconds, 1.0),
                static_cast<long>(std::count_if(r.offCpuMicroseconds.begin(), r.offCpuMicroseconds.end(),
                                                [](double us) { return us > 50.0; })));
            std::fflush(stdout);
        }
    return 0;
}
