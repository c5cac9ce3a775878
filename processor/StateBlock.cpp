// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/StateBlock.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vocalith
{
namespace
{
// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates,
// nothing past U+10FFFF. JUCE's own check looks at the sequences' shape alone,
// and its parser cuts an overlong form in a name in half, so a state saved
// from such a block could not be loaded again.
bool isWellFormedUtf8(const unsigned char* text, std::size_t length)
{
    std::size_t i = 0;
    while (i < length)
    {
        const unsigned lead = text[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        unsigned low = 0x80, high = 0xbf; // the range of the first continuation byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;
        if (length - i <= extra || text[i + 1] < low || text[i + 1] > high)
            return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// JUCE's parser keeps every copy of a repeated attribute; the loaded tree
// then reads the first copy and saves the last, so a load and a save would
// change the setting. XML forbids the repetition, so such text is no XML.
bool repeatsAnAttribute(const juce::XmlElement& element)
{
    std::vector<juce::String> names;
    names.reserve(static_cast<std::size_t>(element.getNumAttributes()));
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.push_back(element.getAttributeName(i));
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end())
        return true;
    for (const auto* child : element.getChildIterator())
        if (repeatsAnAttribute(*child))
            return true;
    return false;
}
// JUCE's parser loops for ever on a processing instruction followed by text
// inside an element ("<a>x<?p?>y</a>"). Blocks are written without any, so
// only a declaration at the start is let through.
bool holdsAnInstruction(const juce::String& text)
{
    const auto body = text.trimStart();
    const int afterDeclaration = body.startsWith("<?xml") ? body.indexOf("?>") : 0;
    return afterDeclaration < 0 || body.indexOf(afterDeclaration, "<?") >= 0;
}
// A reference other than XML's five predefined entities and character codes
// names an entity no block declares; JUCE's parser would expand some into
// text it parses again and read past that text's end.
bool holdsAnUndeclaredReference(const char* text, std::size_t length)
{
    static const char* const predefined[] = {"amp;", "quot;", "apos;", "lt;", "gt;"};
    for (std::size_t i = 0; i < length; ++i)
    {
        if (text[i] != '&')
            continue;
        const char* rest = text + i + 1;
        const std::size_t left = length - i - 1;
        bool known = false;
        for (const char* name : predefined)
            known = known || (std::strlen(name) <= left && std::strncmp(rest, name, std::strlen(name)) == 0);
        if (!known && left > 0 && rest[0] == '#')
        {
            const bool hex = left > 1 && rest[1] == 'x';
            std::size_t digits = hex ? 2 : 1;
            while (digits < left && digits < 10 &&
                   (hex ? std::isxdigit(static_cast<unsigned char>(rest[digits]))
                        : std::isdigit(static_cast<unsigned char>(rest[digits]))))
                ++digits;
            known = digits > (hex ? 2u : 1u) && digits < left && rest[digits] == ';';
        }
        if (!known)
            return true;
    }
    return false;
}
} // namespace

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
    if (!isWellFormedUtf8(reinterpret_cast<const unsigned char*>(bytes + 8), textLength))
        return nullptr;
    const auto text = juce::String::fromUTF8(bytes + 8, static_cast<int>(textLength));
    // The parser accepts a root tag cut off inside its attributes (a block
    // truncated on disk) and would load half a curve; a whole element ends with '>'.
    if (!text.trimEnd().endsWithChar('>') || holdsAnInstruction(text) ||
        holdsAnUndeclaredReference(bytes + 8, textLength))
        return nullptr;
    auto xml = juce::parseXML(text);
    if (xml == nullptr || !xml->hasTagName(stateTreeType) || repeatsAnAttribute(*xml))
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
