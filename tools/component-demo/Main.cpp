// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// vocalith-component-demo: paints the curve editor and the spectrum view over
// a speech recording, without a display, into PNG files for a look. For a few
// voiced moments it writes the editor's right-hand panel (formant curve over
// the live spectrum, with the detected pitch as a cursor through both) and
// the large spectrum window's view.
#include "analyzer/Analyzer.h"
#include "engine/EngineConfig.h"
#include "engine/PitchDetector.h"
#include "vkit/WaveEditor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace
{
constexpr float lowestF0 = 50.0f; // the processor's default detection range
constexpr float highestF0 = 800.0f;
constexpr int panelWidth = 479;
constexpr int curveHeight = 237;
constexpr int spectrumHeight = 181;

struct Recording
{
    std::vector<float> samples;
    int sampleRate = 0;
};

Recording readLeftChannel(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->lengthInSamples <= 0)
        throw std::runtime_error("cannot read " + file.getFullPathName().toStdString());
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels),
                                    static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    const float* left = buffer.getReadPointer(0);
    return {{left, left + buffer.getNumSamples()}, static_cast<int>(reader->sampleRate)};
}

// The pitch the editor's own detector reports, hop by hop (10 ms).
struct PitchTrack
{
    int hop = 0;
    std::vector<float> f0;
    std::vector<bool> voiced;
};

PitchTrack trackPitch(const Recording& recording)
{
    const int k = rateExponent(recording.sampleRate);
    const int order = std::min(k + 10, 14);
    PitchDetector detector(order, std::min(order + 2, 14) - order, recording.sampleRate, lowestF0, highestF0);
    const int window = detector.getLongWindowLength();
    PitchTrack track;
    track.hop = recording.sampleRate / 100;
    for (std::size_t end = static_cast<std::size_t>(window); end <= recording.samples.size();
         end += static_cast<std::size_t>(track.hop))
    {
        track.f0.push_back(detector.analyse(recording.samples.data() + end - window, window));
        track.voiced.push_back(!detector.isUnvoiced());
    }
    return track;
}

// Up to `count` voiced hops spread evenly over the voiced part, as sample positions.
std::vector<std::size_t> chooseMoments(const PitchTrack& track, int window, int count)
{
    std::vector<std::size_t> voicedHops;
    for (std::size_t i = 0; i < track.voiced.size(); ++i)
        if (track.voiced[i])
            voicedHops.push_back(i);
    std::vector<std::size_t> moments;
    for (int m = 0; m < count && !voicedHops.empty(); ++m)
    {
        const std::size_t pick = voicedHops[(voicedHops.size() - 1) * (2 * m + 1) / (2 * count)];
        moments.push_back(pick);
    }
    moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
    for (auto& hop : moments)
        hop = static_cast<std::size_t>(window) + hop * static_cast<std::size_t>(track.hop);
    return moments;
}

void feed(Analyzer& analyzer, const Recording& recording, std::size_t end)
{
    const std::size_t count = std::min(end, analyzer.getInput().getCapacity());
    analyzer.getInput().write(recording.samples.data() + end - count, static_cast<std::int64_t>(count));
    analyzer.timerCallback();
}

// A formant-shaping curve as a user might leave it: more formant lift for
// low voices, a bend through the middle, less for high voices.
std::vector<vkit::CurvePointData> demoCurve()
{
    return {{{true, false, true, 0.0f, 0.3f}, {false, true, true, 0.5f, 0.5f}},
            {{false, true, true, 0.3f, 0.35f}, {false, true, true, 0.2f, 0.9f}},
            {{false, true, true, 0.65f, 0.6f}, {false, true, true, 0.5f, 0.5f}},
            {{true, false, true, 1.0f, 0.55f}, {false, true, true, 0.5f, 0.5f}}};
}

// The editor's right-hand side: the curve editor over the spectrum view,
// both on the log pitch axis, with the detected pitch as a cursor.
class Panel : public juce::Component
{
public:
    Panel(std::unique_ptr<vkit::WaveShaper<float>>& curve, int sampleRate)
        : editor(curve),
          analyzer(std::min(rateExponent(sampleRate) + 10, 14),
                   std::min(std::min(rateExponent(sampleRate) + 10, 14) + 2, 14), displayRange(), sampleRate)
    {
        analyzer.stopTimer();
        analyzer.setLevelRange({-100.0f, -20.0f});
        addAndMakeVisible(editor);
        addAndMakeVisible(analyzer);
        setSize(panelWidth, curveHeight + spectrumHeight + 30);
    }

    void resized() override
    {
        editor.setBounds(0, 10, panelWidth - 40, curveHeight);
        editor.setCurveArea(curveArea());
        editor.resized();
        analyzer.setBounds(0, 12 + curveHeight, panelWidth - 40, spectrumHeight);
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xFF263238u));
        g.setColour(juce::Colour(0xFF3E5563u).withAlpha(0.5f));
        g.fillRect(curveArea().toFloat().translated(0.0f, 10.0f));
        g.setColour(juce::Colours::white);
        g.drawHorizontalLine(11 + curveHeight, 0.0f, static_cast<float>(getWidth()));
        if (f0 > 0.0f)
        {
            const auto area = curveArea();
            const float logLow = std::log10(lowestF0);
            const float logHigh = std::log10(highestF0);
            const float x =
                (std::log10(f0) - logLow) / (logHigh - logLow) * static_cast<float>(area.getWidth()) +
                area.getX();
            g.setColour(juce::Colour(0xFFFFB74Du));
            g.drawLine(x, 18.0f, x, static_cast<float>(getHeight() - 20), 2.0f);
            g.drawText(juce::String(f0, 1) + " Hz", juce::Rectangle<float>(x + 4, 18, 80, 16),
                       juce::Justification::centredLeft);
        }
    }

    Analyzer& getAnalyzer() { return analyzer; }
    void setPitch(float hz) { f0 = hz; }

private:
    // The middle 70% of the curve editor's width, as the main editor places it.
    juce::Rectangle<int> curveArea() const
    {
        const float m = static_cast<float>(panelWidth - 40) * 0.3f * 0.5f;
        return {static_cast<int>(m), 8, static_cast<int>(panelWidth - 40 - m) - static_cast<int>(m),
                curveHeight - 8};
    }

    // The detection range with 0.213 of its log width beyond each end, so
    // that the spectrum's axis lines up with the curve area's.
    static AnalyzerRange displayRange()
    {
        const float c = std::log10(highestF0);
        const float d = std::log10(lowestF0);
        const float e = c - d;
        const float low = std::pow(10.0f, d - 0.213f * e);
        return {low, std::max(std::pow(10.0f, c + 0.213f * e), low)};
    }

    vkit::WaveEditor<float> editor;
    Analyzer analyzer;
    float f0 = 0.0f;
};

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

int usage()
{
    std::cerr << "usage: vocalith-component-demo [--out FOLDER] [--frames N] [RECORDING]\n"
                 "Paints the curve editor and the spectrum view over a speech recording (WAV or AIFF,\n"
                 "left channel; default: the tests' male recording) at N voiced moments (default 4)\n"
                 "into PNG files in FOLDER (default: component-demo).\n";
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
        const Recording recording = readLeftChannel(input);
        const PitchTrack track = trackPitch(recording);
        const int window = 1 << std::min(rateExponent(recording.sampleRate) + 11, 14);
        const auto moments = chooseMoments(track, window, frames);
        if (moments.empty())
            throw std::runtime_error("no voiced moment found in " + input.getFullPathName().toStdString());
        if (!out.createDirectory())
            throw std::runtime_error("cannot create " + out.getFullPathName().toStdString());

        auto curve = std::make_unique<vkit::WaveShaper<float>>(demoCurve());
        for (std::size_t m = 0; m < moments.size(); ++m)
        {
            const std::size_t end = moments[m];
            const std::size_t hop =
                (end - static_cast<std::size_t>(window)) / static_cast<std::size_t>(track.hop);
            const juce::String stem = juce::String(static_cast<double>(end) / recording.sampleRate, 2) + "s";

            Panel panel(curve, recording.sampleRate);
            panel.setPitch(track.f0[hop]);
            feed(panel.getAnalyzer(), recording, end);
            writePng(snapshot(panel), out.getChildFile("panel-" + stem + ".png"));

            const int order = std::min(rateExponent(recording.sampleRate) + 11, 14);
            Analyzer large(order, std::min(order + 2, 14), {50.0f, 5000.0f}, recording.sampleRate);
            large.stopTimer();
            large.setLevelRange({-100.0f, 0.0f});
            juce::Component backdrop;
            backdrop.setSize(640, 480);
            backdrop.addAndMakeVisible(large);
            large.setBounds(backdrop.getLocalBounds());
            feed(large, recording, end);
            juce::Image image(juce::Image::ARGB, 640, 480, true);
            {
                juce::Graphics g(image);
                g.fillAll(juce::Colours::black);
                g.drawImageAt(snapshot(backdrop), 0, 0);
            }
            writePng(image, out.getChildFile("analyzer-" + stem + ".png"));
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "vocalith-component-demo: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
