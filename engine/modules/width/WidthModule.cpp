#include "engine/modules/width/WidthModule.h"

namespace trl
{
const ModuleInfo& WidthModule::info()
{
    static const ModuleInfo record {
        ModuleId::width, "WIDTH", "wid", 2, "Stereo width and space",
        {
            { "Width", "Width", "WIDTH", kindContinuous, 0.0f, 200.0f, 140.0f, skewLinear, "%", "",
              "Level of the stereo sides: 100% leaves them as they are, less narrows towards mono, more widens." },
            { "Center", "Center", "CENTER", kindContinuous, 0.0f, 200.0f, 100.0f, skewLinear, "%", "",
              "Level of the centre: 100% leaves it as it is, less pushes the middle back." },
            { "BassMono", "Bass Mono", "BASSMONO", kindContinuous, 20.0f, 500.0f, 20.0f, skewLog, "Hz", "",
              "Makes everything below this frequency mono; fully left (20 Hz) is off." },
            { "Balance", "Balance", "BALANCE", kindContinuous, -100.0f, 100.0f, 0.0f, skewLinear, "%", "",
              "Left-right balance: plus turns the left side down, minus the right." },
            { "Output", "Output", "OUTPUT", kindContinuous, -12.0f, 12.0f, 0.0f, skewLinear, "dB", "",
              "Output level after the width stage." },
        }
    };
    return record;
}
} // namespace trl
