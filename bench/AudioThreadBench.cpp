// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// How long the audio thread spends in processBlock while the message thread
// rebuilds, loads states, moves the controls, drags the curve and takes input
// snapshots, next to the same run with an idle message thread and next to the
// real-time budget of a block. Blocks are paced like a device's. Figures only.
#include "support/ProcessorStress.h"

#include <juce_events/juce_events.h>

#include <cstdio>

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::printf("quality  message-thread  blocks  median-us  p99-us  longest-us  budget-us(512)\n");
    for (const int quality : {0, 2, 4, 5})
        for (const bool quiet : {true, false})
        {
            stress::Options options;
            options.quality = quality;
            options.pacedAudio = true;
            options.quiet = quiet;
            options.messageActions = 400;
            options.pauseBetweenActions = std::chrono::microseconds(5000);
            const stress::Report r = stress::run(options);
            std::printf("%7d  %14s  %6ld  %9.1f  %6.1f  %10.1f  %14.0f\n", quality, quiet ? "idle" : "busy",
                        r.blocks, stress::percentile(r.blockMicroseconds, 0.5),
                        stress::percentile(r.blockMicroseconds, 0.99),
                        stress::percentile(r.blockMicroseconds, 1.0), 1e6 * 512 / options.sampleRate);
            std::fflush(stdout);
        }
    return 0;
}
