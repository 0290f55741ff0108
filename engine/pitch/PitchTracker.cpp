#include "PitchTracker.h"

#include "q/pitch_detector.h"
#include "q/signal_conditioner.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace trl
{
namespace
{
constexpr double lowestHz = 60.0;
constexpr double highestHz = 1400.0;
constexpr double hysteresisDb = -45.0;

constexpr float minReportedHz = 30.0f;
constexpr float maxReportedHz = 2800.0f;
constexpr float minReportedClarity = 0.6f;

// Least share of the pulse stream that must line up at the period of the
// estimate for it to be reported: periodicity alone rates a sparse stream of
// random pulses, as breath noise leaves, as highly periodic. A voice that is
// already reported needs less, so that a frame where weak pulses flicker
// across the threshold does not drop it.
constexpr float minMatchToStart = 0.75f;
constexpr float minMatchToContinue = 0.5f;

const cycfi::q::signal_conditioner::config conditionerConfig {
    -10.0,       // clip_db
    -27.0,       // comp_threshold_db
    1.0f / 6.0f, // comp_inverse_ratio
    10.0f,       // makeup
    0.0005,      // onset_window
    -33.0,       // gate_open_db
    -55.0,       // gate_close_db
    0.01         // gate_release_time
};
} // namespace

struct PitchTracker::State
{
    std::optional<cycfi::q::signal_conditioner> conditioner;
    std::optional<cycfi::q::pitch_detector> detector;
    float rate = 0.0f;
    float hz = 0.0f;
    float clarity = 0.0f;
    bool lined = false; // the last frame's pulses line up at the estimate's period
    int latency = 0;
    bool previousGate = false;
};

PitchTracker::PitchTracker() : state (std::make_unique<State>()) {}

PitchTracker::~PitchTracker() = default;

void PitchTracker::prepare (double sampleRate)
{
    auto& s = *state;
    s.rate = sampleRate > 0.0 ? float (sampleRate) : 44100.0f;

    s.conditioner.reset();
    s.detector.reset();
    s.conditioner.emplace (conditionerConfig, lowestHz, highestHz, double (s.rate));
    s.detector.emplace (lowestHz, highestHz, double (s.rate), hysteresisDb);

    s.hz = 0.0f;
    s.clarity = 0.0f;
    s.lined = false;
    s.previousGate = false;
    s.latency = int (s.detector->periods().window_size() / 2);
}

void PitchTracker::reset()
{
    auto& s = *state;
    if (s.detector)
        s.detector->reset();
    s.hz = 0.0f;
    s.clarity = 0.0f;
    s.lined = false;
}

bool PitchTracker::push (const float* samples, int numSamples)
{
    auto& s = *state;
    if (! s.conditioner || ! s.detector)
        return false;

    auto& conditioner = *s.conditioner;
    auto& detector = *s.detector;
    bool analysed = false;

    for (int i = 0; i < numSamples; ++i)
    {
        // A non-finite sample would stay in the filters for good.
        float x = samples[i];
        if (! std::isfinite (x))
            x = 0.0f;

        if (detector (conditioner (x)))
        {
            analysed = true;
            s.clarity = std::clamp (detector.periodicity(), 0.0f, 1.0f);
            const float needed = s.hz > 0.0f ? minMatchToContinue : minMatchToStart;
            s.lined = detector.estimate_match() >= needed;
        }
    }

    const bool gate = conditioner.gate_is_open();
    if (s.previousGate && ! gate)
    {
        detector.reset();
        s.hz = 0.0f;
        s.lined = false;
    }
    else
    {
        const float f = detector.get_frequency();
        const bool voiced = gate && f >= minReportedHz && f <= maxReportedHz
                            && s.clarity >= minReportedClarity && s.lined;
        s.hz = voiced ? f : 0.0f;
    }
    s.previousGate = gate;

    return analysed;
}

float PitchTracker::getHz() const { return state->hz; }
float PitchTracker::getClarity() const { return state->clarity; }
int PitchTracker::getLatencySamples() const { return state->latency; }
} // namespace trl
