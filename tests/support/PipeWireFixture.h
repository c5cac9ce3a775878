// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/LiveApp.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace liveapp
{
// The fixture of the tests that run the real app on a private PipeWire: a
// live folder and display, the session in the folder's "runtime" with null
// sinks loaded, and the environment that puts the app (and the probe) on it.
// The test starts the app; at the end it goes first, then the session, then
// the folder. Thread rules: the test's thread only.
class PipeWireFixture : public testing::Test
{
protected:
    // Each sink as module-null-sink takes its arguments: "sink_name=NAME",
    // then any more ("channels=1"), separated by spaces.
    PipeWireFixture(std::string folderPrefix, std::vector<std::string> nullSinks)
        : prefix(std::move(folderPrefix)), sinks(std::move(nullSinks))
    {
    }

    void SetUp() override
    {
        live = std::make_unique<LiveFolder>(prefix);
        ASSERT_EQ(live->problem(), "");
        ASSERT_NO_FATAL_FAILURE(startPipeWire());
    }

    void TearDown() override
    {
        app = nullptr;
        pipewire = nullptr;
        live = nullptr;
    }

    std::string path(const std::string& name) const { return live->path(name); }

    // The session and its sinks; again after the test stopped it (the same
    // folder gives the same variables).
    void startPipeWire()
    {
        pipewire = std::make_unique<PipeWireSession>(path("runtime"));
        ASSERT_TRUE(pipewire->started()) << pipewire->startOutput();
        environment = appOnPipeWire(*pipewire, live->display(), live->fullPath());
        for (const auto& sink : sinks)
        {
            std::vector<std::string> command{"pactl", "load-module", "module-null-sink"};
            std::istringstream words(sink);
            for (std::string word; words >> word;)
                command.push_back(word);
            const auto loaded = runTool(command, environment);
            ASSERT_EQ(loaded.exitCode, 0) << loaded.output;
        }
    }

    std::unique_ptr<LiveFolder> live;
    std::unique_ptr<PipeWireSession> pipewire;
    Environment environment;
    std::unique_ptr<TestProcess> app;

private:
    std::string prefix;
    std::vector<std::string> sinks;
};
} // namespace liveapp
