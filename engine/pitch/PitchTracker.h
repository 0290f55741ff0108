#pragma once

#include <memory>

namespace trl
{
// Follows the pitch of a monophonic voice. The owner pushes mono audio
// chunk by chunk and reads back the frequency (0 while unvoiced), the
// clarity of the last analysed frame and the analysis latency.
class PitchTracker
{
public:
    PitchTracker();
    ~PitchTracker();

    PitchTracker (const PitchTracker&) = delete;
    PitchTracker& operator= (const PitchTracker&) = delete;

    // Builds the analysis for a sample rate. Not real-time safe.
    void prepare (double sampleRate);

    // Forgets the current estimate; filters and gate carry on.
    void reset();

    // Analyses the samples; returns true when at least one frame was
    // analysed. Does nothing before prepare.
    bool push (const float* samples, int numSamples);

    float getHz() const;
    float getClarity() const;
    int getLatencySamples() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
} // namespace trl
