/*
 * Drives 32-frame stereo blocks through trl::CloudsHost and compares exact floats. One case
 * bypasses the engine so that just the conversion to 16 bits and back shows; the other feeds hosts
 * with equal parameters the same signal and expects identical samples, also after a reset.
 */
#include "engine/modules/granular/CloudsHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using trl::CloudsHost;

TEST (CloudsHost, InputIsLimitedToSixteenBitsAndNanIsSilence)
{
    CloudsHost host;
    host.setBypass (true); // the engine copies its 16-bit input frames
    struct Case
    {
        float in, out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Positive full scale stops at 32767 / 32768 because 32768 does not fit an int16_t, while -1.0
    // maps exactly. A value of 1.0e-6 is about 0.03 of a step and becomes 0.
    const Case cases[] = { { 1.0f, 32767.0f / 32768.0f }, { -1.0f, -1.0f }, { 1.5f, 32767.0f / 32768.0f },
                           { -7.0f, -1.0f }, { nan, 0.0f }, { 0.25f, 0.25f }, { 1.0e-6f, 0.0f },
                           { -1.0e-6f, 0.0f }, { std::numeric_limits<float>::infinity(), 32767.0f / 32768.0f } };
    float l[32], r[32];
    for (const auto& c : cases)
    {
        // The previous case left its output in both arrays, so they are refilled.
        std::fill (l, l + 32, c.in);
        std::fill (r, r + 32, -0.5f);
        host.process (l, r, l, r); // outputs alias the inputs
        EXPECT_EQ (l[0], c.out) << c.in;
        EXPECT_EQ (l[31], c.out) << c.in;
        EXPECT_EQ (r[0], -0.5f);
    }
}

TEST (CloudsHost, HostsResetAlikeProduceTheSameCloud)
{
    CloudsHost::Params p;
    p.density = 0.85f;
    p.stereoSpread = 1.0f;
    p.texture = 0.9f;
    p.reverb = 0.3f;
    CloudsHost a, b;
    a.setParams (p);
    b.setParams (p);

    auto run = [] (CloudsHost& h, int blocks)
    {
        std::vector<float> out;
        float l[32], r[32];
        for (int k = 0; k < blocks; ++k)
        {
            for (int i = 0; i < 32; ++i)
            {
                l[i] = 0.5f * (float) std::sin (0.05 * (k * 32 + i));
                r[i] = 0.4f * (float) std::sin (0.031 * (k * 32 + i));
            }
            h.process (l, r, l, r);
            out.insert (out.end(), l, l + 32);
            out.insert (out.end(), r, r + 32);
        }
        return out;
    };
    const auto first = run (a, 400);
    EXPECT_EQ (first, run (b, 400));
    double energy = 0.0;
    for (const float x : first)
        energy += x * x;
    // Two silent hosts would match as well, so the output must carry energy.
    EXPECT_GT (energy, 1.0);

    // A reset clears the recording and restarts the random choices.
    a.reset();
    // The parameters are not set again, so a match also needs them to survive the reset.
    EXPECT_EQ (first, run (a, 400));
}
