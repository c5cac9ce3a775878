// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace vocalith
{
// Adds what a bench's argument names: the file itself, or a folder's WAV
// files in name order (so that two runs list their rows alike).
inline void addRecordings(std::vector<juce::File>& files, const std::string& argument)
{
    const juce::File f = juce::File::getCurrentWorkingDirectory().getChildFile(argument);
    if (!f.isDirectory())
    {
        files.push_back(f);
        return;
    }
    auto found = f.findChildFiles(juce::File::findFiles, false, "*.wav");
    found.sort();
    files.insert(files.end(), found.begin(), found.end());
}
} // namespace vocalith
