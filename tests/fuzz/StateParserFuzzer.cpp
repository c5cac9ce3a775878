// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Feeds arbitrary bytes to the state block's parser alone, and reads the tree
// as loading a state does (parameter values, curve properties), with no
// engine: fast enough for millions of inputs. Besides not crashing, the tree
// of a block it accepts, saved again, must load as the same tree; every
// parameter value left must be finite; and the curve must not outgrow the
// tree it came from.
#include "processor/ParameterDefinitions.h"
#include "processor/StateBlock.h"
#include "vkit-editor/CurveProperties.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace vocalith;

namespace
{
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "state parser: %s\n", what);
    std::abort();
}

void checkSavedAgainLoadsTheSame(const juce::ValueTree& tree)
{
    // The processor saves its tree, not the text it loaded (text nodes are gone).
    const auto xml = tree.createXml();
    const auto saved = writeStateBlock(*xml);
    const auto again = parseStateBlock(saved.getData(), saved.getSize());
    if (again == nullptr)
    {
        std::fprintf(stderr, "saved again:\n%.*s\n", static_cast<int>(saved.getSize() - 8),
                     static_cast<const char*>(saved.getData()) + 8);
        fail("a state it loaded, saved again, is rejected");
    }
    const auto reloaded = juce::ValueTree::fromXml(*again);
    if (!reloaded.isEquivalentTo(tree))
    {
        std::fprintf(stderr, "loaded:\n%s\nsaved and loaded again:\n%s\n", tree.toXmlString().toRawUTF8(),
                     reloaded.toXmlString().toRawUTF8());
        fail("a state it loaded, saved again, loads another tree");
    }
}

void checkParameterValuesFinite(const juce::ValueTree& tree)
{
    for (const auto& child : tree)
        if (child.hasType("PARAM") && child.hasProperty("value") &&
            !std::isfinite(static_cast<double>(child.getProperty("value"))))
            fail("a non-finite parameter value survived");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto xml = parseStateBlock(data, size);
    if (xml == nullptr)
        return 0;
    auto tree = juce::ValueTree::fromXml(*xml);
    checkSavedAgainLoadsTheSame(tree);

    removeNonFiniteParameterValues(tree);
    checkParameterValuesFinite(tree);

    const auto points = vkit::readCurveProperties(tree, definitions::waveShaperId);
    if (points.size() > static_cast<std::size_t>(tree.getNumProperties()))
        fail("more curve points than the tree has properties");
    return 0;
}
