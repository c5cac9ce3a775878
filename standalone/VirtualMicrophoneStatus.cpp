// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/VirtualMicrophoneStatus.h"

#include "standalone/CustomStandalonePluginHolder.h"

namespace vocalith
{
namespace
{
// Turns the state of the virtual microphone into one line of text and shows it beside a fixed
// caption. refresh() runs once in the constructor and then on each 500 ms timer tick. It reads the
// plugin holder afresh every time, so nothing but the label's text and tooltip carries over
// between ticks. The holder is kept by reference and must outlive this component.
juce::String plural(std::uint64_t count, const char* noun)
{
    return juce::String(static_cast<juce::int64>(count)) + " " + noun + (count == 1 ? "" : "s");
}
} // namespace

VirtualMicrophoneStatus::VirtualMicrophoneStatus(CustomStandalonePluginHolder& pluginHolder)
    : holder(pluginHolder)
{
    caption.setJustificationType(juce::Justification::centredRight);
    addAndMakeVisible(caption);
    addAndMakeVisible(text);
    // Fills the line at once; otherwise it would stay empty until the first tick.
    refresh();
    startTimer(500);
}

void VirtualMicrophoneStatus::refresh()
{
    const auto& microphone = holder.getVirtualMicrophone();
    juce::String status;
    if (microphone.isRunning())
    {
        status << "on at " << juce::String(microphone.sampleRate(), 0) << " Hz"
               << (microphone.followsDeviceBlocks() ? ", in step" : "") << ": "
               << plural(microphone.underruns(), "underrun") << ", "
               << plural(microphone.overruns(), "overrun");
        const auto error = microphone.streamError();
        if (!error.empty())
            status << " (" << error << ")";
    }
    else if (holder.isVirtualMicrophoneEnabled())
    {
        // A microphone that is starting and also has a problem is between attempts, hence the
        // "trying again".
        const auto problem = holder.virtualMicrophoneProblem();
        if (!microphone.isStarting())
            status << "not running: " << problem;
        else if (problem.isEmpty())
            status << "starting";
        else
            status << "not running: " << problem << " (trying again)";
    }
    else
        status << "off (Options menu)";
    text.setText(status, juce::dontSendNotification);
    // Set on every refresh, so an old tooltip goes away once the microphone stops or leaves the
    // device's blocks.
    text.setTooltip(
        microphone.isRunning() && microphone.followsDeviceBlocks()
            ? "The device runs in PipeWire's graph: each of its blocks reaches the microphone in the "
              "same cycle, with no added delay"
            : "");
}

void VirtualMicrophoneStatus::resized()
{
    auto area = getLocalBounds();
    caption.setBounds(area.removeFromLeft(static_cast<int>(getWidth() * 0.35f)));
    text.setBounds(area);
}
} // namespace vocalith
