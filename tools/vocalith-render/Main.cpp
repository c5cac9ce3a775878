// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// vocalith-render: converts a voice recording offline through the real
// processor, block by block as a host drives it.
#include "CommandLine.h"
#include "processor/StateBlock.h"
#include "processor/VoiceRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

using namespace vocalith;

namespace
{
// Carries a complete message for the user; main prints it after the program's name and exits with
// 1.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A relative path is taken from the working directory; getChildFile returns an absolute path
// unchanged.
juce::File resolve(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// The missing file and the folder are tested before a reader is tried, because createReaderFor
// reports each failure as the same null pointer. The caller owns the returned reader.
std::unique_ptr<juce::AudioFormatReader> openInput(const juce::File& file)
{
    if (!file.exists())
        throw Failure("cannot open " + file.getFullPathName().toStdString() + ": no such file");
    if (file.isDirectory())
        throw Failure("cannot open " + file.getFullPathName().toStdString() + ": it is a folder");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        throw Failure("cannot read " + file.getFullPathName().toStdString() +
                      ": not a readable audio file (supported: " +
                      formats.getWildcardForAllFormats().toStdString() + ")");
    // The sample rate goes on to the renderer and the WAV writer, and the conversion loop needs at
    // least one channel to read, so neither may be missing.
    if (reader->sampleRate <= 0.0 || reader->numChannels == 0)
        throw Failure("cannot read " + file.getFullPathName().toStdString() +
                      ": no channels or no sample rate");
    return reader;
}

// The block is checked before it is returned, so convert stops on a bad state file before it
// creates any output.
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

// Asks the processor for its state at the time of the call. The block goes through a temporary
// file as the audio does, so an existing state file is replaced only once the new one is fully
// written.
void saveState(TransvoxAudioProcessor& processor, const juce::File& target)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    juce::TemporaryFile temporary(target);
    if (!temporary.getFile().replaceWithData(block.getData(), block.getSize()))
        throw Failure("cannot write " + target.getFullPathName().toStdString());
    replaceFile(target, temporary);
}

class ProgressBar
{
public:
    // Shown only when stderr is a terminal and the recording is longer than ten seconds: at 48000
    // Hz, more than 480000 samples. Redirected output therefore gets no carriage returns.
    ProgressBar(juce::int64 length, double sampleRate, bool quiet)
        : total(length),
          visible(!quiet && isatty(STDERR_FILENO) && length > static_cast<juce::int64>(sampleRate * 10))
    {
    }

    void update(juce::int64 done)
    {
        if (!visible)
            return;
        // The max avoids dividing by zero for an empty recording. With 330000 of 882000 samples
        // done, percent is 37 and 14 of the 40 cells are filled.
        const int percent = static_cast<int>(100 * done / std::max<juce::int64>(total, 1));
        // Small blocks often leave the percentage unchanged, and then nothing is redrawn. As shown
        // starts at -1, even 0% is drawn once.
        if (percent == shown)
            return;
        shown = percent;
        const int filled = percent * 40 / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(40 - filled), ' ').c_str(), percent);
        // Truncation keeps percent below 100 until done reaches total, so the final update is not
        // lost to the early return above and the line ends once.
        if (done >= total)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    juce::int64 total;
    bool visible;
    int shown = -1;
};

void convert(const CommandLine& line)
{
    const auto inputFile = resolve(line.input);
    const auto outputFile = resolve(line.output);
    auto reader = openInput(inputFile);

    juce::MemoryBlock state;
    if (!line.stateFile.empty())
        state = loadState(resolve(line.stateFile));

    const double sampleRate = reader->sampleRate;
    // The renderer is handed a pointer to the local state block, which lives until convert
    // returns. A null pointer stands for no saved state.
    VoiceRenderer renderer(sampleRate, line.settings, line.stateFile.empty() ? nullptr : &state);

    // Declared before the stream and the writer, so that it is destroyed after them: when an
    // exception leaves this function, the file is closed before the temporary is deleted.
    juce::TemporaryFile temporary(outputFile);
    auto stream = temporary.getFile().createOutputStream();
    if (stream == nullptr || stream->failedToOpen())
        throw Failure("cannot write " + outputFile.getFullPathName().toStdString());
    // The stream stays with its own unique_ptr during this call, because a writer that could not
    // be created does not take it over. Ownership is given up only after the null check.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        juce::WavAudioFormat().createWriterFor(stream.get(), sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
        throw Failure("cannot write a WAV file at " + juce::String(sampleRate).toStdString() + " Hz");
    stream.release(); // the writer owns the stream now

    const int block = renderer.getBlockSize();
    juce::AudioBuffer<float> input(2, block);
    juce::AudioBuffer<float> output(1, block);
    const juce::int64 total = reader->lengthInSamples;
    ProgressBar progress(total, sampleRate, line.quiet);
    for (juce::int64 position = 0; position < total; position += block)
    {
        // The last block may be short: 1300 samples in blocks of 512 are read as 512, 512 and 276.
        const int n = static_cast<int>(std::min<juce::int64>(block, total - position));
        input.clear();
        if (!reader->read(&input, 0, n, position, true, reader->numChannels > 1))
            throw Failure("reading " + inputFile.getFullPathName().toStdString() + " failed");
        const float* right = reader->numChannels > 1 ? input.getReadPointer(1) : nullptr;
        // The count returned is what gets written, not n: the renderer may have fewer samples
        // ready than it was given. Those still held back come from finish() after the loop.
        const int ready = renderer.processBlock(input.getReadPointer(0), right, output.getWritePointer(0), n);
        if (!writer->writeFromAudioSampleBuffer(output, 0, ready))
            throw Failure("cannot write " + outputFile.getFullPathName().toStdString());
        progress.update(position + n);
    }
    const auto rest = renderer.finish();
    const float* restChannels[] = {rest.data()};
    if (!rest.empty() && !writer->writeFromFloatArrays(restChannels, 1, static_cast<int>(rest.size())))
        throw Failure("cannot write " + outputFile.getFullPathName().toStdString());
    // Flushed and checked while the temporary is still separate, so a failure here leaves an
    // existing output file untouched.
    if (!writer->flush())
        throw Failure("cannot write " + outputFile.getFullPathName().toStdString());
    // Destroying the writer closes the file, which has to happen before it is moved over the
    // target.
    writer.reset();
    replaceFile(outputFile, temporary);

    // Runs after the audio is in place, so if saving the state fails, the program exits with 1 but
    // the converted recording remains.
    if (!line.saveStateFile.empty())
        saveState(renderer.getProcessor(), resolve(line.saveStateFile));
}
} // namespace

// Exits with 2 for a bad command line, 1 for a failed conversion and 0 otherwise. Parsing and help
// come before JUCE is started, so neither needs it.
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

    // Has to outlive convert, whose processor and file objects are created and destroyed while
    // JUCE is initialised.
    juce::ScopedJuceInitialiser_GUI juce;
    try
    {
        convert(line);
    }
    catch (const std::exception& e)
    {
        std::cerr << "vocalith-render: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
