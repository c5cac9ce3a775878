// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugins/HostedPlugin.h"

#include <algorithm>
#include <cstdlib>

namespace hosting
{
namespace
{
// Finds a built plug-in, opens it through JUCE's hosting classes and passes audio and state
// through the result. load() picks the format, scans for the plug-in's description, creates the
// instance and hands it to prepare(); render() then feeds it a mono voice block by block.
// hostStateFor() and ourStateFrom() are the two directions of one conversion, between the
// processor's own state block and the form each format's host saves. Nothing is kept here between
// calls: what lasts lives in the instance the caller owns.
juce::String environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String(value) : juce::String();
}

juce::String vst3BundlePath()
{
    const auto configured = environment("VOCALITH_VST3_BUNDLE");
    // An unset variable and an empty one look the same here, so both fall back to the bundle under
    // the home folder.
    if (configured.isNotEmpty())
        return configured;
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile(".vst3/Vocalith.vst3")
        .getFullPathName();
}

std::unique_ptr<juce::AudioPluginFormat> makeFormat(Format format)
{
    if (format == Format::lv2)
        return std::make_unique<juce::LV2PluginFormat>();
    return std::make_unique<juce::VST3PluginFormat>();
}
} // namespace

std::string formatName(Format format) { return format == Format::lv2 ? "LV2" : "VST3"; }

Loaded load(Format format, double sampleRate, int maximumBlock)
{
    Loaded result;
    auto pluginFormat = makeFormat(format);
    juce::OwnedArray<juce::PluginDescription> types;
    const juce::String identifier = format == Format::lv2 ? juce::String(VOCALITH_LV2_URI) : vst3BundlePath();
    // The identifier is a URI for LV2 and a path for VST3. Both go through the same scan, and an
    // empty list counts as not found.
    pluginFormat->findAllTypesForFile(types, identifier);
    if (types.isEmpty())
    {
        result.error = formatName(format) + " plug-in not found: " + identifier.toStdString();
        return result;
    }
    // Copied, because the array owns the scanned descriptions and deletes them on return.
    result.description = *types[0];
    juce::String error;
    result.instance =
        pluginFormat->createInstanceFromDescription(result.description, sampleRate, maximumBlock, error);
    if (result.instance == nullptr)
        result.error = error.toStdString();
    else
        prepare(*result.instance, sampleRate, maximumBlock);
    return result;
}

void prepare(juce::AudioPluginInstance& plugin, double sampleRate, int maximumBlock)
{
    // Releasing first makes a call on an instance that has already played a full restart, so one
    // instance can give several comparable runs.
    plugin.releaseResources();
    plugin.setRateAndBufferSizeDetails(sampleRate, maximumBlock);
    plugin.prepareToPlay(sampleRate, maximumBlock);
}

std::vector<float> render(juce::AudioProcessor& plugin, const std::vector<float>& voice,
                          const std::vector<int>& blockLengths)
{
    const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    const int longest =
        blockLengths.empty() ? 0 : *std::max_element(blockLengths.begin(), blockLengths.end());
    // Sized for the longest block up front, and for at least one sample, so that the setSize()
    // calls in the loop can keep this allocation.
    juce::AudioBuffer<float> buffer(channels, std::max(longest, 1));
    juce::MidiBuffer midi;
    std::vector<float> out;
    out.reserve(voice.size());
    std::size_t start = 0;
    for (const int n : blockLengths)
    {
        // The last block is cut to what is left of the voice: 1000 samples with lengths {512, 512}
        // play as 512 and 488. A zero length or a used-up voice ends the run.
        const int count =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), voice.size() - start));
        if (count <= 0)
            break;
        buffer.setSize(channels, count, false, false, true);
        buffer.clear();
        for (int channel = 0; channel < plugin.getTotalNumInputChannels(); ++channel)
            buffer.copyFrom(channel, 0, voice.data() + start, count);
        midi.clear();
        plugin.processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + count);
        start += static_cast<std::size_t>(count);
    }
    return out;
}

juce::String lv2StateTurtle(const juce::MemoryBlock& ours, const juce::String& subject)
{
    const juce::String uri(VOCALITH_LV2_URI);
    // The LV2 plug-in keeps its whole state in one string property, in the
    // framework's memory-block text form.
    return "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
           "<" +
           subject + ">\n    a pset:Preset ;\n    lv2:appliesTo <" + uri +
           "> ;\n    state:state [\n        <" + uri + ":StateString> \"" + ours.toBase64Encoding() +
           "\"\n    ] .\n";
}

juce::MemoryBlock hostStateFor(Format format, const juce::MemoryBlock& ours)
{
    juce::MemoryBlock state;
    if (format == Format::lv2)
    {
        const auto text = lv2StateTurtle(ours, juce::String(VOCALITH_LV2_URI) + "/savedState");
        state.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
        return state;
    }
    // JUCE's VST3 host keeps the component's state stream in an XML wrapper.
    juce::XmlElement xml("VST3PluginState");
    xml.createNewChildElement("IComponent")->addTextElement(ours.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary(xml, state);
    return state;
}

juce::MemoryBlock ourStateFrom(Format format, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock ours;
    if (format == Format::lv2)
    {
        const auto text = hostState.toString();
        // Takes the text between the first pair of quotes after the property name, which works
        // because the encoded block contains no quote itself. Without the property each cut gives
        // an empty string, and the returned block stays empty.
        const auto literal = text.fromFirstOccurrenceOf(":StateString>", false, false)
                                 .fromFirstOccurrenceOf("\"", false, false)
                                 .upToFirstOccurrenceOf("\"", false, false);
        ours.fromBase64Encoding(literal);
        return ours;
    }
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(),
                                                                static_cast<int>(hostState.getSize())))
        if (const auto* component = xml->getChildByName("IComponent"))
            ours.fromBase64Encoding(component->getAllSubText().trim());
    return ours;
}

juce::MemoryBlock saveState(juce::AudioProcessor& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    return state;
}

// The block must be in the form the processor reads: hostStateFor()'s result for a hosted
// instance, the plain block for a processor made in this process.
void loadState(juce::AudioProcessor& plugin, const juce::MemoryBlock& state)
{
    plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}
} // namespace hosting
