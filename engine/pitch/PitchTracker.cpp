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
constexpr float minMatchToStart = 0.9f;
constexpr float minMatchToContinue = 0.5f;

// A note that swells in without an onset opens the gate as soon as one frame
// of the ungated signal is clearly periodic and its pulses line up at the
// estimate's period, while the envelope is a little above the level at which
// the gate closes again. Breath and noise bands stay well below these marks
// (periodicity up to about 0.97 and alignment up to about 0.8), a voice
// well above them (0.99 and 0.98).
constexpr double sustainedOpenDb = -54.0;
constexpr float sustainedMinPeriodicity = 0.9f;
constexpr float sustainedMinMatch = 0.92f;

// Below this envelope the probe's input is no longer levelled up.
constexpr double probeFloorDb = -70.0;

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

    // Two detectors alike: the active one hears the gated signal; while the
    // gate is closed the other one hears the ungated signal, and when it
    // finds a sustained voice it opens the gate and becomes the active one,
    // already knowing the pitch.
    std::optional<cycfi::q::pitch_detector> detectors[2];
    int active = 0;
    bool levelled = false; // the gate was opened by the probe: the detector hears what it heard
    bool probeListening = false;
    int probeHits = 0;     // clearly periodic probe frames in a row
    float probeHz = 0.0f;
    float sustainedOpenLevel = 0.0f;
    float probeFloor = 0.0f;

    // The smoothed signal levelled by its own envelope: the pulses of a
    // swelling note are alike across the analysis window.
    float levelledSample() const
    {
        return conditioner->smoothed() / std::max (conditioner->envelope_level(), probeFloor);
    }

    cycfi::q::pitch_detector& detector() { return *detectors[active]; }
    cycfi::q::pitch_detector& probe() { return *detectors[1 - active]; }

    float rate = 0.0f;
    float hz = 0.0f;
    float clarity = 0.0f;
    bool lined = false; // the last frame's pulses line up at the estimate's period
    int latency = 0;
    bool previousGate = false;

    bool listenForSustainedVoice();
};

// Runs the probe on one ungated sample; opens the gate and hands the probe
// over when it hears a clearly periodic voice. Returns true when the probe
// became the active detector.
bool PitchTracker::State::listenForSustainedVoice()
{
    auto& probe = *detectors[1 - active];
    if (! probe (levelledSample()))
        return false;

    const auto& fundamental = probe.periods().fundamental();
    const float heard = probe.get_frequency();
    bool periodic = fundamental.periodicity >= sustainedMinPeriodicity && heard > 0.0f
                    && probe.estimate_match() >= sustainedMinMatch;

    // A stream that lines up as well at a whole fraction of the period was
    // read at a subharmonic (a frame that only partly holds the note).
    for (int k = 2; periodic && k <= 5 && heard * float (k) <= float (highestHz); ++k)
        periodic = probe.match_at (heard * float (k)) < sustainedMinMatch;
    const bool sameNote = probeHits > 0 && std::abs (heard - probeHz) < probeHz / 32.0f;
    probeHits = periodic ? (sameNote ? probeHits + 1 : 1) : 0;
    probeHz = heard;

    // Over an open gate the probe overrules the detector only once it has
    // heard the same note twice: a single frame right at an onset can be
    // periodic at a subharmonic of a tone above the range.
    const int needed = conditioner->gate_is_open() ? 2 : 1;
    if (probeHits < needed || conditioner->envelope_level() < sustainedOpenLevel)
        return false;

    conditioner->open_gate();
    active = 1 - active;
    levelled = true;
    clarity = std::clamp (fundamental.periodicity, 0.0f, 1.0f);
    lined = true;
    return true;
}

PitchTracker::PitchTracker() : state (std::make_unique<State>()) {}

PitchTracker::~PitchTracker() = default;

void PitchTracker::prepare (double sampleRate)
{
    auto& s = *state;
    s.rate = sampleRate > 0.0 ? float (sampleRate) : 44100.0f;

    s.conditioner.reset();
    s.conditioner.emplace (conditionerConfig, lowestHz, highestHz, double (s.rate));
    for (auto& d : s.detectors)
    {
        d.reset();
        d.emplace (lowestHz, highestHz, double (s.rate), hysteresisDb);
    }
    s.active = 0;
    s.levelled = false;
    s.probeListening = false;
    s.sustainedOpenLevel = float (std::pow (10.0, sustainedOpenDb / 20.0));
    s.probeFloor = float (std::pow (10.0, probeFloorDb / 20.0));

    s.hz = 0.0f;
    s.clarity = 0.0f;
    s.lined = false;
    s.previousGate = false;
    s.latency = int (s.detector().periods().window_size() / 2);
}

void PitchTracker::reset()
{
    auto& s = *state;
    if (s.detectors[0])
        s.detector().reset();
    s.hz = 0.0f;
    s.clarity = 0.0f;
    s.lined = false;
}

bool PitchTracker::push (const float* samples, int numSamples)
{
    auto& s = *state;
    if (! s.conditioner || ! s.detectors[0])
        return false;

    auto& conditioner = *s.conditioner;
    bool analysed = false;
    bool wasOpen = conditioner.gate_is_open();

    for (int i = 0; i < numSamples; ++i)
    {
        // A non-finite sample would stay in the filters for good.
        float x = samples[i];
        if (! std::isfinite (x))
            x = 0.0f;

        float y = conditioner (x);
        if (s.levelled)
            y = s.levelledSample() * conditioner.gate_envelope();
        auto& detector = s.detector();
        if (detector (y))
        {
            analysed = true;
            s.clarity = std::clamp (detector.periodicity(), 0.0f, 1.0f);
            const float needed = s.hz > 0.0f ? minMatchToContinue : minMatchToStart;
            s.lined = detector.estimate_match() >= needed;
        }

        const bool open = conditioner.gate_is_open();
        if (! open && wasOpen)
            s.levelled = false;

        // The probe listens while nothing is reported, also after an onset
        // opened the gate, and starts afresh whenever it starts listening.
        if (! open || (s.hz == 0.0f && ! s.levelled))
        {
            if (! s.probeListening)
            {
                s.probe().restart();
                s.probeHits = 0;
            }
            s.probeListening = true;
            if (s.listenForSustainedVoice())
                analysed = true;
        }
        else
        {
            s.probeListening = false;
        }
        wasOpen = conditioner.gate_is_open();
    }

    const bool gate = conditioner.gate_is_open();
    auto& detector = s.detector();
    const bool wasVoiced = s.hz > 0.0f;
    const bool gateClosed = s.previousGate && ! gate;
    if (gateClosed)
    {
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

    // A gap starts (the gate closes, or the voice is no longer reported): the
    // frames before it would pull the first readings after it towards the
    // note before, or fold them onto it.
    if (gateClosed || (wasVoiced && s.hz == 0.0f))
        detector.restart_estimate();
    s.previousGate = gate;

    return analysed;
}

float PitchTracker::getHz() const { return state->hz; }
float PitchTracker::getClarity() const { return state->clarity; }
int PitchTracker::getLatencySamples() const { return state->latency; }
} // namespace trl
