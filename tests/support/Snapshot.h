// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

// Component snapshots painted without a display and compared with reference
// PNGs in tests/data/snapshots/. After a deliberate change of looks,
// regenerate the references and commit them:
//   VOCALITH_REGENERATE_GOLDEN=1 build/tests/vocalith_tests --gtest_filter='*Snapshot*'
// A mismatch writes the painted image and a difference map next to the test
// run (snapshot-failures/) for a look.
namespace snapshot
{
struct Tolerance
{
    int channel = 40;                 // largest difference of one channel that still matches
    double differingFraction = 0.003; // share of pixels allowed to differ by more
};

// Pins the default sans-serif face to DejaVu Sans, so that labels look the
// same whatever other fonts the machine has.
void useReferenceFont();

// The component and its children painted into an ARGB image at scale 1.
juce::Image paint(juce::Component& component);

// Compares with snapshots/<name>.png, or (re)writes that file when
// VOCALITH_REGENERATE_GOLDEN=1.
testing::AssertionResult matchesReference(const juce::Image& image, const std::string& name,
                                          Tolerance tolerance = {});

// Average of the red, green and blue channels times alpha, 0..255: how much
// light a pixel adds over black.
float brightness(const juce::Image& image, int x, int y);

bool regenerating();

// A dark backdrop with one child over its whole area, so that components
// which paint no background of their own show as they do on screen.
class Backdrop : public juce::Component
{
public:
    Backdrop(juce::Component& child, int width, int height);
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF202428u)); }
    void resized() override { content.setBounds(getLocalBounds()); }

private:
    juce::Component& content;
};
} // namespace snapshot
