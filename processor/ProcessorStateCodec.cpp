// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/ProcessorStateCodec.h"

#include "processor/ParameterDefinitions.h"
#include "processor/StateBlock.h"

namespace vocalith
{
ProcessorStateCodec::ProcessorStateCodec(juce::AudioProcessorValueTreeState& parameterTree)
    : parameters(parameterTree)
{
}

void ProcessorStateCodec::putDefaultsInForce()
{
    juce::ValueTree defaults(stateTreeType);
    keepParametersMissingFrom(defaults);
    defaults.setProperty(definitions::pitchTrackingId, definitions::pitchTrackingRefined, nullptr);
    defaults.setProperty(definitions::latencyId, definitions::latencyLow, nullptr);
    parameters.replaceState(defaults);
}

void ProcessorStateCodec::writeCurve(const std::vector<vkit::CurvePointData>& points)
{
    // copyState() flushes the live parameter values first: a plain copy of the
    // tree could hold values the tree has not caught up with yet, and replacing
    // the state with it would undo the user's latest changes.
    auto tree = parameters.copyState();
    vkit::writeCurveProperties(points, tree, definitions::waveShaperId);
    parameters.replaceState(tree);
}

juce::MemoryBlock ProcessorStateCodec::save(const std::vector<vkit::CurvePointData>* runningCurve)
{
    if (runningCurve != nullptr)
        writeCurve(*runningCurve);
    auto tree = parameters.copyState();
    tree.setProperty(definitions::parameterVersionId, definitions::parameterVersion, nullptr);
    parameters.replaceState(tree);

    const auto xml = parameters.copyState().createXml();
    return writeStateBlock(*xml);
}

bool ProcessorStateCodec::load(const void* data, int sizeInBytes)
{
    const auto xml = parseStateBlock(data, sizeInBytes > 0 ? static_cast<std::size_t>(sizeInBytes) : 0);
    if (xml == nullptr)
        return false;
    auto tree = juce::ValueTree::fromXml(*xml);
    removeNonFiniteParameterValues(tree);
    keepParametersMissingFrom(tree);
    if (!tree.hasProperty(definitions::pitchTrackingId))
        tree.setProperty(definitions::pitchTrackingId, definitions::pitchTrackingClassic, nullptr);
    parameters.replaceState(tree);
    return true;
}

std::vector<vkit::CurvePointData> ProcessorStateCodec::curveInTree() const
{
    return vkit::readCurveProperties(parameters.state, definitions::waveShaperId);
}

void ProcessorStateCodec::holdLoadedCurveForTheRebuild()
{
    // A block without a curve keeps the running curve, as a block without a
    // parameter keeps that parameter.
    if (curveInTree().size() >= 2)
        loadedCurveWaiting = true;
}

void ProcessorStateCodec::keepParametersMissingFrom(juce::ValueTree& tree) const
{
    // A block without a parameter's child leaves that parameter as it is; the
    // framework would otherwise reset it to its default.
    for (auto* parameter : parameters.processor.getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr || parameters.getParameter(ranged->getParameterID()) == nullptr ||
            tree.getChildWithProperty("id", ranged->getParameterID()).isValid())
            continue; // the bypass switch lives outside the saved state
        juce::ValueTree child("PARAM");
        child.setProperty("id", ranged->getParameterID(), nullptr);
        child.setProperty("value", ranged->convertFrom0to1(ranged->getValue()), nullptr);
        tree.appendChild(child, nullptr);
    }
}

bool ProcessorStateCodec::refinedPitchTracking() const
{
    return parameters.state.getProperty(definitions::pitchTrackingId).toString() ==
           definitions::pitchTrackingRefined;
}

void ProcessorStateCodec::setRefinedPitchTracking(bool refined)
{
    parameters.state.setProperty(
        definitions::pitchTrackingId,
        refined ? definitions::pitchTrackingRefined : definitions::pitchTrackingClassic, nullptr);
}

bool ProcessorStateCodec::lowLatency() const
{
    return parameters.state.getProperty(definitions::latencyId).toString() == definitions::latencyLow;
}

void ProcessorStateCodec::setLowLatency(bool low)
{
    parameters.state.setProperty(definitions::latencyId,
                                 low ? definitions::latencyLow : definitions::latencyStandard, nullptr);
}
} // namespace vocalith
