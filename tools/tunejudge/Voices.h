#pragma once

#include "SungVoice.h"
#include "VoiceJudge.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace tunejudge
{
/** A voice to judge: a recording bent along note curves (its own note measured), or the
    synthetic voice when it has none. */
struct Voice
{
    std::string name;
    std::vector<float> recording;
    double recordingRate = 0.0, ownNote = 0.0;
    std::function<double (double)> ownNoteAt; // the recording's own pitch, for bending it flat

    /** The voice singing noteAt at a rate, faded in over 10 ms; with `flat`, a recording's own
        wobble is taken out first. */
    std::vector<float> sing (double rate, int numSamples, const std::function<double (double)>& noteAt, bool flat = false) const
    {
        auto x = recording.empty() ? trltest::sungVoice (rate, numSamples, noteAt)
                 : flat ? trltest::bend (recording, recordingRate, rate, numSamples, ownNoteAt, noteAt)
                        : trltest::bend (recording, recordingRate, rate, numSamples, ownNote, noteAt);
        const int fade = std::min (numSamples, (int) (0.01 * rate));
        for (int i = 0; i < fade; ++i)
            x[(size_t) i] *= (float) i / (float) fade;
        return x;
    }

    /** A recording from a WAV file; its name, and an empty voice if it cannot be read. */
    static Voice recorded (const std::string& name, const std::string& path)
    {
        Voice v;
        v.name = name;
        v.recording = trltest::readWavMono (path, &v.recordingRate);
        if (v.recording.empty())
            return v;
        const auto track = trltest::yinTrack (v.recording, v.recordingRate);
        v.ownNote = trltest::medianTrackNote (track);
        v.ownNoteAt = trltest::trackNoteCurve (track);
        return v;
    }
};
} // namespace tunejudge
