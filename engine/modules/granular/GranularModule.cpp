#include "engine/modules/granular/GranularModule.h"

namespace trl
{
const ModuleInfo& GranularModule::info()
{
    static const ModuleInfo record {
        ModuleId::granular, "GRANULAR", "grn", 3, "Grain cloud and freeze",
        {
            { "Size", "Grain Size", "SIZE", kindContinuous, 32.0f, 512.0f, 80.0f, skewLog, "ms", "",
              "Length of each grain." },
            { "Density", "Density", "DENSITY", kindContinuous, -100.0f, 100.0f, 40.0f, skewLinear, "%", "",
              "How many grains: right of centre they come at random, left of centre on a steady clock; the centre plays none." },
            { "Pitch", "Pitch", "PITCH", kindContinuous, -24.0f, 24.0f, 0.0f, skewLinear, "st", "",
              "Transposes the grains, in semitones." },
            { "Position", "Position", "POSITION", kindContinuous, 0.0f, 100.0f, 25.0f, skewLinear, "%", "",
              "Where in the last second of the voice each grain starts: 0 is now, 100 the oldest." },
            { "Texture", "Texture", "TEXTURE", kindContinuous, 0.0f, 100.0f, 50.0f, skewLinear, "%", "",
              "Grain shape, from hard-edged boxes through triangles to smooth bells; past 75 % the cloud is smeared by a diffuser." },
            { "Freeze", "Freeze", "FREEZE", kindSwitch, 0.0f, 1.0f, 0.0f, skewLinear, "", "",
              "Stops recording and keeps playing grains from the sound already held." },
            { "Feedback", "Feedback", "FEEDBACK", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
              "Feeds the cloud back into its own input for denser, longer textures." },
            { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 50.0f, skewLinear, "%", "",
              "Blend of the dry voice and the grain cloud." },
        }
    };
    return record;
}
} // namespace trl
