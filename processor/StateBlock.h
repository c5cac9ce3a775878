// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <memory>

namespace vocalith
{
// The processor's saved state block (all integers little-endian):
//   offset 0: magic 0x21324356 ("VC2!"), 4: length L of the XML text,
//   8: the state tree as one line of UTF-8 XML without declaration, 8 + L: a zero byte.
// State files and the settings' "filterState" hold the same bytes.
inline constexpr juce::uint32 stateBlockMagic = 0x21324356;
inline constexpr const char* stateTreeType = "Transvox";

// The element comes from a ValueTree: JUCE's one-line writer fails on an
// element that mixes text and child elements, which a ValueTree never holds.
juce::MemoryBlock writeStateBlock(const juce::XmlElement& state);

// The state element of a block, or null when the block is not usable: too
// short, another magic number, a length of zero or less, text that is not
// well-formed UTF-8 (overlong forms included), text that is no XML (an
// element repeating an attribute included), a processing instruction past a
// leading declaration, a reference to an entity other than XML's predefined
// ones and character codes, or a root whose tag is not the state tree's
// (compared ignoring case). A length past the data present is
// cut to the data present.
std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, std::size_t size);

inline bool isUsableStateBlock(const void* data, std::size_t size)
{
    return parseStateBlock(data, size) != nullptr;
}

// A "PARAM" child whose value is no finite number loses its value, so that
// its parameter takes its default as for a missing value: a NaN would pass
// the parameter's range clamp and reach the engine.
void removeNonFiniteParameterValues(juce::ValueTree& state);
} // namespace vocalith
