// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// vocalith-component-demo: plays a speech recording through the processor
// with its editor open, without a display, and paints the editor (curve,
// live spectrum, pitch cursor) and the spectrum window's view into PNG files
// at a few voiced moments, for a look.
#include "analyzer/Analyzer.h"
#include "editor/TransvoxAudioProcessorEditor.h"
#include "engine/EngineConfig.h"
#include "processor/AudioFileReading.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <vector>

using namespace vocalith;

namespace
{
constexpr int block = 512;

// A formant-shaping curve as a user might leave it: more formant lift for
// low voices, a bend through the middle, less for high voices.
std::vector<vkit::CurvePointData> demoCurve()
{
    return {{{true, false, true, 0.0f, 0.3f}, {false, true, true, 0.5f, 0.5f}},
            {{false, true, true, 0.3f, 0.35f}, {false, true, true, 0.2f, 0.9f}},
            {{false, true, true, 0.65f, 0.6f}, {false, true, true, 0.5f, 0.5f}},
            {{true, false, true, 1.0f, 0.55f}, {false, true, true, 0.5f, 0.5f}}};
}

void writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream(file);
    if (!stream.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, stream))
        throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
    std::cout << file.getFullPathName() << "\n";
}

juce::Image snapshot(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

// The editor as the app's window shows it, on the window's background.
juce::Image paintOnBackground(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g(image);
    g.fillAll(component.getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
    g.drawImageAt(snapshot(component), 0, 0);
    return image;
}

// The spectrum window's view of the latest input: 50 Hz to 5 kHz, -100 to 0 dB.
juce::Image paintLargeSpectrum(const FloatBuffer& latest, double sampleRate)
{
    const int order = std::min(rateExponent(sampleRate) + 11, 14);
    Analyzer large(order, std::min(order + 2, 14), {50.0f, 5000.0f}, sampleRate);
    large.stopTimer();
    large.setLevelRange({-100.0f, 0.0f});
    large.setSize(640, 480);
    large.getInput().write(latest.data(), static_cast<std::int64_t>(latest.size()));
    large.timerCallback();
    return paintOnBackground(large);
}

// Plays the recording through the processor with the editor's timer ticking
// every two blocks, and paints at `frames` moments spread over the recording,
// each at the first tick from there on that the editor's detector finds
// voiced. Returns the number of moments painted.
int paintVoicedMoments(const MonoRecording& recording, int frames, const juce::File& out)
{
    TransvoxAudioProcessor processor;
    processor.setPlayConfigDetails(2, 2, recording.sampleRate, block);
    processor.prepareToPlay(recording.sampleRate, block);
    processor.getEngine()->getCurve().setPoints(demoCurve());
    TransvoxAudioProcessorEditor editor(processor);
    editor.stopTimer();
    editor.curveEdited();

    const std::size_t spacing = recording.samples.size() / static_cast<std::size_t>(frames + 1);
    std::size_t nextMoment = spacing;
    int written = 0;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start + block <= recording.samples.size() && written < frames; start += block)
    {
        buffer.copyFrom(0, 0, recording.samples.data() + start, block);
        buffer.copyFrom(1, 0, recording.samples.data() + start, block);
        processor.processBlock(buffer, midi);
        if ((start / block) % 2 == 0)
            continue;
        editor.timerCallback();
        const auto* monitor = editor.getPitchMonitor();
        if (start < nextMoment || monitor == nullptr || monitor->detector.isUnvoiced())
            continue;
        editor.getSpectrumView()->timerCallback();
        const auto stem = juce::String(static_cast<double>(start + block) / recording.sampleRate, 2) + "s";
        writePng(paintOnBackground(editor), out.getChildFile("editor-" + stem + ".png"));
        writePng(paintLargeSpectrum(*processor.latestInput(), recording.sampleRate),
                 out.getChildFile("analyzer-" + stem + ".png"));
        ++written;
        nextMoment = spacing * static_cast<std::size_t>(written + 1);
    }
    return written;
}

int usage()
{
    std::cerr << "usage: vocalith-component-demo [--out FOLDER] [--frames N] [RECORDING]\n"
                 "Plays a speech recording (WAV or AIFF, left channel; default: the tests' male\n"
                 "recording) through the processor with its editor open and paints the editor and the\n"
                 "spectrum window's view at N voiced moments (default 4) into PNG files in FOLDER\n"
                 "(default: component-demo).\n";
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::File input(VOCALITH_DEMO_RECORDING);
    juce::File out = cwd.getChildFile("component-demo");
    int frames = 4;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        if (arg == "--out" && i + 1 < argc)
            out = cwd.getChildFile(argv[++i]);
        else if (arg == "--frames" && i + 1 < argc)
            frames = juce::String(argv[++i]).getIntValue();
        else if (arg.startsWith("-"))
            return usage();
        else
            input = cwd.getChildFile(arg);
    }
    if (frames < 1)
        return usage();

    try
    {
        const auto recording = readLeftChannel(input);
        if (!recording)
            throw std::runtime_error("cannot read " + input.getFullPathName().toStdString());
        if (!out.createDirectory())
            throw std::runtime_error("cannot create " + out.getFullPathName().toStdString());
        const int written = paintVoicedMoments(*recording, frames, out);
        if (written == 0)
            throw std::runtime_error("no voiced moment found in " + input.getFullPathName().toStdString());
    }
    catch (const std::exception& e)
    {
        std::cerr << "vocalith-component-demo: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
