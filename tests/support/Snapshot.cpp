// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Snapshot.h"

#include "support/TestData.h"

#include <algorithm>
#include <cstdlib>

namespace snapshot
{
namespace
{
// Compares painted components with stored PNGs, or rewrites those PNGs when the environment asks
// for it. A test paints a component into an ARGB image and passes it to matchesReference, which
// loads the PNG of the same name, checks the sizes and counts the pixels outside the tolerance. On
// a mismatch the painted image and a map with red pixels on black go to a folder under the working
// directory.
juce::File referenceFile(const std::string& name)
{
    return juce::File(testdata::path("snapshots")).getChildFile(juce::String(name) + ".png");
}

juce::File failureFile(const std::string& name)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile("snapshot-failures").getChildFile(name);
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // A FileOutputStream opened on an existing file continues at its end, so the old PNG has to go
    // before the new one is written.
    file.deleteFile();
    juce::FileOutputStream stream(file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream(image, stream);
}

// The largest gap of one channel, not the sum: (10, 20, 30) against (10, 70, 25) at equal alpha
// gives 50, beyond the default tolerance of 40.
int channelDifference(juce::Colour a, juce::Colour b)
{
    const int dr = std::abs(a.getRed() - b.getRed());
    const int dg = std::abs(a.getGreen() - b.getGreen());
    const int db = std::abs(a.getBlue() - b.getBlue());
    const int da = std::abs(a.getAlpha() - b.getAlpha());
    return std::max({dr, dg, db, da});
}
} // namespace

// The child is referenced, not owned. Setting the size triggers resized(), which spreads the child
// over the backdrop.
Backdrop::Backdrop(juce::Component& child, int width, int height) : content(child)
{
    addAndMakeVisible(content);
    setSize(width, height);
}

bool regenerating()
{
    const char* flag = std::getenv("VOCALITH_REGENERATE_GOLDEN");
    return flag != nullptr && std::string(flag) == "1";
}

void useReferenceFont()
{
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
}

juce::Image paint(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f)
        .convertedToFormat(juce::Image::ARGB);
}

float brightness(const juce::Image& image, int x, int y)
{
    const juce::Colour c = image.getPixelAt(x, y);
    return (c.getRed() + c.getGreen() + c.getBlue()) / 3.0f * c.getFloatAlpha();
}

testing::AssertionResult matchesReference(const juce::Image& image, const std::string& name,
                                          Tolerance tolerance)
{
    const juce::File file = referenceFile(name);
    // Regenerating skips the comparison, so the assertion succeeds whenever the file could be
    // written.
    if (regenerating())
    {
        if (!writePng(image, file))
            return testing::AssertionFailure() << "cannot write " << file.getFullPathName();
        return testing::AssertionSuccess() << "regenerated " << file.getFullPathName();
    }
    const juce::Image reference = juce::ImageFileFormat::loadFrom(file);
    if (!reference.isValid())
        return testing::AssertionFailure()
               << "no reference " << file.getFullPathName() << " (VOCALITH_REGENERATE_GOLDEN=1 writes it)";
    // The loop below reads both images at the same coordinates, so their sizes must agree first.
    if (reference.getBounds() != image.getBounds())
        return testing::AssertionFailure()
               << name << ": size " << image.getWidth() << "x" << image.getHeight() << ", reference "
               << reference.getWidth() << "x" << reference.getHeight();

    juce::Image differences(juce::Image::RGB, image.getWidth(), image.getHeight(), true);
    int differing = 0;
    int largest = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const int d = channelDifference(image.getPixelAt(x, y), reference.getPixelAt(x, y));
            largest = std::max(largest, d);
            if (d > tolerance.channel)
            {
                ++differing;
                differences.setPixelAt(x, y, juce::Colours::red);
            }
        }
    const double fraction = static_cast<double>(differing) / (image.getWidth() * image.getHeight());
    // With the default share of 0.003, a 200 x 100 image passes with up to 60 differing pixels.
    if (fraction <= tolerance.differingFraction)
        return testing::AssertionSuccess();
    writePng(image, failureFile(name + ".png"));
    writePng(differences, failureFile(name + "-differences.png"));
    return testing::AssertionFailure()
           << name << ": " << differing << " pixels (" << fraction * 100.0 << "%) differ by more than "
           << tolerance.channel << " (largest difference " << largest << "); painted image in "
           << failureFile(name + ".png").getFullPathName();
}
} // namespace snapshot
