// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Our LV2 and VST3 bundles, loaded through JUCE's plug-in hosting as a host
// loads them, checked the way plug-in validators check: every rate and block
// length a host may use, blocks longer than prepared, parameters changed from
// another thread while audio runs, the state through the host, the editor
// opened and closed while audio runs. Converted speech is measured with the
// independent voice analysis and compared with the processor run in-process.
#include "plugins/HostedPlugin.h"
#include "processor/TransvoxAudioProcessor.h"
#include "support/MessagePump.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using namespace vocalith;

using hosting::Format;

namespace
{
constexpr int largestBlock = 1024;

struct StateSettings
{
    float quality = 2.0f;
    float pitch = 0.75f; // x1.5
    float gain = 0.0f;
    bool userCurve = false;
};

void setValue(TransvoxAudioProcessor& p, const char* id, float realValue)
{
    auto* parameter = p.getValueTreeState().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(realValue));
}

// The processor as a plug-in wrapper makes it, run in this process.
std::unique_ptr<TransvoxAudioProcessor> makeLocalPlugin()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_LV2);
    auto processor = std::make_unique<TransvoxAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// A state block as our processor saves it.
juce::MemoryBlock makeState(const StateSettings& settings)
{
    auto processor = makeLocalPlugin();
    setValue(*processor, "new_quality", settings.quality);
    setValue(*processor, "pitch", settings.pitch);
    setValue(*processor, "gain", settings.gain);
    processor->setPlayConfigDetails(2, 2, 48000.0, 512);
    processor->prepareToPlay(48000.0, 512);
    if (settings.userCurve)
        processor->getEngine()->getCurve().setPoints({
            {{true, false, true, 0.0f, 0.25f}, {false, true, true, 0.5f, 0.5f}},
            {{false, true, true, 0.4f, 0.3f}, {false, true, true, 0.25f, 0.75f}},
            {{true, false, true, 1.0f, 0.35f}, {false, true, true, 0.5f, 0.5f}},
        });
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    return state;
}

std::vector<float> upsampleTwice(const std::vector<float>& voice)
{
    std::vector<float> padded(voice);
    padded.resize(voice.size() + 64, 0.0f);
    std::vector<float> out(voice.size() * 2);
    juce::WindowedSincInterpolator interpolator;
    interpolator.process(0.5, padded.data(), out.data(), static_cast<int>(out.size()));
    return out;
}

struct Recording
{
    std::vector<float> samples;
    int rate;
};

// Real speech at each rate a host commonly runs: two recordings at their own
// rates, and the 48 kHz one raised to 96 kHz.
Recording speechAt(int rate)
{
    if (rate == 44100)
        return {testdata::speechSegment("de_male_thorsten_1386ecbb.wav", 0.3, 5.0), rate};
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 5.0);
    return {rate == 96000 ? upsampleTwice(voice) : voice, rate};
}

// Lengths a host may send: 1 to the largest, odd ones, and any mix from call to call.
std::vector<int> hostBlockLengths(std::size_t total, int largest, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> any(1, largest);
    const int favourites[] = {1, 2, 3, 5, 16, 63, 64, 100, 255, 441, 512, 1000, largest - 1, largest};
    std::vector<int> lengths;
    std::size_t used = 0;
    for (std::size_t i = 0; used < total; ++i)
    {
        const int n = i % 2 == 0 ? favourites[(i / 2) % std::size(favourites)] : any(random);
        lengths.push_back(std::min(n, largest));
        used += static_cast<std::size_t>(n);
    }
    return lengths;
}

std::vector<int> wholeBlocks(std::size_t total, int length)
{
    return std::vector<int>(total / static_cast<std::size_t>(length), length);
}

void expectCleanSamples(const std::vector<float>& out, const std::string& what)
{
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(out[i])) << what << ": sample " << i;
        ASSERT_NE(std::fpclassify(out[i]), FP_SUBNORMAL) << what << ": denormal at sample " << i;
    }
}

struct Difference
{
    double worst = 0.0; // largest |a - b| relative to the loudest sample of b
    std::size_t compared = 0;
};

Difference compare(const std::vector<float>& a, const std::vector<float>& b)
{
    Difference d;
    d.compared = std::min(a.size(), b.size());
    float peak = 1e-9f;
    for (std::size_t i = 0; i < d.compared; ++i)
        peak = std::max(peak, std::abs(b[i]));
    for (std::size_t i = 0; i < d.compared; ++i)
        d.worst = std::max(d.worst, static_cast<double>(std::abs(a[i] - b[i]) / peak));
    return d;
}

// Converted with the pitch raised by half, judged with an analysis that
// shares nothing with the engine: the F0 is 1.5 times the input's, and
// practically no voiced frame keeps the input's F0 (a dry stretch would).
void expectVoiceRaisedByHalf(const std::vector<float>& in, const std::vector<float>& out, int rate,
                             const std::string& what)
{
    const double lag = voiceanalysis::bestLagSeconds(in, out, rate, 0.2);
    const auto skip = static_cast<std::ptrdiff_t>(std::max(0.0, lag) * rate);
    ASSERT_LT(skip, static_cast<std::ptrdiff_t>(out.size())) << what;
    const std::vector<float> aligned(out.begin() + skip, out.end());
    const auto inTrack = voiceanalysis::f0Track(in, rate, 0.01, 65.0f, 1000.0f);
    const auto outTrack = voiceanalysis::f0Track(aligned, rate, 0.01, 65.0f, 1200.0f);
    const auto raised = voiceanalysis::compareF0(inTrack, outTrack, 1.5, 0.05, 0);
    const auto dry = voiceanalysis::compareF0(inTrack, outTrack, 1.0, 0.05, 0);
    EXPECT_GT(raised.frames, 100) << what;
    EXPECT_NEAR(raised.median, 1.5, 0.03) << what;
    EXPECT_GT(raised.fractionWithin, 0.6) << what << ": share of voiced frames within 5% of x1.5";
    EXPECT_LT(dry.fractionWithin, 0.05) << what << ": share of voiced frames at the input's F0";
    std::printf(
        "    %s: delay %.1f ms, F0 ratio %.3f, %.0f%% of %d frames within 5%% of x1.5, %.1f%% at x1\n",
        what.c_str(), lag * 1000.0, raised.median, raised.fractionWithin * 100.0, raised.frames,
        dry.fractionWithin * 100.0);
}

std::string formatTestName(const testing::TestParamInfo<Format>& format)
{
    return hosting::formatName(format.param);
}

class PluginHost : public testing::TestWithParam<Format>
{
protected:
    hosting::Loaded loadOrFail(double rate, int block)
    {
        auto loaded = hosting::load(GetParam(), rate, block);
        EXPECT_NE(loaded.instance, nullptr) << loaded.error;
        return loaded;
    }
};

// Plays the voice on its own thread until stopped, in blocks of changing
// length, about as fast as a sound card would ask for them.
class AudioThread
{
public:
    AudioThread(juce::AudioProcessor& p, const std::vector<float>& v) : plugin(p), voice(v)
    {
        worker = std::thread([this] { run(); });
    }
    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (worker.joinable())
            worker.join();
    }

    bool allFinite() const { return finite; }
    int blocksPlayed() const { return blocks; }

private:
    void run()
    {
        const auto lengths = hostBlockLengths(voice.size(), 512, 3u);
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        std::size_t start = 0;
        for (std::size_t i = 0; running; i = (i + 1) % lengths.size())
        {
            const int n = static_cast<int>(
                std::min<std::size_t>(static_cast<std::size_t>(lengths[i]), voice.size() - start));
            buffer.setSize(2, n, false, false, true);
            buffer.copyFrom(0, 0, voice.data() + start, n);
            buffer.copyFrom(1, 0, voice.data() + start, n);
            plugin.processBlock(buffer, midi);
            for (int channel = 0; channel < 2; ++channel)
                for (int k = 0; k < n; ++k)
                    if (!std::isfinite(buffer.getSample(channel, k)))
                        finite = false;
            start =
                start + static_cast<std::size_t>(n) >= voice.size() ? 0 : start + static_cast<std::size_t>(n);
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(n * 10)); // half real time at 48 kHz
        }
    }

    juce::AudioProcessor& plugin;
    const std::vector<float>& voice;
    std::atomic<bool> running{true};
    std::atomic<bool> finite{true};
    std::atomic<int> blocks{0};
    std::thread worker;
};
} // namespace

TEST_P(PluginHost, LoadsAsAHostSeesIt)
{
    auto loaded = loadOrFail(48000.0, 512);
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    EXPECT_EQ(loaded.description.name, "Vocalith");
    EXPECT_EQ(loaded.description.manufacturerName, "Vocalith");
    EXPECT_FALSE(loaded.description.isInstrument);
    EXPECT_EQ(plugin.getTotalNumInputChannels(), 2);
    EXPECT_EQ(plugin.getTotalNumOutputChannels(), 2);
    if (GetParam() == Format::lv2)
    {
        EXPECT_EQ(loaded.description.fileOrIdentifier, VOCALITH_LV2_URI);
    }

    const char* names[] = {
        "Quality", "DetectionHzLow", "DetectionHzHigh", "NoisegateThreshold", "ZerocrossThreshold", "Gain",
        "Formant", "Pitch"};
    // Host-side order is the plug-in's for VST3; LV2 hosts list parameters by URI.
    juce::StringArray hostNames;
    for (auto* parameter : plugin.getParameters())
        hostNames.add(parameter->getName(64));
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_TRUE(hostNames.contains(names[i])) << names[i];
        if (GetParam() == Format::vst3)
        {
            EXPECT_EQ(hostNames[i], juce::String(names[i])) << "parameter " << i;
        }
    }
}

TEST_P(PluginHost, ConvertsVoiceContinuouslyAtEveryRateAndBlockLength)
{
    const auto state = makeState({});
    for (const int rate : {44100, 48000, 96000})
    {
        const auto voice = speechAt(rate);
        const std::string what = hosting::formatName(GetParam()) + " at " + std::to_string(rate) + " Hz";
        auto loaded = loadOrFail(rate, largestBlock);
        ASSERT_NE(loaded.instance, nullptr);
        auto& plugin = *loaded.instance;
        hosting::loadState(plugin, hosting::hostStateFor(GetParam(), state));
        hosting::prepare(plugin, rate, largestBlock);

        const auto out =
            hosting::render(plugin, voice.samples, hostBlockLengths(voice.samples.size(), largestBlock, 5u));
        ASSERT_EQ(out.size(), voice.samples.size());
        expectCleanSamples(out, what);

        // The same processor in this process, fed whole prepared blocks.
        auto local = makeLocalPlugin();
        hosting::loadState(*local, state);
        local->setPlayConfigDetails(2, 2, rate, largestBlock);
        local->prepareToPlay(rate, largestBlock);
        // The queue's hop plus the engine's own delay, as the processor reports it in-process.
        EXPECT_EQ(plugin.getLatencySamples(), local->getLatencySamples()) << what << ": latency reported";
        EXPECT_GT(plugin.getLatencySamples(), 0) << what;
        const auto reference =
            hosting::render(*local, voice.samples, wholeBlocks(voice.samples.size(), largestBlock));
        const auto difference = compare(out, reference);
        EXPECT_GT(difference.compared, voice.samples.size() * 9 / 10) << what;
        EXPECT_LT(difference.worst, 1e-4) << what << ": every sample is the whole-block conversion";
        std::printf("    %s: largest difference from the in-process conversion %.2g of peak\n", what.c_str(),
                    difference.worst);
        expectVoiceRaisedByHalf(voice.samples, out, rate, what);

        // One sample per call, for a short stretch.
        hosting::prepare(plugin, rate, largestBlock);
        const std::vector<float> start(voice.samples.begin(), voice.samples.begin() + rate / 4);
        const auto single = hosting::render(plugin, start, std::vector<int>(start.size(), 1));
        expectCleanSamples(single, what + ", single samples");
        EXPECT_LT(compare(single, reference).worst, 1e-4) << what << ", single samples";
    }
}

TEST_P(PluginHost, BlockLongerThanPreparedDoesNotCrash)
{
    if (GetParam() == Format::vst3)
        GTEST_SKIP()
            << "VST3 hosts must keep to maxSamplesPerBlock, and JUCE's VST3 wrapper copies every block "
               "into buffers of that size before the processor sees it";
    auto loaded = loadOrFail(48000.0, 256);
    ASSERT_NE(loaded.instance, nullptr);
    const auto voice = speechAt(48000).samples;
    const auto out = hosting::render(*loaded.instance, voice, {256, 1024, 100, 4096, 256});
    expectCleanSamples(out, "longer blocks");
    EXPECT_EQ(out.size(), 256u + 1024u + 100u + 4096u + 256u);
}

TEST_P(PluginHost, StateRoundTripsThroughTheHostIntoANewInstance)
{
    StateSettings settings;
    settings.quality = 3.0f;
    settings.pitch = 0.6f;
    settings.gain = 3.0f;
    settings.userCurve = true;
    const auto ours = makeState(settings);

    auto first = loadOrFail(48000.0, 512);
    ASSERT_NE(first.instance, nullptr);
    hosting::loadState(*first.instance, hosting::hostStateFor(GetParam(), ours));
    const auto saved = hosting::saveState(*first.instance);
    ASSERT_GT(saved.getSize(), 0u);

    // Reloaded into the same running instance, and into a new one.
    hosting::loadState(*first.instance, saved);
    EXPECT_TRUE(hosting::saveState(*first.instance) == saved) << "reload into the same instance";
    auto second = loadOrFail(48000.0, 512);
    ASSERT_NE(second.instance, nullptr);
    hosting::loadState(*second.instance, saved);
    EXPECT_TRUE(hosting::saveState(*second.instance) == saved) << "byte for byte through a new instance";

    const auto& a = first.instance->getParameters();
    const auto& b = second.instance->getParameters();
    ASSERT_EQ(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i]->getValue(), b[i]->getValue()) << a[i]->getName(64);

    // The parameters and the curve are in force: the new instance converts as
    // our processor does with the original block.
    const auto voice = speechAt(48000).samples;
    hosting::prepare(*second.instance, 48000.0, 512);
    const auto hosted = hosting::render(*second.instance, voice, wholeBlocks(voice.size(), 512));
    auto local = makeLocalPlugin();
    hosting::loadState(*local, ours);
    local->setPlayConfigDetails(2, 2, 48000.0, 512);
    local->prepareToPlay(48000.0, 512);
    const auto reference = hosting::render(*local, voice, wholeBlocks(voice.size(), 512));
    EXPECT_LT(compare(hosted, reference).worst, 1e-4);

    // ... and not as it does without the curve.
    settings.userCurve = false;
    auto flat = makeLocalPlugin();
    hosting::loadState(*flat, makeState(settings));
    flat->setPlayConfigDetails(2, 2, 48000.0, 512);
    flat->prepareToPlay(48000.0, 512);
    EXPECT_GT(compare(hosting::render(*flat, voice, wholeBlocks(voice.size(), 512)), reference).worst, 0.05);
}

TEST_P(PluginHost, ParametersChangedFromAnotherThreadWhileAudioRuns)
{
    auto loaded = loadOrFail(48000.0, 512);
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    const auto voice = speechAt(48000).samples;
    AudioThread audio(plugin, voice);

    std::atomic<bool> changing{true};
    std::thread automation(
        [&]
        {
            std::mt19937 random(9u);
            std::uniform_real_distribution<float> value(0.0f, 1.0f);
            const auto& parameters = plugin.getParameters();
            while (changing)
            {
                for (auto* parameter : parameters)
                    parameter->setValueNotifyingHost(value(random));
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost(0.25f);
        });
    pumpMessagesFor(1500);
    changing = false;
    automation.join();
    pumpMessagesFor(200);
    audio.stop();

    EXPECT_TRUE(audio.allFinite());
    EXPECT_GT(audio.blocksPlayed(), 100);

    // The last values reached the plug-in's own parameters: they are in its saved state.
    auto local = makeLocalPlugin();
    const auto ours = hosting::ourStateFrom(GetParam(), hosting::saveState(plugin));
    ASSERT_GT(ours.getSize(), 8u);
    hosting::loadState(*local, ours);
    // Bypass is a host control, deliberately left out of the saved state.
    for (auto* parameter : local->getParameters())
    {
        if (parameter != local->getBypassParameter())
        {
            EXPECT_NEAR(parameter->getValue(), 0.25f, 1e-6f) << parameter->getName(64);
        }
    }
}

TEST_P(PluginHost, EditorOpensAndClosesWhileAudioRuns)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display: the test script runs this under Xvfb";
    auto loaded = loadOrFail(48000.0, 512);
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    ASSERT_TRUE(plugin.hasEditor());
    const auto voice = speechAt(48000).samples;
    AudioThread audio(plugin, voice);

    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
        ASSERT_NE(editor, nullptr) << "round " << round;
        {
            juce::DocumentWindow window("Vocalith", juce::Colours::black, juce::DocumentWindow::closeButton);
            window.setUsingNativeTitleBar(false);
            window.setContentNonOwned(editor.get(), true);
            window.setTopLeftPosition(20, 20);
            window.setVisible(true);
            pumpMessagesFor(600);
            EXPECT_GT(editor->getWidth(), 50) << "round " << round;
            EXPECT_GT(editor->getHeight(), 50) << "round " << round;
            window.clearContentComponent();
        }
        editor.reset();
        pumpMessagesFor(100);
    }
    audio.stop();
    EXPECT_TRUE(audio.allFinite());
    EXPECT_GT(audio.blocksPlayed(), 10);
}

INSTANTIATE_TEST_SUITE_P(Formats, PluginHost, testing::Values(Format::lv2, Format::vst3), formatTestName);
