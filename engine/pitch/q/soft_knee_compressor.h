#pragma once

namespace cycfi::q
{
// Soft-knee compressor settings: the threshold and the knee around it,
// in dB.
class soft_knee_compressor
{
public:
    soft_knee_compressor (double threshold_db, double width_db)
        : kneeWidth (width_db)
    {
        threshold (threshold_db);
    }

    void threshold (double level_db)
    {
        thresholdDb = level_db;
        lower = level_db - kneeWidth / 2.0;
        upper = level_db + kneeWidth / 2.0;
    }

    double threshold() const { return thresholdDb; }
    double knee_lower() const { return lower; }
    double knee_upper() const { return upper; }

private:
    double kneeWidth;
    double thresholdDb = 0.0;
    double lower = 0.0;
    double upper = 0.0;
};
} // namespace cycfi::q
