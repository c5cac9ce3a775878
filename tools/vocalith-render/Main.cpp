// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// vocalith-render: converts a voice recording offline through the real
// processor, block by block as a host drives it.
#include "CommandLine.h"
#include "processor/AudioFileReading.h"
#include "processor/StateBlock.h"
#include "processor/VoiceRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>

using namespace vocalith;

namespace
{
// Carries a message meant for the user. It is caught as std::exception, so errors thrown by the
// libraries take the same path.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// getChildFile returns an absolute path unchanged, so both relative and absolute names work.
juce::File resolve(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Opens the file or throws. The checks go from the plainest cause to the least plain, so that a
// missing file or a folder is not reported as an unreadable format.
std::unique_ptr<juce::AudioFormatReader> openInput(const juce::File& file)
{
    if (!file.exists())
        throw Failure("cannot open " + file.getFullPathName().toStdString() + ": no such file");
    if (file.isDirectory())
        throw Failure("cannot open " + file.getFullPathName().toStdString() + ": it is a folder");
    juce::AudioFormatManager formats;
    registerReadableFormats(formats);
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        throw Failure("cannot read " + file.getFullPathName().toStdString() +
                      ": not a readable audio file (supported: " +
                      formats.getWildcardForAllFormats().toStdString() + ")");
    // The sample rate goes on to the renderer and the writer, and the conversion loop reads at
    // least one channel, so a header lacking either is refused here.
    if (reader->sampleRate <= 0.0 || reader->numChannels == 0)
        throw Failure("cannot read " + file.getFullPathName().toStdString() +
                      ": no channels or no sample rate");
    return reader;
}

// The block is checked as soon as it is read, so an unusable state file ends the run before any
// recording is converted.
juce::MemoryBlock loadState(const juce::File& file)
{
    juce::MemoryBlock block;
    if (!file.existsAsFile() || !file.loadFileAsData(block))
        throw Failure("cannot read state file " + file.getFullPathName().toStdString());
    if (!isUsableStateBlock(block.getData(), block.getSize()))
        throw Failure(file.getFullPathName().toStdString() + " is not a Vocalith state block");
    return block;
}

// Writes through a temporary file next to the target, so that a failed run
// never leaves a partial output behind.
void replaceFile(const juce::File& target, juce::TemporaryFile& temporary)
{
    if (!temporary.overwriteTargetFileWithTemporary())
        throw Failure("cannot write " + target.getFullPathName().toStdString());
}

// Takes the state from the processor that did the conversion. In a batch each converted file
// replaces the target again, so the last one's settings remain.
void saveState(TransvoxAudioProcessor& processor, const juce::File& target)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    juce::TemporaryFile temporary(target);
    if (!temporary.getFile().replaceWithData(block.getData(), block.getSize()))
        throw Failure("cannot write " + target.getFullPathName().toStdString());
    replaceFile(target, temporary);
}

// One bar for the whole run: the files done and the share of the current one.
class ProgressBar
{
public:
    // At least one file is assumed because update() divides by the count. Without a terminal on
    // stderr the bar stays hidden, which keeps carriage returns out of logs.
    ProgressBar(int files, bool quiet)
        : fileCount(std::max(files, 1)), visible(!quiet && isatty(STDERR_FILENO))
    {
    }

    void update(int file, double shareOfFile)
    {
        if (!visible)
            return;
        // Each file has an equal share of the bar, whatever its length. Half of file 1 (the
        // second) of 4 gives 100 * 1.5 / 4 = 37 percent, drawn as 14 marks and 26 spaces.
        const int percent = static_cast<int>(100.0 * (file + std::clamp(shareOfFile, 0.0, 1.0)) / fileCount);
        // This is called for every block, so the bar is redrawn only when the whole percentage
        // changes.
        if (percent == shown)
            return;
        shown = percent;
        const int filled = percent * 40 / 100;
        // The carriage return draws over the previous bar. The marks and spaces always add up to
        // 40 and the number is padded, so nothing of the older line shows through.
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(40 - filled), ' ').c_str(), percent);
        if (percent >= 100)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }

    // Ends the bar's line early, so that messages start on a line of their own.
    void interrupt()
    {
        // At -1 nothing has been drawn, and at 100 update() has already ended the line, so neither
        // needs a newline.
        if (visible && shown >= 0 && shown < 100)
            std::fputc('\n', stderr);
        shown = -1;
    }

private:
    int fileCount;
    bool visible;
    // The percentage last drawn, or -1 when there is no bar on the current line.
    int shown = -1;
};

struct Job
{
    juce::File input;
    juce::File output;
};

std::vector<Job> jobsOf(const CommandLine& line)
{
    std::vector<Job> jobs;
    // placeFiles has made sure of exactly one input when there is no output folder.
    if (line.outputDir.empty())
        return {{resolve(line.inputs.front()), resolve(line.output)}};
    const auto folder = resolve(line.outputDir);
    for (const auto& name : line.inputs)
    {
        // Only the base name is kept: "takes/a.mp3" becomes DIR/a.flac with the flac format.
        // Inputs from different folders can thus share an output, which checkTarget catches.
        const auto input = resolve(name);
        jobs.push_back(
            {input, folder.getChildFile(input.getFileNameWithoutExtension() + "." + line.outputFormat)});
    }
    return jobs;
}

// Refuses a job that would overwrite its own input or an output an earlier
// job of the run wrote: neither could be undone.
void checkTarget(const Job& job, const std::vector<Job>& earlier)
{
    const auto target = job.output.getFullPathName().toStdString();
    // In a batch this happens when DIR is the input's own folder and the extension stays the same.
    if (job.output == job.input)
        throw Failure("not converting " + job.input.getFullPathName().toStdString() +
                      ": the output would replace the input");
    for (const auto& other : earlier)
        if (other.output == job.output)
            throw Failure("not converting " + job.input.getFullPathName().toStdString() + ": " + target +
                          " is the output of " + other.input.getFullPathName().toStdString() + " already");
}

std::unique_ptr<juce::AudioFormatWriter> createWriter(const juce::File& target,
                                                      juce::TemporaryFile& temporary, double sampleRate)
{
    // The format comes from the target's name, while the stream below goes to the temporary file.
    const auto format = writableFormatFor(target);
    if (format == nullptr)
        throw Failure("cannot write " + target.getFullPathName().toStdString() +
                      ": the output's name must end in .wav or .flac");
    auto stream = temporary.getFile().createOutputStream();
    if (stream == nullptr || stream->failedToOpen())
        throw Failure("cannot write " + target.getFullPathName().toStdString());
    // One channel, 24 bits, no metadata, quality index 0. The stream is passed without giving it
    // up, because the writer takes ownership only when it is created; on failure `stream` still
    // deletes it.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
        throw Failure("cannot write a " + format->getFormatName().toStdString() + " at " +
                      juce::String(sampleRate).toStdString() + " Hz");
    // The writer owns the stream now.
    static_cast<void>(stream.release());
    return writer;
}

// Compares the length in samples, not the content. A file that cannot be opened as audio counts as
// incomplete.
bool isWhole(const juce::File& written, juce::int64 length)
{
    juce::AudioFormatManager formats;
    registerReadableFormats(formats);
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(written));
    return reader != nullptr && reader->lengthInSamples == length;
}

// Converts one file; the output appears whole or not at all.
void convert(const CommandLine& line, const Job& job, const juce::MemoryBlock* state, ProgressBar& progress,
             int index)
{
    // The input is opened and its rate known before anything is created on the output side.
    auto reader = openInput(job.input);
    const double sampleRate = reader->sampleRate;
    VoiceRenderer renderer(sampleRate, line.settings, state);

    // Declared before the writer so that it is destroyed after it: when an exception leaves this
    // function, the file is closed first and then the temporary is deleted.
    juce::TemporaryFile temporary(job.output);
    auto writer = createWriter(job.output, temporary, sampleRate);
    const auto cannotWrite = "cannot write " + job.output.getFullPathName().toStdString();

    const int block = renderer.getBlockSize();
    juce::AudioBuffer<float> input(2, block);
    juce::AudioBuffer<float> output(1, block);
    const juce::int64 total = reader->lengthInSamples;
    for (juce::int64 position = 0; position < total; position += block)
    {
        // The last block may be short: 1200 samples in blocks of 512 are read as 512, 512 and 176.
        const int n = static_cast<int>(std::min<juce::int64>(block, total - position));
        input.clear();
        if (!reader->read(&input, 0, n, position, true, reader->numChannels > 1))
            throw Failure("reading " + job.input.getFullPathName().toStdString() + " failed");
        // A mono recording passes a null right channel to the renderer.
        const float* right = reader->numChannels > 1 ? input.getReadPointer(1) : nullptr;
        // The renderer says how many samples it has ready, and that count, not `n`, is written.
        // What it still holds comes from finish(), and together they must add up to `total` for
        // isWhole to accept the file.
        const int ready = renderer.processBlock(input.getReadPointer(0), right, output.getWritePointer(0), n);
        if (!writer->writeFromAudioSampleBuffer(output, 0, ready))
            throw Failure(cannotWrite);
        progress.update(index, static_cast<double>(position + n) / static_cast<double>(total));
    }
    const auto rest = renderer.finish();
    const float* restChannels[] = {rest.data()};
    if (!rest.empty() && !writer->writeFromFloatArrays(restChannels, 1, static_cast<int>(rest.size())))
        throw Failure(cannotWrite);
    // Not every writer can flush (FLAC cannot): closing finishes the file,
    // and reading it back shows that all of it reached the disk.
    writer.reset();
    // This must come before the replacement: a short or unreadable result throws here, and an
    // existing target keeps its content.
    if (!isWhole(temporary.getFile(), total))
        throw Failure(cannotWrite);
    replaceFile(job.output, temporary);

    // Saved last, so a conversion that failed writes no state file.
    if (!line.saveStateFile.empty())
        saveState(renderer.getProcessor(), resolve(line.saveStateFile));
}

// Converts every job, going on past the ones that fail. The exit code.
int convertAll(const CommandLine& line)
{
    // Loaded once and shared by all the jobs through a pointer, which is null when no state file
    // was given. The block lives until the last job is done.
    juce::MemoryBlock state;
    if (!line.stateFile.empty())
        state = loadState(resolve(line.stateFile));
    const juce::MemoryBlock* stateToLoad = line.stateFile.empty() ? nullptr : &state;

    const bool batch = !line.outputDir.empty();
    if (batch)
    {
        const auto folder = resolve(line.outputDir);
        if (!folder.isDirectory() && !folder.createDirectory())
            throw Failure("cannot make the output folder " + folder.getFullPathName().toStdString());
    }

    const auto jobs = jobsOf(line);
    ProgressBar progress(static_cast<int>(jobs.size()), line.quiet);
    std::vector<std::pair<Job, std::string>> failures;
    for (std::size_t i = 0; i < jobs.size(); ++i)
    {
        try
        {
            // The slice holds the jobs before this one, including those that failed.
            checkTarget(jobs[i], {jobs.begin(), jobs.begin() + static_cast<std::ptrdiff_t>(i)});
            convert(line, jobs[i], stateToLoad, progress, static_cast<int>(i));
        }
        catch (const std::exception& e)
        {
            // A single conversion passes its error on to main, which prints it and returns 1. A
            // batch notes it and goes on.
            if (!batch)
                throw;
            failures.emplace_back(jobs[i], e.what());
        }
        // Moves the bar to the end of this file's share even when the job failed early: after the
        // second of 4 files it stands at 50.
        progress.update(static_cast<int>(i) + 1, 0.0);
    }
    if (!batch)
        return 0;

    progress.interrupt();
    const auto converted = jobs.size() - failures.size();
    // The line is left open here, to be ended either by a plain newline or by the number of
    // failures.
    std::printf("vocalith-render: converted %zu of %zu files into %s", converted, jobs.size(),
                resolve(line.outputDir).getFullPathName().toRawUTF8());
    if (failures.empty())
    {
        std::printf("\n");
        return 0;
    }
    std::printf("; %zu failed:\n", failures.size());
    // The summary goes to stdout and the reasons to stderr. Flushing in between keeps them in
    // order when both reach the same terminal or file.
    std::fflush(stdout);
    for (const auto& [job, reason] : failures)
        std::fprintf(stderr, "  %s: %s\n", job.input.getFullPathName().toRawUTF8(), reason.c_str());
    return 1;
}
} // namespace

// Returns 0 on success, 2 for a command line that cannot be used, and 1 when a conversion or its
// setup fails.
int main(int argc, char* argv[])
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    CommandLine line;
    try
    {
        line = parseCommandLine(arguments);
    }
    catch (const std::invalid_argument& e)
    {
        std::cerr << "vocalith-render: " << e.what() << "\n";
        return 2;
    }
    if (line.help)
    {
        std::cout << usage();
        return 0;
    }
    if (line.listVoices)
    {
        std::cout << voiceList();
        return 0;
    }

    // JUCE is set up only once there is something to convert, and stays so until main returns,
    // after the renderers are gone.
    juce::ScopedJuceInitialiser_GUI juce;
    try
    {
        return convertAll(line);
    }
    catch (const std::exception& e)
    {
        std::cerr << "vocalith-render: " << e.what() << "\n";
        return 1;
    }
}
