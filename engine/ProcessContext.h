#pragma once

namespace trl
{
/** Per-block facts handed from the processor through the pitch engine to every
    rack module. The processor writes the host fields, the pitch engine the rest. */
struct ProcessContext
{
    double sampleRate = 44100.0;
    int maxBlockSize = 512;
    double bpm = 120.0;
    bool isPlaying = false;
    double ppqPosition = 0.0;
    float pitchHz = 0.0f;
    float clarity = 0.0f;
    int heldNotes[16] {};
    int heldCount = 0;
    float lastVelocity = 0.0f;
};
} // namespace trl
