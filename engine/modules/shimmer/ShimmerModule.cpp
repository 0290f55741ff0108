#include "engine/modules/shimmer/ShimmerModule.h"

namespace trl
{
const ModuleInfo& ShimmerModule::info()
{
    static const ModuleInfo record {
        ModuleId::shimmer, "SHIMMER", "shm", 3, "Octave-up reverb glow",
        {
            { "Sustain", "Sustain", "SUSTAIN", kindContinuous, 0.0f, 100.0f, 70.0f, skewLinear, "%", "",
              "How long the shimmer tail rings on." },
            { "Interval", "Interval", "INTERVAL", kindChoice, 0.0f, 5.0f, 0.0f, skewLinear, "", "+12|+7|+5|-12|+19|+24",
              "The interval, in semitones, by which the sound climbs on every pass round the loop." },
            { "Shimmer", "Shimmer", "SHIMMER", kindContinuous, 0.0f, 100.0f, 50.0f, skewLinear, "%", "",
              "How much of the pitched reverb is fed back, so that the glow builds up and climbs." },
            { "Size", "Size", "SIZE", kindContinuous, 0.0f, 100.0f, 60.0f, skewLinear, "%", "",
              "Size of the space." },
            { "Damp", "Damping", "DAMP", kindContinuous, 0.0f, 100.0f, 40.0f, skewLinear, "%", "",
              "Darkens the tail: 0 % is the brightest." },
            { "PreDelay", "Pre-Delay", "PRE-DLY", kindContinuous, 0.0f, 250.0f, 20.0f, skewCentred, "ms", "",
              "Gap between the voice and the start of the shimmer." },
            { "Mod", "Modulation", "MOD", kindContinuous, 0.0f, 100.0f, 30.0f, skewLinear, "%", "",
              "Slow detuning in the tail, for a lusher, moving sound." },
            { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 35.0f, skewLinear, "%", "",
              "Blend of the dry voice and the shimmer." },
        }
    };
    return record;
}
} // namespace trl
