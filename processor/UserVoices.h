// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vocalith
{
// One voice a user saved: its name and its file. A broken one's file is no
// usable state block (cut short, damaged, not ours): it is listed, so the
// user sees it and can delete it, but never loaded.
struct UserVoice
{
    juce::String name;
    juce::File file;
    bool broken = false;
};

// The voices a user saved: one state-block file per voice, NAME.vocalith, in
// one folder ($XDG_DATA_HOME/Vocalith/voices, by default
// ~/.local/share/Vocalith/voices). A voice holds every setting the state
// block holds; loading one is a state load. Files are written whole through
// a temporary file, so a failed save leaves the old voice or none.
// Operations return an empty string on success, else a message for the user.
// Thread rules: message thread (file operations; the folder may change
// between calls, and every call looks again).
class UserVoiceLibrary
{
public:
    static constexpr const char* fileExtension = ".vocalith";

    explicit UserVoiceLibrary(juce::File folder = defaultFolder());

    static juce::File defaultFolder();
    const juce::File& getFolder() const { return folder; }

    // Every voice file in the folder, sorted by name (ignoring case).
    std::vector<UserVoice> list() const;

    // Empty when the name can be a voice's, else why not: no name, too
    // long, a leading dot or a character a file name cannot hold.
    static juce::String checkName(const juce::String& name);

    bool contains(const juce::String& name) const;

    // Saves a state block under the name; an existing voice of that name is
    // replaced only when `replace` is set.
    juce::String save(const juce::String& name, const juce::MemoryBlock& state, bool replace = false);
    juce::String rename(const juce::String& from, const juce::String& to);
    juce::String remove(const juce::String& name);

    // The voice's state block, whole; nothing for a missing or broken voice.
    std::optional<juce::MemoryBlock> load(const juce::String& name) const;

private:
    juce::File fileFor(const juce::String& name) const;

    juce::File folder;
};
} // namespace vocalith
