#pragma once

#include <array>
#include <vector>

namespace trl
{
/** Carries a singer's regular vibrato across the lag of the pitch readings.

    With the quality off a reading reaches the voice about a third of a vibrato
    cycle after the audio it was taken from, so a correction that follows the
    readings adds to the vibrato instead of taking it off. The readings of the
    last 0.4 s are fitted with a line and one sinusoid (3.5 to 8.5 Hz); while the
    fit is close and the swing wide enough, the note is taken from the fit that
    many samples ahead. A reading an octave off the fit is folded back; readings
    off it are held aside (and taken as they come) until they come back, and four
    running, or a gap, start the history afresh: until it holds a quarter second
    again the readings are taken as they come. */
class VibratoPredictor
{
public:
    /** Allocates. `horizon`: samples from a reading to the audio its correction reaches. */
    void prepare (double sampleRate, int horizon);
    void reset() noexcept;

    /** A chunk's reading (a note, fractional MIDI) or none, over numSamples. */
    void push (bool voiced, float note, int numSamples) noexcept;

    /** The note expected where the latest reading's correction lands: the reading
        itself unless a regular vibrato is running. */
    float ahead() const noexcept;

    /** The correction that brings the voice to `aim`. Going up the shifter changes
        the audio it takes in next, which the reading is late for, so the expected
        note is used; going down it reaches back to audio it took in earlier, about
        as old as the reading, which is used as it is. Between the two the voice
        is left as it is. */
    float correctionTo (float aim) noexcept;

    /** How much of the fit the expected note takes, 0 to 1. */
    float confidence() const noexcept { return weight; }

private:
    static constexpr int capacity = 128; // grid points held, a power of two
    static constexpr int frequencies = 21;

    void fit() noexcept;
    float model (double t) const noexcept;

    std::vector<float> points;           // the readings on the grid, a ring
    std::vector<double> cosines, sines; // per frequency and grid lag
    int step = 192;                      // samples per grid point
    int horizon = 0;
    int head = 0;                        // ring index of the newest point
    int count = 0;                       // points held since the last restart
    int window = 100, minimum = 62;      // grid points fitted at most, and needed
    int sinceStep = 0;                   // samples since the newest point
    int sinceFit = 0;                    // samples since the point the fit ends on
    bool voicedNow = false;
    float latest = 0.0f;
    float octave = 0.0f;                 // semitones the latest reading lies off the fit's octave
    bool changed = false;
    int strays = 0;                      // latest readings off the fit, held aside
    bool below = false;                  // the last correction was down
    double stepSeconds = 0.004;

    // The fit, in grid units from the point it ends on: mean + slope t + a cos wt + b sin wt.
    double mean = 0.0, slope = 0.0, a = 0.0, b = 0.0, omega = 0.0, residual = 0.0;
    float weight = 0.0f;
};
} // namespace trl
