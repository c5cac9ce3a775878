// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

// Voice measurements for the tests and the benchmarks: an F0 tracker, F0
// comparison between an input and a converted output, and a spectral-envelope
// (formant) shift estimator.
//
// The tracker is deliberately unrelated to the engine's detector (which works
// in the spectral domain): it is a time-domain YIN-style tracker in double
// precision, so that a fault in the engine cannot hide behind the same fault
// in the yardstick. Everything here is offline, allocates freely and is
// callable from any thread; none of it belongs on the audio thread.
namespace voiceanalysis
{
// F0 in Hz per frame, 0 for unvoiced frames. Frame k is centred at
// k * frameStepSeconds. A frame is voiced when it is loud enough (within 35 dB
// of the loudest frame and above -70 dBFS) and clearly periodic (low YIN
// aperiodicity) with a period between 1/maxF0 and 1/minF0; voiced runs shorter
// than 30 ms are dropped as spurious. Mains hum is periodic too: keep minF0
// above 60 Hz for recordings that carry it. Empty for an empty recording or
// a meaningless argument (rate or step not positive, maxF0 <= minF0).
std::vector<float> f0Track(const std::vector<float>& samples, int sampleRate, double frameStepSeconds,
                           float minF0, float maxF0);

// Per frame (framed as f0Track), how well the best lag between 1/maxF0 and
// 1/minF0 repeats the signal: 1 minus the lowest YIN normalised difference,
// in [0, 1] (0 for a silent frame). Unlike f0Track it decides nothing: hum,
// creak and a voice too low or too quiet to track all read periodic.
std::vector<float> periodicityTrack(const std::vector<float>& samples, int sampleRate,
                                    double frameStepSeconds, float minF0, float maxF0);

// Frames (framed as f0Track) whose periodicity between voicelessAboveHz and
// voicelessBelowHz (lags of 1 ms to 25 ms: below any voice and the mains)
// stays under voicelessPeriodicity: voiceless sound or silence, where a
// periodic output is a buzz. Hum, creak and a voice below the trackers'
// floors are not voiceless. Gate the level yourself: silence reads voiceless.
inline constexpr float voicelessBelowHz = 40.0f;
inline constexpr float voicelessAboveHz = 1000.0f;
inline constexpr float voicelessPeriodicity = 0.5f;
std::vector<bool> voicelessFrames(const std::vector<float>& samples, int sampleRate, double frameStepSeconds);

// Whether a conversion made a voiceless frame periodic, from the input's and
// the output's periodicity there (periodicityTrack over the voiceless range).
// A periodicity p puts about p of a frame's power in its repeating part, so
// p / (1 - p) is its tone-to-noise ratio: the output buzzes when it is out
// of the voiceless class (its tone as loud as its noise) with at least twice
// the input's tone-to-noise ratio. Room noise that reads 0.45 before and
// 0.52 after a conversion has gained no tone a listener hears.
bool conversionBuzzes(float inPeriodicity, float outPeriodicity);

// outTrack (an F0 track of out, framed like inTrack) with the frames it
// leaves unvoiced read again over the range the asked ratio puts the voice
// in. Below x1 a tracker floor of 65 Hz lies above a low voice's shifted
// pitch (82 Hz at x0.75 is 61 Hz) or so close to it that its window holds
// one period: out is tracked again from 65 Hz x the ratio, and such a frame
// counts where that track lies within 20 % of the asked pitch (inTrack x
// ratio) alone, since mains hum passes through a conversion unshifted and is
// no voice. At x1 and above, outTrack as it is.
std::vector<float> trackInAskedRange(const std::vector<float>& out, int sampleRate, double frameStepSeconds,
                                     const std::vector<float>& outTrack, const std::vector<float>& inTrack,
                                     double pitchRatio);

// Frames where the reference slipped and the conversion did not: voiced in
// both tracks, the input's F0 at 2, 3, 1/2 or 1/3 times the F0 the output
// implies (outTrack / pitchRatio, within 8 %), and that implied F0 continuing
// the contour: along the output's voiced frames (gaps of two at most), the
// nearest frame on each side within 10 where the tracks agree (within 8 % of
// the ratio) has the implied F0 within 12 %, on every side that has one. A
// tracker's octave slip lasts longer than withoutTrackerSlips undoes at
// times (en_child at x2 reads 800 Hz where the voice is at 400 Hz for 50 ms
// at a stretch's end); counted, it makes a right output read unshifted or
// gross. An output that holds the input's pitch implies half of what the
// agreeing frames beside it say, so it still counts.
std::vector<bool> referenceSlipFrames(const std::vector<float>& inTrack, const std::vector<float>& outTrack,
                                      double pitchRatio);

// The track with a tracker's short slips undone: a run of at most 3 voiced
// frames at about 2, 3, 4, 1/2 or 1/3 times the median of the voiced frames
// within 5 frames of each (at least 5 of them, at most 3 at such a multiple
// and twice as many within 20 % of the median) is brought back to it. At a
// voicing onset or end one side is enough. For a reference track: a
// tracker's own slips would count against any conversion. Never apply it to
// the track under test.
std::vector<float> withoutTrackerSlips(const std::vector<float>& track);

// The track with stray voicing edges set unvoiced: a run of at most 4 frames
// at the start or end of a voiced stretch lying more than 40 % off the median
// of the 5 frames inside it (which agree within 20 %). The tracker's window
// straddles the voicing boundary there and reads a fraction of the period,
// a stray harmonic or creak: nothing says what the voice's pitch is, so no
// conversion should be judged on those frames. For a reference track only.
std::vector<float> withoutStrayEdges(const std::vector<float>& track);

struct RatioStats
{
    double median = 0.0;         // median out/in F0 ratio, 0 when no frame is voiced in both
    double fractionWithin = 0.0; // share of those frames with |ratio / target - 1| <= tolerance
    int frames = 0;              // frames voiced in both tracks
};

// Compares two F0 tracks with the same framing. Output frame k + lagFrames is
// paired with input frame k (a positive lag means the output is late). When
// the delay is not a whole number of frames, trim the output by
// bestLagSeconds first and compare at lag 0: a half-frame offset alone costs
// a few percent of frames at a tight tolerance.
RatioStats compareF0(const std::vector<float>& in, const std::vector<float>& out, double targetRatio,
                     double tolerance, int lagFrames);

// The lag in [-maxLagFrames, maxLagFrames] at which the two F0 tracks agree
// best, whatever the pitch ratio between them: among the lags that pair at
// least half as many voiced frames as the best-paired lag, the one whose
// out/in ratios scatter least around their median (each frame's log deviation
// capped at 3 %). Ties go to the smaller absolute lag. Same sign as compareF0;
// 0 when no lag pairs a voiced frame.
int bestLagFrames(const std::vector<float>& in, const std::vector<float>& out, int maxLagFrames);

// The delay of out relative to in, in seconds within [-maxLagSeconds,
// maxLagSeconds], from the cross-correlation of their log-energy envelopes
// (1 ms resolution, refined between points). Unaffected by pitch or formant
// changes as long as the syllable rhythm is kept.
double bestLagSeconds(const std::vector<float>& in, const std::vector<float>& out, int sampleRate,
                      double maxLagSeconds);

// Long-term spectral envelope of the voiced frames of a recording, in dB on a
// logarithmic frequency grid (see envelopeFrequency). Each frame's envelope
// joins its harmonic peaks (found at multiples of the tracked F0), so the
// result follows the formants and not the harmonic comb; frames are averaged
// in dB. Empty when the recording has no voiced frame.
struct SpectralEnvelope
{
    double lowestHz = 0.0;  // frequency of point 0
    double logStep = 0.0;   // natural-log frequency step between points
    std::vector<double> db; // envelope level per point
    int voicedFrames = 0;   // frames that went into the average
};
SpectralEnvelope spectralEnvelope(const std::vector<float>& samples, int sampleRate);
double envelopeFrequency(const SpectralEnvelope& envelope, int index);

// The frequency scale s in [0.6, 1.8] that best maps the input's envelope onto
// the output's: out(f) ~ in(f / s) over 300..4000 Hz, judged by the
// correlation of the two envelopes. A pure pitch change gives about 1, a
// formant shift by s about s, a change of spectral tilt alone about 1. Both
// recordings must have the same sample rate. Returns 0 when either has no
// voiced frame.
double envelopeShift(const std::vector<float>& in, const std::vector<float>& out, int sampleRate);

// envelopeShift of a conversion `out` against `expected`, the voice it should
// have made (the same source synthesised at the asked pitch and formant),
// with out's delay (up to 0.2 s) taken off first so that both cover the same
// stretch. 1 for a perfect conversion.
double envelopeShiftAgainstExpected(const std::vector<float>& expected, const std::vector<float>& out,
                                    int sampleRate);

// The delay of out relative to in, in seconds within nearSeconds +-
// radiusSeconds, at which out's F0 contour lines up best with inTrack (an F0
// track of in, frame k centred at k * frameStepSeconds), whatever the pitch
// ratio between them: out is tracked at 1 ms steps and scored as bestLagFrames
// scores lags. Pitch moves faster than loudness, so at glides this is the
// finer alignment; start it from bestLagSeconds. 1 ms resolution; nearSeconds
// when no lag pairs a voiced frame.
double pitchLagSeconds(const std::vector<float>& inTrack, double frameStepSeconds,
                       const std::vector<float>& out, int sampleRate, double nearSeconds,
                       double radiusSeconds, float minF0, float maxF0);

// The F0 track a conversion of `samples` is judged against: tracked from
// 65 Hz (two of the recordings carry mains hum below their voice) to
// 1000 Hz, with the tracker's short slips undone and its stray voicing edges
// dropped (withoutTrackerSlips, withoutStrayEdges).
std::vector<float> referenceF0Track(const std::vector<float>& samples, int sampleRate,
                                    double frameStepSeconds = 0.01);

// How alignedComparison finds an output's delay and tracks the output.
struct Alignment
{
    double frameStepSeconds = 0.01;    // the input track's framing, kept for the output's
    double maxLagSeconds = 0.2;        // the loudness search's reach, either side
    double pitchRadiusSeconds = 0.008; // the F0 contour's search around the loudness lag; 0: none
    float minF0 = 65.0f;               // the output tracker's range
    float maxF0 = 1200.0f;
};

// The delay from the loudness envelopes alone, within maxLagSeconds either
// side: for an output whose F0 contour need not line up to the millisecond.
inline Alignment loudnessAlignment(double maxLagSeconds = 0.2)
{
    Alignment alignment;
    alignment.maxLagSeconds = maxLagSeconds;
    alignment.pitchRadiusSeconds = 0.0;
    return alignment;
}

// A converted output against its input, frame by frame: the output's delay
// from the loudness envelopes (bestLagSeconds), pinned down on the F0
// contour (pitchLagSeconds) unless the alignment's radius is 0, taken off the
// output; the rest tracked in the input track's framing and compared with it
// at lag 0 (compareF0) against targetRatio.
struct AlignedComparison
{
    double loudnessLagSeconds = 0.0; // the delay from the loudness envelopes
    double lagSeconds = 0.0;         // the delay taken off: the F0 contour's, or the loudness one
    std::vector<float> aligned;      // out from lagSeconds on (all of it for a negative lag)
    std::vector<float> outTrack;     // F0 track of aligned: frame k pairs with the input track's frame k
    RatioStats within2;              // frames within 2 % of targetRatio
    RatioStats within5;              // ... within 5 %
    RatioStats atOwnF0;              // ... within 5 % of the input's own F0 (unshifted or a sub-octave)
};
AlignedComparison alignedComparison(const std::vector<float>& in, const std::vector<float>& inTrack,
                                    const std::vector<float>& out, int sampleRate, double targetRatio,
                                    const Alignment& alignment = {});

// Times intoSeconds into each voiced run of a track (frame k centred at
// k * frameStepSeconds) that lasts at least shortestSeconds: points where a
// step of the pitch has voice to be judged on both sides.
std::vector<double> timesIntoVoicedRuns(const std::vector<float>& track, double frameStepSeconds,
                                        double shortestSeconds, double intoSeconds);

// How a conversion's F0 follows a step of its pitch from fromRatio to
// toRatio at stepSeconds. The tracks share their framing (frame k centred at
// k * frameStepSeconds; fine steps, 1 ms, resolve the transition) and out is
// aligned with in, its delay taken off. `reached`: the first frame voiced in
// both tracks from which every such frame for the next holdSeconds (at least
// half of them voiced) lies within tolerance of toRatio. `left`: the last
// frame before `reached` within tolerance of fromRatio. Both in seconds from
// the step (negative: before it); NaN where no frame within searchSeconds of
// the step qualifies. The tracker's window (about 1/minF0 plus a period)
// makes an instantaneous switch read a few ms late: see the test of this.
// How late `reached` reads an instantaneous switch at most (1 ms frames,
// the input tracked down to 65 Hz, the output down to 65 Hz times the lower
// ratio), as its test checks.
inline constexpr double stepResponseLateness = 0.004;

struct StepResponse
{
    double left = 0.0;
    double reached = 0.0;
};
StepResponse stepResponse(const std::vector<float>& in, const std::vector<float>& out,
                          double frameStepSeconds, double stepSeconds, double fromRatio, double toRatio,
                          double tolerance, double holdSeconds, double searchSeconds);

// 10 ms output frames of audible input (above -50 dBFS) that correlate with
// the input at lag 0 (above 0.97): the dry voice leaking through. A converted
// voice is shifted in pitch and delayed, so it never does. The two recordings
// are sample-aligned and at the same rate.
long dryFrames(const std::vector<float>& in, const std::vector<float>& out, int sampleRate);
} // namespace voiceanalysis
