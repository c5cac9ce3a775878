// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/FactoryVoices.h"

#include "engine/ParameterRatio.h"
#include "processor/ParameterDefinitions.h"
#include "processor/StateBlock.h"
#include "processor/TransvoxAudioProcessor.h"
#include "vkit-editor/CurveProperties.h"

#include <cctype>

namespace vocalith
{
namespace
{
// Tuned on the recordings in the project's shared voice set: the README's
// "Voices" table holds what each one measures on a male and a female voice.
const std::vector<FactoryVoice> voices = {
    {"Default", "as you sound: no shift", 1.0f, 1.0f, 1.0f, 0, 50.0f, 800.0f},
    {"Deeper", "a lower, fuller voice", 0.85f, 0.92f, 0.92f, 3, 50.0f, 800.0f},
    {"Higher", "a lighter, higher voice", 1.2f, 1.04f, 1.04f, 3, 50.0f, 800.0f},
    {"Giant", "as low and as large as it goes", 0.75f, 0.78f, 0.78f, 3, 50.0f, 800.0f},
    {"Child", "a child's pitch and a small vocal tract", 1.9f, 1.26f, 1.26f, 3, 50.0f, 800.0f},
    {"Female from male", "a woman's voice from a man's", 1.8f, 1.15f, 1.15f, 3, 60.0f, 400.0f},
    {"Male from female", "a man's voice from a woman's", 0.75f, 0.84f, 0.84f, 3, 100.0f, 800.0f},
    {"Cartoon", "squeaky; the formants rise further with the pitch", 2.0f, 1.35f, 1.6f, 3, 60.0f, 800.0f},
    {"Brighter", "the same pitch from a smaller head", 1.0f, 1.14f, 1.14f, 3, 50.0f, 800.0f},
};

std::string normalisedName(const std::string& name)
{
    std::string result;
    for (const char c : name)
        result +=
            (c == '-' || c == '_') ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// A straight line between the two ends, in the curve's own units (y grows
// downwards: y = 1 - the Formant slider's position).
std::vector<vkit::CurvePointData> curveOf(const FactoryVoice& voice)
{
    auto points = vkit::defaultCurvePoints();
    points.front().anchor.y = 1.0f - ratioToParameter(voice.formantAtLowF0);
    points.back().anchor.y = 1.0f - ratioToParameter(voice.formantAtHighF0);
    return points;
}

void setParameter(juce::ValueTree& state, const char* id, float value)
{
    auto child = state.getChildWithProperty("id", id);
    if (!child.isValid())
    {
        child = juce::ValueTree("PARAM");
        child.setProperty("id", id, nullptr);
        state.appendChild(child, nullptr);
    }
    child.setProperty("value", value, nullptr);
}
} // namespace

const std::vector<FactoryVoice>& factoryVoices() { return voices; }

const FactoryVoice* findFactoryVoice(const std::string& name)
{
    const auto wanted = normalisedName(name);
    for (const auto& voice : voices)
        if (normalisedName(voice.name) == wanted)
            return &voice;
    return nullptr;
}

std::string factoryVoiceNames()
{
    std::string names;
    for (const auto& voice : voices)
        names += (names.empty() ? "" : ", ") + std::string(voice.name);
    return names;
}

void writeVoiceInto(juce::ValueTree& state, const FactoryVoice& voice)
{
    setParameter(state, definitions::pitch.id, ratioToParameter(voice.pitchRatio));
    setParameter(state, definitions::formant.id, ratioToParameter(voice.formantAtLowF0));
    setParameter(state, definitions::quality.id, static_cast<float>(voice.quality));
    setParameter(state, definitions::detectionHzLow.id, voice.f0Low);
    setParameter(state, definitions::detectionHzHigh.id, voice.f0High);
    // A longer curve drawn before leaves its points behind otherwise (the
    // count bounds the reading, but the tree would carry them).
    const juce::String prefix = definitions::waveShaperId;
    for (int i = state.getNumProperties(); --i >= 0;)
        if (state.getPropertyName(i).toString().startsWith(prefix))
            state.removeProperty(state.getPropertyName(i), nullptr);
    vkit::writeCurveProperties(curveOf(voice), state, prefix);
}

void applyFactoryVoice(TransvoxAudioProcessor& processor, const FactoryVoice& voice)
{
    auto state = processor.getValueTreeState().copyState();
    writeVoiceInto(state, voice);
    const auto xml = state.createXml();
    const auto block = writeStateBlock(*xml);
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}
} // namespace vocalith
