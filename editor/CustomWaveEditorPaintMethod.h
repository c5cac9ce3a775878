// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vkit-editor/WaveEditorPaintMethod.h"

namespace vocalith
{
// Draws the "Formant Shaping" curve in the editor's slider colours: anchors
// as filled thumb-coloured dots, control points as rings, the control polygon
// faintly, and the curve as a thick track-coloured line that runs flat from
// the left edge to the first point and fades out towards the right edge.
// Thread rules: message thread (painting only). The look-and-feel must
// outlive the strategy.
class CustomWaveEditorPaintMethod : public vkit::WaveEditorPaintMethod
{
public:
    explicit CustomWaveEditorPaintMethod(juce::LookAndFeel& colours) : lookAndFeel(&colours) {}

    void paintPoint(juce::Graphics& g, juce::Point<float> position, bool selected) override;
    void paintControlPoint(juce::Graphics& g, juce::Point<float> position, bool selected) override;
    void paintCurve(juce::Graphics& g, const std::vector<juce::Point<float>>& anchors,
                    const std::vector<juce::Point<float>>& controls) override;

private:
    juce::Colour colour(int colourId) const;
    juce::Colour markerColour(bool selected) const;

    juce::LookAndFeel* lookAndFeel;
};
} // namespace vocalith
