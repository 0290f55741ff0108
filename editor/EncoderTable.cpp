/*
 * Maps each of eight encoders to a parameter slot of a module. `table` holds the name behind each
 * encoder, and `encoderSlot` takes the name for one module and encoder and searches that module's
 * own slot list for it. Going by name lets the order of the encoders differ from that of the
 * slots, so rearranging one need not disturb the other.
 */
#include "editor/EncoderTable.h"

#include <cstring>

namespace trl
{
namespace encoders
{
const Table& table()
{
    using M = ModuleId;
    // Rows must stand in the order of `ModuleId`, since the lookup uses the enum value as the
    // index and does not read `module`. The table is built on the first call and shared by later
    // ones.
    static const Table table { { {
        { M::harmony, { "Voice1", "Voice2", "Voice3", "Level", "Voice4", "Spread", "Human", "Formant" } },
        { M::octaver, { "Sub2", "Sub1", "Up1", "Tone", "Width", "Formant", nullptr, nullptr } },
        { M::doubler, { "Detune", "Delay", "Level", "Tone", "Spread", nullptr, nullptr, nullptr } },
        { M::vibrato, { "Rate", "Depth", "Onset", "Rise", "Human", "Sync", nullptr, nullptr } },
        { M::whammy, { "Amount", "Position", "Glide", "Curve", nullptr, nullptr, nullptr, nullptr } },
        { M::freqShift, { "Shift", "Fine", "Feedback", "Mix", "Spread", "LowCut", nullptr, nullptr } },
        { M::vocoder, { "Carrier", "Octave", "Formant", "Mix", "Release", "Sibilance", "Freeze", nullptr } },
        { M::talkbox, { "Carrier", "Octave", "Glide", "Mix", "Quality", "Detune", "Level", nullptr } },
        { M::ringMod, { "Freq", "Track", "Ratio", "Mix", "Wave", "Spread", "Model", "Drive" } },
        { M::distort, { "Drive", "Mode", "Tone", "Mix", "LowCut", "Output", nullptr, nullptr } },
        { M::crush, { "Bits", "Rate", "Drive", "Mix", "Output", nullptr, nullptr, nullptr } },
        { M::filter, { "Type", "Cutoff", "Reso", "EnvAmt", "Attack", "Release", "LfoRate", "LfoDepth" } },
        { M::comp, { "Thresh", "Ratio", "Makeup", "Mix", "ScHpf", nullptr, nullptr, nullptr } },
        { M::deEss, { "Thresh", "Release", "Soft", "Mix", nullptr, nullptr, nullptr, nullptr } },
        { M::gate, { "Thresh", "Treble", "Bass", "Mix", nullptr, nullptr, nullptr, nullptr } },
        { M::eq, { "Low", "Mid", "High", "LowCut", "LowFreq", "MidFreq", "MidQ", "HighFreq" } },
        { M::air, { "Amount", "Ground", "Output", "Mix", nullptr, nullptr, nullptr, nullptr } },
        { M::width, { "Width", "Center", "BassMono", "Balance", "Output", nullptr, nullptr, nullptr } },
        { M::granular, { "Size", "Density", "Position", "Mix", "Pitch", "Texture", "Freeze", "Feedback" } },
        { M::phaser, { "Rate", "Depth", "Feedback", "Mix", "Centre", nullptr, nullptr, nullptr } },
        { M::chorus, { "Rate", "Depth", "Mix", nullptr, nullptr, nullptr, nullptr, nullptr } },
        { M::delay, { "Time", "Sync", "Feedback", "Mix", "Tone", "Pitch", "Reso", nullptr } },
        { M::shimmer, { "Sustain", "Interval", "Shimmer", "Mix", "Size", "Damp", "PreDelay", "Mod" } },
        { M::reverb, { "Sustain", "Size", "PreDelay", "Mix", "Damp", "LowCut", "HighCut", "Width" } },
    } } };
    return table;
}
} // namespace encoders

int encoderSlot (ModuleId module, int encoder)
{
    const int m = static_cast<int> (module);
    // Both numbers are checked before the arrays are read, because `operator[]` on `std::array`
    // makes no range check.
    if (encoder < 0 || encoder > 7 || m < 0 || m >= moduleCount)
        return -1;

    const char* suffix = encoders::table().t[static_cast<size_t> (m)].suffix[static_cast<size_t> (encoder)];
    // The chorus row names encoders 0 to 2, so its encoders 3 to 7 end here.
    if (suffix == nullptr)
        return -1;

    const auto& info = moduleInfo (module);
    // Names must match exactly, case included. Slots without an id are stepped over because
    // `strcmp` must not be given null.
    for (int s = 0; s < moduleSlotCount; ++s)
        if (info.params[s].id != nullptr && std::strcmp (info.params[s].id, suffix) == 0)
            return s;
    return -1;
}
} // namespace trl
