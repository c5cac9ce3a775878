// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/TransvoxAudioProcessor.h"

using namespace vocalith;

// Driving a processor as a host does, for the processor tests.
namespace processortest
{
inline void prepare(TransvoxAudioProcessor& p, double rate = 48000.0, int block = 512)
{
    p.setPlayConfigDetails(2, 2, rate, block);
    p.prepareToPlay(rate, block);
}

// Sets a parameter to a real (denormalised) value, as a host's automation does.
inline void setValue(TransvoxAudioProcessor& p, const char* id, float realValue)
{
    auto* param = p.getValueTreeState().getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(realValue));
}
} // namespace processortest
