// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/StateFile.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

namespace vocalith
{
namespace statefile
{
namespace
{
// Loads a state file into memory or replaces it on disk. A load checks the path's type before
// opening it, then counts the bytes against the size on disk; the caller's block changes only when
// everything matched. A save must flush and close its temporary file before the rename.
bool isRegularFile(const juce::File& file)
{
    // With an error code, a missing path gives false instead of an exception.
    std::error_code error;
    return std::filesystem::is_regular_file(file.getFullPathName().toStdString(), error);
}
} // namespace

bool readExactly(juce::InputStream& stream, juce::int64 expectedSize, juce::MemoryBlock& contents)
{
    if (expectedSize < 0 || expectedSize > std::numeric_limits<int>::max())
        return false;

    juce::MemoryBlock data(static_cast<std::size_t>(expectedSize));
    auto* bytes = static_cast<char*>(data.getData());
    juce::int64 total = 0;
    while (total < expectedSize)
    {
        // A stream may deliver less than asked: with 10 bytes expected and 6 read, the next pass
        // asks for 4 at offset 6.
        const int got = stream.read(bytes + total, static_cast<int>(expectedSize - total));
        if (got <= 0)
            return false;
        total += got;
    }
    // For an expected size of 0 the loop is skipped and this probe alone decides.
    char extra = 0;
    if (stream.read(&extra, 1) > 0)
        return false;

    contents = std::move(data);
    return true;
}

bool readWholeFile(const juce::File& file, juce::MemoryBlock& contents)
{
    if (file.getFullPathName().isEmpty() || !isRegularFile(file))
        return false;
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return false;
    return readExactly(stream, file.getSize(), contents);
}

bool replaceFileContents(const juce::File& target, const void* data, std::size_t size)
{
    if (target.getFullPathName().isEmpty() || target.isDirectory())
        return false;

    // On an early return its destructor deletes the temporary file.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temporary.getFile());
        if (!out.openedOk() || !out.write(data, size))
            return false;
        // Buffered bytes may reach the disk only here, so a full disk can show up after write()
        // succeeded.
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    // rename() replaces the target in one step; deleting it first, as a
    // plain move would, could lose the previous file if the move then failed.
    return std::rename(temporary.getFile().getFullPathName().toRawUTF8(),
                       target.getFullPathName().toRawUTF8()) == 0;
}
} // namespace statefile
} // namespace vocalith
