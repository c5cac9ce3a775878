// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// tools/check-includes.sh on a small tree with one include planted per case,
// in each of the forms a compiler accepts, and on this checkout.
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

// The macro has to expand to a string literal, since the path is joined to it at compile time.
const std::string script = VOCALITH_SOURCE_DIR "/tools/check-includes.sh";

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the script is started.
void writeFile(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Layer folders with a few headers, as the checkout has them.
fs::path makeTree(const std::string& name)
{
    // The name keeps the cases' trees apart. Clearing first removes what an interrupted run left
    // behind; a path that does not exist is no error.
    const auto root = fs::temp_directory_path() / ("vocalith-include-check-" + name);
    fs::remove_all(root);
    writeFile(root / "common/FloatBuffer.h", "#pragma once\n");
    writeFile(root / "vkit/WaveShaper.h", "#pragma once\n");
    writeFile(root / "vkit/detail/Private.h", "#pragma once\n");
    writeFile(root / "engine/VoiceEngine.h", "#pragma once\n");
    writeFile(root / "engine/Local.h", "#pragma once\n");
    writeFile(root / "processor/HopAligner.h", "#pragma once\n");
    return root;
}

// The file to plant, relative to the tree's root, its single include line, and whether the script
// should accept it.
struct Case
{
    const char* file;
    const char* include;
    bool allowed;
};

// The refused rows reach a forbidden header by different spellings. From engine/A.cpp,
// "../vkit/../processor/HopAligner.h" starts in a permitted folder but resolves to
// processor/HopAligner.h. The accepted rows guard against too strict a check: a lower layer, a
// neighbour in the same folder, a standard header, and a private header included from its own
// folder.
const Case cases[] = {
    {"engine/A.cpp", "#include \"processor/HopAligner.h\"", false},
    {"engine/A.cpp", "#include <processor/HopAligner.h>", false},
    {"engine/A.cpp", "#include \"../processor/HopAligner.h\"", false},
    {"engine/A.cpp", "  #  include \"../vkit/../processor/HopAligner.h\"", false},
    {"engine/A.cpp", "#include \"../vkit/detail/Private.h\"", false},
    {"engine/A.cpp", "#include <vkit/detail/Private.h>", false},
    {"engine/A.cpp", "#include <juce_core/juce_core.h>", false},
    {"engine/A.cpp", "#include \"vkit/WaveShaper.h\"", true},
    {"engine/A.cpp", "#include <common/FloatBuffer.h>", true},
    {"engine/A.cpp", "#include \"Local.h\"", true},
    {"engine/A.cpp", "#include <vector>", true},
    {"processor/A.cpp", "#include \"../engine/VoiceEngine.h\"", true},
    {"vkit/detail/B.cpp", "#include \"Private.h\"", true},
};
} // namespace

TEST(IncludeCheck, EachFormOfAnIncludeAgainstTheLayersFailsAndTheOthersPass)
{
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        const auto root = makeTree(std::to_string(i));
        writeFile(root / c.file, std::string(c.include) + "\n");
        const auto result = runTool({script, root.string()}, {});
        EXPECT_EQ(result.exitCode == 0, c.allowed) << c.file << ": " << c.include << "\n" << result.output;
        if (!c.allowed)
        {
            EXPECT_NE(result.output.find(std::string(c.file) + ":1:"), std::string::npos) << result.output;
        }
        // Reached even when a check above fails, because those are EXPECTs and do not leave the
        // loop.
        fs::remove_all(root);
    }
}

TEST(IncludeCheck, ThisCheckoutFollowsTheLayers)
{
    // Runs on the source directory in place, so unlike the planted trees it must not be removed
    // afterwards.
    const auto result = runTool({script, VOCALITH_SOURCE_DIR}, {}, 60000);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}
