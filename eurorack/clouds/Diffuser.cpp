/*
 * Sends each channel through four all-passes in series and blends the result with the dry sample
 * by amount_, both channels sharing one ring and write position.
 */
#include "eurorack/clouds/Diffuser.h"

namespace clouds
{
namespace
{
    struct Line
    {
        int32_t length, base;
    };
    // Each base is the previous base plus its length plus one, as in 127 + 180 + 1 = 308, so the
    // lines stay apart in the ring.
    constexpr Line kLeft[] = { { 126, 0 }, { 180, 127 }, { 269, 308 }, { 444, 578 } };
    constexpr Line kRight[] = { { 151, 1023 }, { 205, 1175 }, { 245, 1381 }, { 405, 1627 } };
    constexpr float kCoefficient = 0.625f;
} // namespace

void Diffuser::Process (FloatFrame* frames, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        engine_.Start();
        FloatFrame& frame = frames[i];

        float acc = frame.l;
        for (const auto& line : kLeft)
            acc = engine_.AllPass (acc, line.base, line.length, kCoefficient);
        frame.l += (acc - frame.l) * amount_;

        acc = frame.r;
        for (const auto& line : kRight)
            acc = engine_.AllPass (acc, line.base, line.length, kCoefficient);
        frame.r += (acc - frame.r) * amount_;
    }
}
} // namespace clouds
