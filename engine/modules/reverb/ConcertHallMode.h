#pragma once

namespace kesverb
{
/** Geometry of the figure-eight tank: offsets in tank steps from the tank position. */
struct Mode
{
    int inputStart[4];
    int inputEnd[4];
    float inputCoefficient[4];
    int loopStart[10];
    int loopEnd[10];
    float loopCoefficient[10];
    int leftTap[4];
    int rightTap[4];
    int leftRead, leftWrite, rightRead, rightWrite;
    float defaultDecay[2];
    int inputCount, loopCount;
};

/** The tank at full size. */
inline constexpr Mode kMode0 {
    { 3, 172, 7227, 7372 },
    { 171, 460, 7371, 7612 },
    { -0.75f, -0.656f, -0.75f, -0.656f },
    { 1200, 1332, 3360, 3480, 3600, 8424, 8544, 10584, 10704, 10824 },
    { 3117, 2688, 6096, 5164, 4632, 10231, 9974, 13452, 12511, 12026 },
    { -0.5f, -0.25f, -0.5f, -0.25f, -0.25f, -0.5f, -0.25f, -0.5f, -0.25f, -0.25f },
    { 642, 3144, 10368, 6480 },
    { 7708, 10560, 3336, 13458 },
    13464, 0, 7200, 7224,
    { 0.616329f, 0.724227f },
    4, 10,
};
} // namespace kesverb
