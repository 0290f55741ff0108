#pragma once

#include "effects/AudioEffectX.h"
#include "effects/DitherSeeds.h"

namespace kestrun::airwindows::fx_PitchDelay
{

// Stereo delay with pitch-shifted, band-limited repeats. Each channel writes
// its band-passed input plus a saturated feedback into a long ring at a
// variable speed (the delay time) and reads it back through two heads half a
// turn apart that glide through the ring (the pitch shift), crossfaded by a
// raised cosine. Above 88.2 kHz it works on every second to fourth frame and
// interpolates in between.
class PitchDelay final : public AudioEffectX
{
public:
    static constexpr const char* effectName = "PitchDelay";
    static constexpr int numParams = 6;
    static constexpr int ringLength = 88200;

    explicit PitchDelay (audioMasterCallback master);

    void processReplacing (float** inputs, float** outputs, int frames) override;
    void processDoubleReplacing (double** inputs, double** outputs, int frames) override;

private:
    struct BandPass
    {
        double s1 = 0.0, s2 = 0.0;
    };

    struct Coefficients
    {
        double a0 = 0.0, a2 = 0.0, b1 = 0.0, b2 = 0.0;

        double run (BandPass& state, double x) const noexcept
        {
            const double y = a0 * x + state.s1;
            state.s1 = state.s2 - y * b1;
            state.s2 = x * a2 - y * b2;
            return y;
        }
    };

    struct Channel
    {
        double ring[ringLength + 11] = {};
        double lastWritten = 0.0;
        double feedback = 0.0;
        double writeHead = 0.0;
        double pitchPhase = 0.0;
        BandPass bandIn, bandOut;
        double ref[8] = {};
    };

    struct Step
    {
        double writeStep, phaseStep, readSpan, regenGain;
    };

    template <typename Sample>
    void render (Sample** inputs, Sample** outputs, int frames);

    // One processed frame of a channel: returns the band-passed head mix.
    double advance (Channel& c, double x, const Step& step) noexcept;
    // Spreads the new output over the references of one slow cycle.
    void spread (Channel& c, double y) const noexcept;
    // Smooths the value heard by the averaging stages of the slow cycle.
    double average (Channel& c, double v) const noexcept;
    // Both band-passes for a centre f (a fraction of the rate) and a quality q.
    void designBands (double f, double q) noexcept;
    // Heads the band-passes for f and q: at once on the first call, else by a glide.
    void followBands (double f, double q) noexcept;
    // One step of a pending glide, once per processed frame.
    void glideBands() noexcept;

    static const ParameterText texts[numParams];

    float parameters[numParams] = { 1.0f, 0.0f, 0.5f, 0.0f, 0.5f, 1.0f };

    Channel left, right;
    Coefficients inCoefficients, outCoefficients;

    // A changed Freq or Reso glides over about 10 ms, its centre and quality on a log
    // scale, with the band-passes designed afresh on every processed frame of the
    // glide: a jump of their coefficients would let them ring far above the signal.
    double bandF = 0.0, bandQ = 0.0;      // where the band-passes are heading
    double logF = 0.0, logQ = 0.0;        // where they are
    double stepLogF = 0.0, stepLogQ = 0.0;
    int glideLeft = 0;
    bool bandsSet = false;
    int slowCount = 0;
    int slowFactor = 1;

    detail::DitherSeeds seeds;
};

AudioEffect* createEffectInstance (audioMasterCallback master);

} // namespace kestrun::airwindows::fx_PitchDelay

namespace kestrun::airwindows::detail
{
void register_PitchDelay();
}
