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
#include "processor/FactoryVoices.h"
#include "processor/ParameterDefinitions.h"
#include "processor/TransvoxAudioProcessor.h"
#include "support/MessagePump.h"
#include "support/PitchSteps.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

using namespace vocalith;

using hosting::Format;

namespace
{
// Runs the same checks on the LV2 and the VST3 build: a test loads a hosted instance, usually
// gives it a state, plays speech through it and judges what comes out. The states come from a copy
// of the processor made in this process, which also supplies the reference output, latency or
// parameter values to compare with. Where audio has to run during other work, AudioThread plays it
// while the test's own thread pumps messages. The usual order is load, state, prepare, play,
// because preparing starts a run from a fresh engine and makes two runs comparable sample by
// sample.
constexpr int largestBlock = 1024;

// The part of the processor's state that the tests vary, in real parameter values rather than
// 0..1. The defaults raise the pitch by half, so a test that passes {} to makeState() already
// expects an F0 ratio of 1.5.
struct StateSettings
{
    float quality = 2.0f;
    float pitch = 0.75f; // x1.5
    float gain = 0.0f;
    bool userCurve = false;
};

void setValue(TransvoxAudioProcessor& p, const char* id, float realValue)
{
    // The id must name an existing parameter, since the lookup gives null for an unknown one. The
    // value is converted first because setValueNotifyingHost() takes the 0..1 form.
    auto* parameter = p.getValueTreeState().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(realValue));
}

// The processor as a plug-in wrapper makes it, run in this process.
std::unique_ptr<TransvoxAudioProcessor> makeLocalPlugin()
{
    // JUCE's AudioProcessor constructor picks up its wrapper type from this setting, so it has to
    // be set before the processor is made. It is put back afterwards so that processors created
    // later do not inherit it. The LV2 type serves as the reference for both formats.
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
    // The parameters go in before preparation and the curve points after it, through the engine.
    // The state is read last so that it holds both.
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
    // The interpolator consumes about one input sample for every two it writes and looks at
    // neighbouring ones too. The 64 zeros at the end keep those reads inside the array when it
    // reaches the last samples of the voice.
    padded.resize(voice.size() + 64, 0.0f);
    std::vector<float> out(voice.size() * 2);
    juce::WindowedSincInterpolator interpolator;
    // The first argument is input samples per output sample, so 0.5 doubles the rate: 48000
    // samples in give 96000 out.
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
    // Call this with 44100, 48000 or 96000 only: the samples below are 48 kHz ones, raised for
    // 96000 alone, and the rate asked for is returned as their label.
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 5.0);
    return {rate == 96000 ? upsampleTwice(voice) : voice, rate};
}

// Lengths a host may send: 1 to the largest, odd ones, and any mix from call to call.
std::vector<int> hostBlockLengths(std::size_t total, int largest, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> any(1, largest);
    // Even steps walk through this list in order and odd steps draw at random, so a run starts 1,
    // random, 2, random, 3. The fixed seed repeats the same lengths on every run of a build, which
    // keeps a failure reproducible.
    const int favourites[] = {1, 2, 3, 5, 16, 63, 64, 100, 255, 441, 512, 1000, largest - 1, largest};
    std::vector<int> lengths;
    std::size_t used = 0;
    for (std::size_t i = 0; used < total; ++i)
    {
        // With a largest block of 1024 each listed length fits as it is, and the lengths add up to
        // at least the total. The last one may reach past the end of the voice; render() cuts it.
        const int n = i % 2 == 0 ? favourites[(i / 2) % std::size(favourites)] : any(random);
        lengths.push_back(std::min(n, largest));
        used += static_cast<std::size_t>(n);
    }
    return lengths;
}

std::vector<int> wholeBlocks(std::size_t total, int length)
{
    // The division drops the remainder, so a tail shorter than one block is not played: 100000
    // samples at 1024 give 97 blocks, or 99328 samples. Callers compare over the shorter of two
    // outputs for this reason.
    return std::vector<int>(total / static_cast<std::size_t>(length), length);
}

void expectCleanSamples(const std::vector<float>& out, const std::string& what)
{
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        // A fatal assertion leaves only this helper, at the first bad sample. One broken stretch
        // therefore gives one message instead of thousands, and the calling test goes on.
        ASSERT_TRUE(std::isfinite(out[i])) << what << ": sample " << i;
        ASSERT_NE(std::fpclassify(out[i]), FP_SUBNORMAL) << what << ": denormal at sample " << i;
    }
}

struct Difference
{
    double worst = 0.0; // largest |a - b| relative to the loudest sample of b
    std::size_t compared = 0;
};

// Measures how far a strays from b over their common length, with b as the reference that sets the
// scale. With a peak of 0.5 in b, a difference of 0.00004 counts as 0.00008, which passes the
// tests' limit of 1e-4. No delay is removed, so both must come from processors with equal latency.
Difference compare(const std::vector<float>& a, const std::vector<float>& b)
{
    Difference d;
    d.compared = std::min(a.size(), b.size());
    // The tiny starting value keeps the division below defined when b is silent.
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
    const auto compared =
        voiceanalysis::alignedComparison(in, voiceanalysis::f0Track(in, rate, 0.01, 65.0f, 1000.0f), out,
                                         rate, 1.5, voiceanalysis::loudnessAlignment());
    ASSERT_FALSE(compared.aligned.empty()) << what;
    const double lag = compared.lagSeconds;
    const auto& raised = compared.within5;
    const auto& dry = compared.atOwnF0;
    EXPECT_GT(raised.frames, 100) << what;
    EXPECT_NEAR(raised.median, 1.5, 0.03) << what;
    EXPECT_GT(raised.fractionWithin, 0.6) << what << ": share of voiced frames within 5% of x1.5";
    EXPECT_LT(dry.fractionWithin, 0.05) << what << ": share of voiced frames at the input's F0";
    std::printf(
        "    %s: delay %.1f ms, F0 ratio %.3f, %.0f%% of %d frames within 5%% of x1.5, %.1f%% at x1\n",
        what.c_str(), lag * 1000.0, raised.median, raised.fractionWithin * 100.0, raised.frames,
        dry.fractionWithin * 100.0);
}

// Our parameters' ranges are linear in both formats: a real value's 0..1 form.
template <typename T> float normalised(const ParameterDefinition<T>& definition, float real)
{
    return (real - static_cast<float>(definition.minimum)) /
           static_cast<float>(definition.maximum - definition.minimum);
}

// Looks a parameter up by its visible name, because its index in the host's list depends on the
// format. A miss is recorded as a failure and returned as null, so the caller still has to assert
// before using the pointer.
juce::AudioProcessorParameter* hostParameter(juce::AudioProcessor& plugin, const char* name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(64) == name)
            return parameter;
    ADD_FAILURE() << "no parameter " << name;
    return nullptr;
}

// Renders whole blocks; before block `at` it calls `change` (a host's
// automation lands between blocks), after every block `between`.
std::vector<float> renderChanging(juce::AudioProcessor& plugin, const std::vector<float>& voice, int block,
                                  std::size_t at, const std::function<void()>& change,
                                  const std::function<void()>& between = {})
{
    std::vector<float> out;
    out.reserve(voice.size());
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    // Only whole blocks are played, so up to one block less a sample at the end of the voice is
    // left out and the output is that much shorter. An empty change function is skipped, which
    // lets callers pass {} for a plain run.
    for (std::size_t b = 0; (b + 1) * static_cast<std::size_t>(block) <= voice.size(); ++b)
    {
        if (b == at && change)
            change();
        const float* in = voice.data() + b * static_cast<std::size_t>(block);
        // Processing happens in place, so both channels must be refilled for every block;
        // otherwise the plug-in would be fed its own last output.
        buffer.copyFrom(0, 0, in, block);
        buffer.copyFrom(1, 0, in, block);
        plugin.processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
        if (between)
            between();
    }
    return out;
}

// F0 of the output against the input's, over [from, to) seconds of the
// input, the output taken `delay` samples later.
voiceanalysis::RatioStats f0Ratio(const std::vector<float>& in, const std::vector<float>& out, int rate,
                                  int delay, double from, double to, double target)
{
    const auto first = static_cast<std::size_t>(from * rate);
    // The end is pulled in so that the delayed window still fits inside the output, which lets
    // callers pass 5.0 to mean as far as the audio goes. The output must be at least as long as
    // the delay, or the unsigned subtraction wraps round.
    const auto last =
        std::min(static_cast<std::size_t>(to * rate), out.size() - static_cast<std::size_t>(delay));
    const std::vector<float> input(in.begin() + static_cast<std::ptrdiff_t>(first),
                                   in.begin() + static_cast<std::ptrdiff_t>(last));
    // With a delay of 1024 samples, a window that starts at 2.0 s of a 48 kHz input covers the
    // input from sample 96000 and the output from sample 97024, so both hold the same speech.
    const std::vector<float> output(out.begin() + static_cast<std::ptrdiff_t>(first) + delay,
                                    out.begin() + static_cast<std::ptrdiff_t>(last) + delay);
    return voiceanalysis::compareF0(voiceanalysis::f0Track(input, rate, 0.01, 65.0f, 1000.0f),
                                    voiceanalysis::f0Track(output, rate, 0.01, 65.0f, 1200.0f), target, 0.05,
                                    0);
}

double largestStep(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double step = 0.0;
    // Starts at sample 1 at the earliest, because each sample is compared with the one before it.
    // The jump into the first sample of the range is thus included.
    for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, samples.size()); ++i)
        step = std::max(step, static_cast<double>(std::abs(samples[i] - samples[i - 1])));
    return step;
}

std::string formatTestName(const testing::TestParamInfo<Format>& format)
{
    return hosting::formatName(format.param);
}

// Shared base of the tests, each of which runs once per format. GetParam() tells which one, and
// the helpers here choose the matching loader and state form from it.
class PluginHost : public testing::TestWithParam<Format>
{
protected:
    hosting::Loaded loadOrFail(double rate, int block)
    {
        auto loaded = hosting::load(GetParam(), rate, block);
        // A fatal assertion cannot be used in a function that returns a value. This one reports
        // why loading failed, and each test then asserts on the instance itself before touching
        // it.
        EXPECT_NE(loaded.instance, nullptr) << loaded.error;
        return loaded;
    }

    // Loads the state these settings make, through the format's own state path.
    void loadSettings(juce::AudioPluginInstance& plugin, const StateSettings& settings)
    {
        hosting::loadState(plugin, hosting::hostStateFor(GetParam(), makeState(settings)));
    }
};

// Plays the voice on its own thread until stopped, in blocks of changing
// length, about as fast as a sound card would ask for them.
class AudioThread
{
public:
    AudioThread(juce::AudioProcessor& p, const std::vector<float>& v) : plugin(p), voice(v)
    {
        // Started in the constructor's body, when the flags and counters below already have their
        // starting values for the thread to read.
        worker = std::thread([this] { run(); });
    }
    ~AudioThread() { stop(); }

    void stop()
    {
        // Clearing the flag ends the loop after the current block, and the join waits for that
        // block. The joinable() test lets the destructor call this again after a test has already
        // stopped the thread.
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
            // A block is cut at the end of the voice, where playing starts again from the first
            // sample. As the start position stays below the voice's length, there is at least one
            // sample to play on each turn.
            const int n = static_cast<int>(
                std::min<std::size_t>(static_cast<std::size_t>(lengths[i]), voice.size() - start));
            // The buffer begins with room for 512 samples and no block is longer, so this changes
            // the length without allocating in the audio loop.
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
            // A 512-sample block sleeps 5.12 ms, where a sound card at 48 kHz would allow about
            // 10.7 ms. More blocks thus meet the other thread's work in the same time, while that
            // thread still gets to run.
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
    // The first eight host parameters are checked by position, so others may follow them in the
    // list without failing the test.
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
        // load() has already prepared the instance, but with its initial settings. Preparing again
        // after the state is in starts the measured run from a fresh engine, as the in-process
        // copy below does.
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
        // The reference lacks the tail that does not fill a block of 1024. This makes sure that
        // the comparison after it covers nearly the whole recording.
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
    // Prepared for 256 samples, the plug-in gets blocks four and sixteen times as long with
    // shorter ones around them. The sum, 5732 samples, has to come back complete.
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
    // Equal bytes do not prove that the values are used, so the restored instance is also made to
    // convert speech. Its reference is a processor that got the original block directly, without
    // passing through any host form.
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
    // Shows that the curve makes a difference of more than 5% of the peak. Without this, the match
    // above would also pass if both sides ignored the curve.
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
            // Not the VST3 program switch: a program change is no automation, and
            // choosing a voice sets the very parameters changed here.
            juce::Array<juce::AudioProcessorParameter*> parameters;
            for (auto* parameter : plugin.getParameters())
                if (parameter->getName(64) != "Program")
                    parameters.add(parameter);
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
        if (parameter->getName(64) != "Bypass")
        {
            EXPECT_NEAR(parameter->getValue(), 0.25f, 1e-6f) << parameter->getName(64);
        }
    }
}

// Hosts list the factory voices as programs (VST3 program list, LV2 presets),
// and choosing one converts with that voice.
TEST_P(PluginHost, ListsTheFactoryVoicesAsProgramsAndAppliesOne)
{
    constexpr int rate = 48000;
    auto loaded = loadOrFail(rate, 512);
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    const auto& voices = factoryVoices();
    ASSERT_EQ(plugin.getNumPrograms(), static_cast<int>(voices.size()));
    int giant = -1;
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
    {
        // JUCE's LV2 host may order presets by URI; the names are what a user sees.
        const auto name = plugin.getProgramName(i);
        EXPECT_NE(findFactoryVoice(name.toStdString()), nullptr) << name;
        if (name == "Giant")
            giant = i;
    }
    ASSERT_GE(giant, 0);
    plugin.setCurrentProgram(giant);
    pumpMessagesFor(200);
    hosting::prepare(plugin, rate, 512);
    const auto voice = speechAt(rate).samples;
    const auto out = hosting::render(plugin, voice, wholeBlocks(voice.size(), 512));
    const auto lowered = f0Ratio(voice, out, rate, plugin.getLatencySamples(), 0.3, 5.0, 0.75);
    EXPECT_GT(lowered.frames, 100);
    EXPECT_NEAR(lowered.median, 0.75, 0.02) << hosting::formatName(GetParam());
    std::printf("    %s: program %d \"%s\": F0 ratio %.3f\n", hosting::formatName(GetParam()).c_str(), giant,
                plugin.getProgramName(giant).toRawUTF8(), lowered.median);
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
        // The editor is owned here and the window only borrows it. The window must let go of it
        // before the editor is deleted, which is why the content is cleared inside the inner scope
        // and the reset comes after it.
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
        // Gives work left over from closing the editor time to run before the next round opens
        // another.
        pumpMessagesFor(100);
    }
    audio.stop();
    EXPECT_TRUE(audio.allFinite());
    EXPECT_GT(audio.blocksPlayed(), 10);
}

// A host's automation through the wrappers, as a DAW drives a plug-in: the
// value lands between blocks and is heard from the next hop on.
TEST_P(PluginHost, PitchAutomationMidStreamChangesTheF0WithinOneHopPlusTheEnginesDelay)
{
    constexpr int rate = 48000, block = 512, hop = 512; // Very Low at 48 kHz
    auto loaded = loadOrFail(rate, block);
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    StateSettings settings;
    settings.quality = 0.0f;
    settings.pitch = 0.5f; // x1
    loadSettings(plugin, settings);
    hosting::prepare(plugin, rate, block);
    const auto voice = speechAt(rate).samples;
    // The division rounds down: 96000 / 512 gives block 187, which starts at sample 95744 or about
    // 1.995 s. The time is worked out from the block so that the windows below match the real
    // moment of the change.
    const std::size_t at = 2 * rate / block;
    const double changeSeconds = static_cast<double>(at * block) / rate;
    auto* pitch = hostParameter(plugin, "Pitch");
    ASSERT_NE(pitch, nullptr);
    const auto out =
        renderChanging(plugin, voice, block, at,
                       [&] { pitch->setValueNotifyingHost(normalised(definitions::pitch, 0.75f)); });
    const int latency = plugin.getLatencySamples();

    // Both windows are in input time, since f0Ratio() shifts the output by the latency. The first
    // ends 30 ms before the change; the second starts about 30.7 ms after it, 10.7 ms for the hop
    // and 20 ms for the analysis, at about 2.025 s.
    const auto before = f0Ratio(voice, out, rate, latency, 0.3, changeSeconds - 0.03, 1.0);
    // One hop for the change to reach a hop boundary, one analysis frame.
    const auto after =
        f0Ratio(voice, out, rate, latency, changeSeconds + double(hop) / rate + 0.02, 5.0, 1.5);
    EXPECT_GT(before.frames, 40);
    EXPECT_NEAR(before.median, 1.0, 0.03);
    EXPECT_GT(after.frames, 60);
    EXPECT_NEAR(after.median, 1.5, 0.03);
    EXPECT_GT(after.fractionWithin, 0.6);
    std::printf(
        "    %s: F0 ratio %.3f before, %.3f (%.0f%% within 5%% of x1.5) from %.1f ms after the change\n",
        hosting::formatName(GetParam()).c_str(), before.median, after.median, after.fractionWithin * 100.0,
        (latency + hop) * 1000.0 / rate + 20.0);
}

// Pitch stepped between x1.5 and x2 inside vowels through the wrappers, the
// value landing between blocks as a host's automation does: with the output
// taken back by the reported latency, the F0 ratio reaches the new Pitch
// within 20 ms of the step (the processor's tests time the step both ways a
// host may; these hosts time it with the input).
TEST_P(PluginHost, PitchAutomationIsHeardWithin20MsOfTheStep)
{
    constexpr int rate = pitchsteps::rate;
    const auto voice = pitchsteps::voiceWithSteps();
    ASSERT_GE(voice.steps.size(), 3u);
    struct Case
    {
        float quality;
        int block;
    };
    for (const Case c : {Case{0.0f, 512}, Case{0.0f, 64}, Case{3.0f, 64}})
    {
        auto loaded = loadOrFail(rate, c.block);
        ASSERT_NE(loaded.instance, nullptr);
        auto& plugin = *loaded.instance;
        StateSettings settings;
        settings.quality = c.quality;
        loadSettings(plugin, settings);
        hosting::prepare(plugin, rate, c.block);
        auto* pitch = hostParameter(plugin, "Pitch");
        ASSERT_NE(pitch, nullptr);
        // The block boundary at or before each step.
        std::vector<std::size_t> stepBlocks;
        std::vector<double> at;
        for (const double t : voice.steps)
        {
            stepBlocks.push_back(static_cast<std::size_t>(t * rate) / static_cast<std::size_t>(c.block));
            at.push_back(static_cast<double>(stepBlocks.back() * static_cast<std::size_t>(c.block)) / rate);
        }
        std::size_t played = 0, next = 0;
        const auto out =
            renderChanging(plugin, voice.samples, c.block, 0, {},
                           [&]
                           {
                               if (next < stepBlocks.size() && ++played == stepBlocks[next])
                                   pitch->setValueNotifyingHost(pitchsteps::pitchValueAfter(next++));
                           });
        ASSERT_EQ(next, stepBlocks.size());
        const auto latency = static_cast<std::ptrdiff_t>(plugin.getLatencySamples());
        const std::vector<float> aligned(out.begin() + latency, out.end());
        pitchsteps::expectEachStepHeardWithin20Ms(voice, aligned, at,
                                                  hosting::formatName(GetParam()) + ", Quality " +
                                                      std::to_string(static_cast<int>(c.quality)) +
                                                      ", block " + std::to_string(c.block));
    }
}

TEST_P(PluginHost, GainAutomationChangesTheLevelWithoutClicks)
{
    constexpr int rate = 48000, block = 512;
    auto loaded = loadOrFail(rate, block);
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    StateSettings settings;
    settings.quality = 0.0f;
    loadSettings(plugin, settings);
    const auto voice = speechAt(rate).samples;
    const std::size_t at = 2 * rate / block;
    auto* gain = hostParameter(plugin, "Gain");
    ASSERT_NE(gain, nullptr);
    hosting::prepare(plugin, rate, block);
    // The two runs differ only in the gain change, because each starts from a fresh engine with
    // the same state. This one passes no change function and serves as the reference.
    const auto steady = renderChanging(plugin, voice, block, at, {});
    hosting::prepare(plugin, rate, block);
    const auto raised = renderChanging(
        plugin, voice, block, at, [&] { gain->setValueNotifyingHost(normalised(definitions::gain, 6.0f)); });
    const auto change = at * block;
    // Allows for the latency plus 50 ms, or 2400 samples at 48 kHz, before the level is measured.
    // The stretch from the change up to here is where a click would show.
    const auto settled = change + static_cast<std::size_t>(plugin.getLatencySamples() + rate / 20);

    EXPECT_LT(
        compare(std::vector<float>(raised.begin(), raised.begin() + static_cast<std::ptrdiff_t>(change)),
                steady)
            .worst,
        1e-6)
        << "nothing changes before the automation";
    double raisedEnergy = 0.0, steadyEnergy = 0.0;
    for (std::size_t i = settled; i < raised.size(); ++i)
    {
        raisedEnergy += double(raised[i]) * raised[i];
        steadyEnergy += double(steady[i]) * steady[i];
    }
    // Energies are compared, hence the factor 10: doubling the amplitude gives four times the
    // energy, about 6.02 dB.
    const double decibels = 10.0 * std::log10(raisedEnergy / steadyEnergy);
    EXPECT_NEAR(decibels, 6.0, 0.5);
    // A click is a step the louder voice alone does not make.
    const double step = largestStep(raised, change, settled);
    // A gain of 6 dB about doubles each step of the steady voice, and a further 10% is allowed. If
    // the steady voice's largest step is 0.1, the raised one may reach 0.22.
    const double voiceStep = largestStep(steady, change, settled) * 2.0;
    EXPECT_LT(step, voiceStep * 1.1);
    std::printf("    %s: level %+.2f dB after the ramp; largest step %.3f against the louder voice's %.3f\n",
                hosting::formatName(GetParam()).c_str(), decibels, step, voiceStep);
}

TEST_P(PluginHost, HostQualityChangeRebuildsOnceAndKeepsConverting)
{
    constexpr int rate = 48000, block = 512;
    auto loaded = loadOrFail(rate, block);
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    StateSettings settings;
    settings.quality = 0.0f;
    loadSettings(plugin, settings);
    hosting::prepare(plugin, rate, block);
    settings.quality = 3.0f;
    // Plays no audio: prepared directly at the final quality, it only supplies the latency that
    // the hosted plug-in should end up reporting.
    auto high = makeLocalPlugin();
    hosting::loadState(*high, makeState(settings));
    high->setPlayConfigDetails(2, 2, rate, block);
    high->prepareToPlay(rate, block);

    const auto voice = speechAt(rate).samples;
    auto* quality = hostParameter(plugin, "Quality");
    ASSERT_NE(quality, nullptr);
    const std::size_t at = rate / block;
    std::size_t played = 0;
    std::vector<int> latencies;
    // A sweep through Middle to High, two blocks apart, while audio plays and messages run.
    const auto out = renderChanging(
        plugin, voice, block, at,
        [&] { quality->setValueNotifyingHost(normalised(definitions::quality, 2.0f)); },
        [&]
        {
            // The first change comes before block 93. The count reaches 95 once blocks 93 and 94
            // have played, so the second change takes hold two blocks after the first.
            if (++played == at + 2)
                quality->setValueNotifyingHost(normalised(definitions::quality, 3.0f));
            // Messages are pumped after every block so that a rebuild can happen while the audio
            // goes on. The list gets an entry only when the latency differs from the last one: the
            // first block adds the starting value, and a stop at the middle quality with a latency
            // of its own would add a third entry.
            pumpMessagesFor(2);
            if (latencies.empty() || latencies.back() != plugin.getLatencySamples())
                latencies.push_back(plugin.getLatencySamples());
        });
    ASSERT_EQ(latencies.size(), 2u) << "one rebuild: the latency changes once";
    EXPECT_EQ(latencies.back(), high->getLatencySamples());
    // Measured from 2.0 s, about a second after the sweep began, with the new latency as the
    // delay.
    const auto converted = f0Ratio(voice, out, rate, latencies.back(), 2.0, 5.0, 1.5);
    EXPECT_NEAR(converted.median, 1.5, 0.03);
    EXPECT_GT(converted.fractionWithin, 0.6);
}

TEST_P(PluginHost, BypassedOutputIsTheInputDelayedByTheReportedLatency)
{
    constexpr int rate = 48000, block = 512;
    const auto voice = speechAt(rate).samples;
    for (const float quality : {0.0f, 3.0f})
    {
        auto loaded = loadOrFail(rate, block);
        ASSERT_NE(loaded.instance, nullptr);
        auto& plugin = *loaded.instance;
        StateSettings settings;
        settings.quality = quality;
        loadSettings(plugin, settings);
        hosting::prepare(plugin, rate, block);
        ASSERT_NE(plugin.getBypassParameter(), nullptr);
        // Switched on after preparing, so the run begins with a crossfade. The check below skips
        // the latency and another 50 ms for it.
        plugin.getBypassParameter()->setValueNotifyingHost(1.0f);
        const auto out = renderChanging(plugin, voice, block, 0, {});
        const auto latency = static_cast<std::size_t>(plugin.getLatencySamples());
        ASSERT_GT(latency, 0u);
        // After the switch's crossfade, to the sample.
        for (std::size_t i = latency + rate / 20; i < out.size(); ++i)
            ASSERT_EQ(out[i], voice[i - latency]) << "quality " << quality << ", sample " << i;
    }
}

TEST_P(PluginHost, AfterResetSilenceInGivesSilenceOutWithinOneHop)
{
    if (GetParam() == Format::lv2)
        GTEST_SKIP() << "LV2 has no reset call: JUCE's LV2 host's reset() does nothing";
    constexpr int rate = 48000, block = 512;
    for (const float quality : {0.0f, 3.0f})
    {
        auto loaded = loadOrFail(rate, block);
        ASSERT_NE(loaded.instance, nullptr);
        auto& plugin = *loaded.instance;
        StateSettings settings;
        settings.quality = quality;
        loadSettings(plugin, settings);
        hosting::prepare(plugin, rate, block);
        // Used only to ask for the queue's latency, which the host's view of the plug-in does not
        // offer. It gets the same state and preparation so that its hop is that of the hosted
        // instance.
        auto local = makeLocalPlugin();
        hosting::loadState(*local, makeState(settings));
        local->setPlayConfigDetails(2, 2, rate, block);
        local->prepareToPlay(rate, block);
        const int hop = local->getQueueLatency();

        // The output is dropped. This run only fills the plug-in with speech, so that there is
        // something for the reset to clear.
        renderChanging(plugin, speechAt(rate).samples, block, 0, {});
        plugin.reset();
        const auto out = renderChanging(plugin, std::vector<float>(rate / 4, 0.0f), block, 0, {});
        // The first hop is left unchecked. From there on each sample must be exactly zero, so even
        // a faint rest of the earlier speech fails.
        for (std::size_t i = static_cast<std::size_t>(hop); i < out.size(); ++i)
            ASSERT_EQ(out[i], 0.0f) << "quality " << quality << ", sample " << i;
    }
}

// Whatever maximum block the host prepares, the plug-in's hop, latency and
// conversion stay the same, and the voice comes out when the host expects it.
TEST_P(PluginHost, EveryHostMaximumBlockGivesTheSameLatencyAndConversion)
{
    constexpr int rate = 48000;
    const auto voice = speechAt(rate).samples;
    struct Result
    {
        int block, latency;
        double ratio, delayMs;
    };
    std::vector<Result> results;
    // Each size is both the maximum the host announces and the length of every block it sends,
    // from single samples up to blocks much longer than a hop.
    for (const int block : {1, 64, 512, 4096, 8192})
    {
        auto loaded = loadOrFail(rate, block);
        ASSERT_NE(loaded.instance, nullptr);
        auto& plugin = *loaded.instance;
        loadSettings(plugin, {0.0f, 0.75f, 0.0f, false});
        hosting::prepare(plugin, rate, block);
        const auto out = renderChanging(plugin, voice, block, 0, {});
        const int latency = plugin.getLatencySamples();
        const auto converted = f0Ratio(voice, out, rate, latency, 0.3, 5.0, 1.5);
        // Found by matching input and output, independently of the reported latency, so the two
        // can be checked against each other. For a latency of 1024 samples, or 21.3 ms, a measured
        // delay from 16.3 to 26.3 ms passes.
        const double delayMs = voiceanalysis::bestLagSeconds(voice, out, rate, 0.2) * 1000.0;
        results.push_back({block, latency, converted.median, delayMs});
        std::printf("    %s, host maximum %d: latency %d (%.1f ms), measured delay %.1f ms, F0 ratio %.3f\n",
                    hosting::formatName(GetParam()).c_str(), block, latency, latency * 1000.0 / rate, delayMs,
                    converted.median);
        EXPECT_NEAR(converted.median, 1.5, 0.03) << "block " << block;
        EXPECT_NEAR(delayMs, latency * 1000.0 / rate, 5.0) << "block " << block;
    }
    // Compared only after all sizes have run, with the smallest block's result as the reference.
    for (const auto& r : results)
    {
        EXPECT_EQ(r.latency, results.front().latency) << "block " << r.block;
        EXPECT_NEAR(r.ratio, results.front().ratio, 0.01) << "block " << r.block;
    }
}

// A host may prepare and restore a state from a thread of its own while the
// editor is open: the editor's views are rebuilt on the message thread only.
TEST_P(PluginHost, PrepareAndStateLoadFromAnotherThreadWithTheEditorOpen)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display: the test script runs this under Xvfb";
    if (GetParam() == Format::lv2)
        GTEST_SKIP()
            << "JUCE's LV2 host re-creates the instance and its view in prepareToPlay, on its message "
               "thread only; inside our LV2 plug-in every host call comes from a thread other than the "
               "plug-in's own message thread anyway";
    constexpr int rate = 48000, block = 512;
    auto loaded = loadOrFail(rate, block);
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    StateSettings settings;
    settings.quality = 3.0f;
    settings.userCurve = true;
    const auto state = hosting::hostStateFor(GetParam(), makeState(settings));
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    {
        juce::DocumentWindow window("Vocalith", juce::Colours::black, juce::DocumentWindow::closeButton);
        window.setUsingNativeTitleBar(false);
        window.setContentNonOwned(editor.get(), true);
        window.setVisible(true);
        pumpMessagesFor(300);
        std::atomic<bool> done{false};
        // Plays the host's part: it restores the state and prepares three times in a row while the
        // editor is showing. No audio runs meanwhile, so the test is about this thread and the
        // message thread only.
        std::thread host(
            [&]
            {
                for (int round = 0; round < 3; ++round)
                {
                    hosting::loadState(plugin, state);
                    hosting::prepare(plugin, rate, block);
                }
                done = true;
            });
        // Pumps until the work is done instead of joining at once. A blocked message thread could
        // not handle what the other thread's calls post to it, and a call that waits for an answer
        // would hang.
        while (!done)
            pumpMessagesFor(10);
        host.join();
        pumpMessagesFor(300);
        window.clearContentComponent();
    }
    editor.reset();
    pumpMessagesFor(100);

    const auto voice = speechAt(rate).samples;
    // Plays on without preparing again, so the conversion checked here is the one the other
    // thread's last round set up.
    const auto out = hosting::render(plugin, voice, wholeBlocks(voice.size(), block));
    expectCleanSamples(out, "after the loads");
    expectVoiceRaisedByHalf(voice, out, rate,
                            hosting::formatName(GetParam()) + " after loads from another thread");
    const auto ours = hosting::ourStateFrom(GetParam(), hosting::saveState(plugin));
    auto local = makeLocalPlugin();
    hosting::loadState(*local, ours);
    // Read through a local copy loaded with the unpacked state, which shows that the quality from
    // the restored state survived the preparation after it.
    EXPECT_FLOAT_EQ(local->parameterValue("new_quality"), 3.0f);
}

namespace
{
// Seeds of the shuffled host orders: 1..100, or VOCALITH_HOST_ORDER_SEEDS="FIRST:COUNT"
// (a crash ends the process, so counting crashes takes one process per seed).
std::pair<unsigned, unsigned> hostOrderSeeds()
{
    const char* configured = std::getenv("VOCALITH_HOST_ORDER_SEEDS");
    if (configured == nullptr)
        return {1u, 100u};
    const juce::String text(configured);
    return {static_cast<unsigned>(text.upToFirstOccurrenceOf(":", false, false).getIntValue()),
            static_cast<unsigned>(text.fromFirstOccurrenceOf(":", false, false).getIntValue())};
}

// Runs `call` on a thread of its own, as hosts do prepares and state calls,
// and delivers this thread's messages until it has returned.
void onAHostThread(const std::function<void()>& call)
{
    std::atomic<bool> done{false};
    std::thread host(
        [&]
        {
            call();
            done = true;
        });
    while (!done)
        pumpMessagesFor(1);
    host.join();
}
} // namespace

// A validator's tests in a random order, a fresh instance per order: prepares
// (VST3 from a host thread; JUCE's LV2 host re-creates the instance in
// prepareToPlay, so on its message thread), audio on an audio thread, state
// saves and loads and resets from host threads, releases, and parameter
// changes - the Formant moves all the way, so the plug-in's own timers shift
// its curve while the host's calls come in.
TEST_P(PluginHost, ShuffledHostOrdersRunWithoutACrash)
{
    enum Step
    {
        prepare,
        process,
        saveState,
        loadState,
        reset,
        release,
        moveFormant,
        changeQuality
    };
    const auto voice = speechAt(48000).samples;
    const auto [firstSeed, seedCount] = hostOrderSeeds();
    for (unsigned seed = firstSeed; seed < firstSeed + seedCount; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<Step> steps{prepare, prepare,   prepare,     process,     process,     process,
                                process, saveState, saveState,   loadState,   loadState,   loadState,
                                reset,   release,   moveFormant, moveFormant, moveFormant, changeQuality};
        std::shuffle(steps.begin(), steps.end(), random);
        steps.push_back(prepare); // a host prepares again before the last audio
        steps.push_back(process);

        auto loaded = loadOrFail(48000.0, 512);
        ASSERT_NE(loaded.instance, nullptr);
        auto& plugin = *loaded.instance;
        auto* formant = hostParameter(plugin, "Formant");
        auto* quality = hostParameter(plugin, "Quality");
        ASSERT_TRUE(formant != nullptr && quality != nullptr);
        juce::MemoryBlock state = hosting::saveState(plugin);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        bool prepared = true;
        const auto prepareAsTheHostDoes = [&](double rate, int block)
        {
            if (GetParam() == Format::vst3)
                onAHostThread([&] { hosting::prepare(plugin, rate, block); });
            else
                hosting::prepare(plugin, rate, block);
            prepared = true;
        };
        for (const Step step : steps)
        {
            switch (step)
            {
            case prepare:
                prepareAsTheHostDoes(random() % 2 == 0 ? 48000.0 : 44100.0, random() % 2 == 0 ? 512 : 256);
                break;
            case process:
            {
                if (!prepared) // hosts prepare again before playing after a release
                    prepareAsTheHostDoes(48000.0, 512);
                // The Formant automated mid-stream: LV2 delivers it with the blocks.
                std::vector<float> out;
                const std::vector<float> part(voice.begin(), voice.begin() + 16 * 256);
                const float formantFrom = unit(random), formantTo = unit(random);
                int blocks = 0;
                onAHostThread(
                    [&]
                    {
                        out = renderChanging(plugin, part, 256, 0, {},
                                             [&]
                                             {
                                                 const float t = static_cast<float>(++blocks) / 16.0f;
                                                 formant->setValueNotifyingHost(
                                                     formantFrom + t * (formantTo - formantFrom));
                                             });
                    });
                expectCleanSamples(out, "seed " + std::to_string(seed));
                break;
            }
            case saveState:
                onAHostThread([&] { state = hosting::saveState(plugin); });
                break;
            case loadState:
                onAHostThread([&] { hosting::loadState(plugin, state); });
                break;
            case reset:
                onAHostThread([&] { plugin.reset(); });
                break;
            case release:
                plugin.releaseResources();
                prepared = false;
                break;
            case moveFormant:
                // The plug-in's timer follows within 10 ms: before the next step or during it.
                formant->setValueNotifyingHost(unit(random));
                pumpMessagesFor(static_cast<int>(random() % 6));
                break;
            case changeQuality:
                quality->setValueNotifyingHost(unit(random));
                break;
            }
        }
        loaded.instance.reset();
        pumpMessagesFor(5);
    }
}

// A DAW's bounce: faster than real time, with Quality and the Formant
// automated mid-take. Every instance gives the same samples, whenever the
// plug-in's message thread runs.
TEST_P(PluginHost, OfflineBouncesWithAutomationAreBitIdentical)
{
    const auto voice = speechAt(48000).samples;
    constexpr int block = 512;
    const auto bounceOnce = [&](int pauseMs)
    {
        auto loaded = hosting::load(GetParam(), 48000.0, block);
        EXPECT_NE(loaded.instance, nullptr) << loaded.error;
        if (loaded.instance == nullptr)
            return std::vector<float>{};
        auto& plugin = *loaded.instance;
        plugin.setNonRealtime(true);
        hosting::prepare(plugin, 48000.0, block);
        auto* quality = hostParameter(plugin, "Quality");
        auto* formant = hostParameter(plugin, "Formant");
        quality->setValueNotifyingHost(normalised(definitions::quality, 2.0f));
        formant->setValueNotifyingHost(0.5f);
        int blocks = 0;
        return renderChanging(
            plugin, voice, block, static_cast<std::size_t>(0.6 * 48000 / block),
            [&] { quality->setValueNotifyingHost(normalised(definitions::quality, 3.0f)); },
            [&]
            {
                formant->setValueNotifyingHost(0.5f + 0.002f * static_cast<float>(++blocks % 100));
                if (pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(blocks % pauseMs));
            });
    };
    const auto reference = bounceOnce(0);
    expectCleanSamples(reference, "the bounce");
    for (const int pauseMs : {3, 7})
    {
        const auto again = bounceOnce(pauseMs);
        ASSERT_EQ(again.size(), reference.size());
        std::size_t firstDifference = 0;
        while (firstDifference < again.size() && again[firstDifference] == reference[firstDifference])
            ++firstDifference;
        EXPECT_EQ(firstDifference, again.size()) << "first difference at sample " << firstDifference;
    }
}

// Quality is a choice of six levels where the format has steps for it
// (VST3's step count; LV2 describes it as an integer with labelled scale
// points, checked by the test script), and a state's value comes back as
// it was saved, a non-integer one included.
TEST_P(PluginHost, QualityIsASteppedChoiceAndKeepsASavedValue)
{
    auto loaded = loadOrFail(48000.0, 512);
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    auto* quality = hostParameter(plugin, "Quality");
    ASSERT_NE(quality, nullptr);
    if (GetParam() == Format::vst3)
    {
        EXPECT_TRUE(quality->isDiscrete());
        EXPECT_EQ(quality->getNumSteps(), 6);
        quality->setValueNotifyingHost(0.8f);
        EXPECT_EQ(quality->getText(quality->getValue(), 64), "Very High");
    }
    StateSettings settings;
    settings.quality = 2.4f;
    loadSettings(plugin, settings);
    auto local = makeLocalPlugin();
    hosting::loadState(*local, hosting::ourStateFrom(GetParam(), hosting::saveState(plugin)));
    EXPECT_FLOAT_EQ(local->parameterValue("new_quality"), 2.4f);
}

// In LV2 the host's `enabled` port and the plug-in's Bypass parameter each
// bypass: automating the parameter works while the host leaves the plug-in
// enabled (the wrapper no longer sets the parameter from the port), and the
// host's switch works with the parameter off.
TEST_P(PluginHost, Lv2BypassParameterAndTheHostsSwitchEachBypass)
{
    if (GetParam() == Format::vst3)
        GTEST_SKIP() << "VST3 hosts take the Bypass parameter itself as their switch";
    constexpr int rate = 48000, block = 512;
    const auto voice = speechAt(rate).samples;
    for (const bool byParameter : {true, false})
    {
        auto loaded = loadOrFail(rate, block);
        ASSERT_NE(loaded.instance, nullptr);
        auto& plugin = *loaded.instance;
        juce::AudioProcessorParameter* ours = nullptr;
        for (auto* parameter : plugin.getParameters())
            if (parameter->getName(64) == "Bypass" && parameter != plugin.getBypassParameter())
                ours = parameter;
        ASSERT_NE(ours, nullptr) << "the plug-in's own Bypass parameter";
        ASSERT_NE(plugin.getBypassParameter(), nullptr) << "the host's switch";
        (byParameter ? ours : plugin.getBypassParameter())->setValueNotifyingHost(1.0f);
        const auto out = renderChanging(plugin, voice, block, 0, {});
        const auto latency = static_cast<std::size_t>(plugin.getLatencySamples());
        for (std::size_t i = latency + rate / 20; i < out.size(); ++i)
            ASSERT_EQ(out[i], voice[i - latency])
                << (byParameter ? "parameter" : "host switch") << ", sample " << i;
    }
}

// Runs each test above for both formats and ends its name with the format, as in
// Formats/PluginHost.LoadsAsAHostSeesIt/LV2, so that one format can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Formats, PluginHost, testing::Values(Format::lv2, Format::vst3), formatTestName);
