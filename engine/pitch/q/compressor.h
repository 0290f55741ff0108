#pragma once

namespace cycfi::q
{
// Hard-knee downward compressor working on levels in dB: returns the
// gain change in dB (0 or negative) for an envelope level.
class compressor
{
public:
    compressor (double threshold_db, float slope)
        : threshold (float (threshold_db)), ratioSlope (slope)
    {
    }

    float operator() (float level_db) const
    {
        if (threshold >= level_db)
            return 0.0f;
        return ratioSlope * (threshold - level_db);
    }

private:
    float threshold;
    float ratioSlope;
};
} // namespace cycfi::q
