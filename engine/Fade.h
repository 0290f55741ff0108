#pragma once

#include <algorithm>

namespace trl
{
/** A fade: a position between 0 and 1 that moves a fixed step a sample toward its target,
    stopping on it. Its gain is the position itself (linear) or the position's smoothstep,
    which has no corner at either end. */
class Fade
{
public:
    enum class Shape
    {
        linear,
        smooth
    };

    explicit Fade (Shape s, float start = 1.0f) noexcept : shape (s), position (start) {}

    /** The step a sample for a fade of `seconds` from one end to the other at `rate`. */
    void setLength (double seconds, double rate) noexcept { step = static_cast<float> (1.0 / (seconds * rate)); }
    void setStep (float perSample) noexcept { step = perSample; }

    void jumpTo (float p) noexcept { position = p; }
    /** One sample's step toward `target`; the gain after it. */
    float moveToward (float target) noexcept
    {
        position = target > position ? std::min (position + step, target) : std::max (position - step, target);
        return gain();
    }

    float getPosition() const noexcept { return position; }
    float gain() const noexcept { return shape == Shape::smooth ? position * position * (3.0f - 2.0f * position) : position; }

private:
    Shape shape;
    float position;
    float step = 1.0f;
};
} // namespace trl
