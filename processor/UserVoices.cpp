// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/UserVoices.h"

#include "processor/StateBlock.h"

namespace vocalith
{
namespace
{
// Keeps saved voices as files in one folder, with no index or cache: the folder path is the only
// state, and what exists is asked of the disk on each call. A name becomes a path only in
// fileFor(), and the public methods put checkName() in front of it, directly or through
// contains(). Blocks are tested at both ends: save() refuses an unusable one before it touches the
// disk, while list() and load() test what they read back through readUsableBlock().
constexpr int longestName = 100;

// Gives nothing for a missing file, a failed read and an unusable block alike, so callers cannot
// tell these apart.
std::optional<juce::MemoryBlock> readUsableBlock(const juce::File& file)
{
    juce::MemoryBlock block;
    if (!file.existsAsFile() || !file.loadFileAsData(block) ||
        !isUsableStateBlock(block.getData(), block.getSize()))
        return std::nullopt;
    return block;
}
} // namespace

UserVoiceLibrary::UserVoiceLibrary(juce::File voicesFolder) : folder(std::move(voicesFolder)) {}

juce::File UserVoiceLibrary::defaultFolder()
{
    // The XDG base-directory rule: a relative XDG_DATA_HOME is ignored.
    const auto configured = juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {});
    const auto data =
        juce::File::isAbsolutePath(configured)
            ? juce::File(configured)
            : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
    return data.getChildFile("Vocalith").getChildFile("voices");
}

std::vector<UserVoice> UserVoiceLibrary::list() const
{
    std::vector<UserVoice> voices;
    // Only the folder itself is searched, not its subfolders. Each file is read whole just to set
    // its broken flag, so a listing costs as much as loading every voice.
    for (const auto& file :
         folder.findChildFiles(juce::File::findFiles, false, juce::String("*") + fileExtension))
        voices.push_back({file.getFileNameWithoutExtension(), file, !readUsableBlock(file).has_value()});
    std::sort(voices.begin(), voices.end(),
              [](const UserVoice& a, const UserVoice& b) { return a.name.compareIgnoreCase(b.name) < 0; });
    return voices;
}

juce::String UserVoiceLibrary::checkName(const juce::String& name)
{
    if (name.trim().isEmpty())
        return "A voice needs a name.";
    // Runs after the empty test, so a name of spaces alone is told that it is missing, not that it
    // starts with a space.
    if (name != name.trim())
        return "A voice's name cannot start or end with a space.";
    // The extension is not counted: a name of 100 characters passes and makes a file name of 109.
    if (name.length() > longestName)
        return "A voice's name can be at most " + juce::String(longestName) + " characters long.";
    if (name.startsWithChar('.'))
        return "A voice's name cannot start with a dot.";
    // Refusing both slashes, with the dot test above, keeps a name to one file inside the folder:
    // "a/b" and ".." are both turned down.
    for (const auto c : name)
        if (c < 32 || juce::String("/\\:*?\"<>|").containsChar(c))
            return "A voice's name cannot hold the character \"" + juce::String::charToString(c) + "\".";
    return {};
}

juce::File UserVoiceLibrary::fileFor(const juce::String& name) const
{
    // Does not check the name, so callers must have done so: getChildFile() would follow a
    // relative path such as "../x" out of the folder.
    return folder.getChildFile(name + fileExtension);
}

bool UserVoiceLibrary::contains(const juce::String& name) const
{
    return checkName(name).isEmpty() && fileFor(name).existsAsFile();
}

juce::String UserVoiceLibrary::save(const juce::String& name, const juce::MemoryBlock& state, bool replace)
{
    if (auto problem = checkName(name); problem.isNotEmpty())
        return problem;
    if (!isUsableStateBlock(state.getData(), state.getSize()))
        return "The settings could not be saved: they are not a usable state.";
    const auto target = fileFor(name);
    // exists() is also true for a directory, so one with the voice's file name blocks a save
    // without replace.
    if (target.exists() && !replace)
        return "There is a voice named \"" + name + "\" already.";
    if (!folder.isDirectory() && !folder.createDirectory())
        return "Cannot make the folder " + folder.getFullPathName() + ".";
    // The temporary file is made beside the target and takes its place only once it is fully
    // written; its destructor removes what is left after a failure.
    juce::TemporaryFile temporary(target);
    if (!temporary.getFile().replaceWithData(state.getData(), state.getSize()) ||
        !temporary.overwriteTargetFileWithTemporary())
        return "Cannot write " + target.getFullPathName() + ".";
    return {};
}

juce::String UserVoiceLibrary::rename(const juce::String& from, const juce::String& to)
{
    if (auto problem = checkName(to); problem.isNotEmpty())
        return problem;
    if (!contains(from))
        return "There is no voice named \"" + from + "\".";
    const auto target = fileFor(to);
    // A change of case alone is a rename onto the same file on some file systems.
    if (target.exists() && from.compareIgnoreCase(to) != 0)
        return "There is a voice named \"" + to + "\" already.";
    if (!fileFor(from).moveFileTo(target))
        return "Cannot rename " + fileFor(from).getFullPathName() + ".";
    return {};
}

juce::String UserVoiceLibrary::remove(const juce::String& name)
{
    // contains() looks at the name and the file, not at the block, so a broken voice can be
    // removed too.
    if (!contains(name))
        return "There is no voice named \"" + name + "\".";
    if (!fileFor(name).deleteFile())
        return "Cannot delete " + fileFor(name).getFullPathName() + ".";
    return {};
}

std::optional<juce::MemoryBlock> UserVoiceLibrary::load(const juce::String& name) const
{
    if (checkName(name).isNotEmpty())
        return std::nullopt;
    return readUsableBlock(fileFor(name));
}
} // namespace vocalith
