// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/StateBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vocalith
{
juce::MemoryBlock writeStateBlock(const juce::XmlElement& state)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out(block, false);
        out.writeInt(static_cast<int>(stateBlockMagic));
        out.writeInt(0);
        state.writeTo(out, juce::XmlElement::TextFormat().singleLine().withoutHeader());
        out.writeByte(0);
    }
    // The length counts the XML text alone: the block less its 8-byte header and the final zero.
    const auto length = static_cast<juce::uint32>(block.getSize() - 9);
    auto* bytes = static_cast<juce::uint8*>(block.getData());
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<juce::uint8>((length >> (8 * i)) & 0xff);
    return block;
}

std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, std::size_t size)
{
    if (data == nullptr || size <= 8)
        return nullptr;
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != stateBlockMagic)
        return nullptr;
    const auto length = static_cast<juce::int32>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (length <= 0)
        return nullptr;
    const auto available =
        std::min<std::size_t>(size - 8, static_cast<std::size_t>(std::numeric_limits<int>::max()));
    const auto textLength = std::min(available, static_cast<std::size_t>(length));
    // The XML parser walks multi-byte sequences by their lead byte alone, so
    // invalid UTF-8 would carry it past the end of the text.
    if (!juce::CharPointer_UTF8::isValidString(bytes + 8, static_cast<int>(textLength)))
        return nullptr;
    const auto text = juce::String::fromUTF8(bytes + 8, static_cast<int>(textLength));
    // The parser accepts a root tag cut off inside its attributes (a block
    // truncated on disk) and would load half a curve; a whole element ends with '>'.
    if (!text.trimEnd().endsWithChar('>'))
        return nullptr;
    auto xml = juce::parseXML(text);
    if (xml == nullptr || !xml->hasTagName(stateTreeType))
        return nullptr;
    return xml;
}

void removeNonFiniteParameterValues(juce::ValueTree& state)
{
    for (auto child : state)
    {
        if (!child.hasType("PARAM") || !child.hasProperty("value"))
            continue;
        if (!std::isfinite(static_cast<double>(child.getProperty("value"))))
            child.removeProperty("value", nullptr);
    }
}
} // namespace vocalith
