// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace vocalith
{
// Reading and writing the user's state files, all or nothing.
// Thread rules: message thread (blocking file I/O).
namespace statefile
{
// The whole file, or false: an empty path, a folder, anything but a regular
// file (a FIFO would block the caller until a writer appears, a device may
// never end), a file that does not open, or one whose size changes while it
// is read.
bool readWholeFile(const juce::File& file, juce::MemoryBlock& contents);

// Exactly `expectedSize` bytes from the stream, or false when it delivers
// fewer (the file shrank) or more (it grew), or the size does not fit the
// processor's int-sized state interface.
bool readExactly(juce::InputStream& stream, juce::int64 expectedSize, juce::MemoryBlock& contents);

// Writes the bytes to a hidden temporary file beside the target, then renames
// it over the target, so that a failed save leaves the previous file whole.
bool replaceFileContents(const juce::File& target, const void* data, std::size_t size);
} // namespace statefile
} // namespace vocalith
