#pragma once

#include <vector>

namespace trl::gainstage
{
/** The recorded and sampled voices the presets are staged on (tests/fixtures, made by
    tools/voices/make-fixtures.sh): sung phrases low and high, sung words and speech. */
enum class Recording
{
    choir,  // a choir's "aah" on G2 A2 B2 D3 G2 (FluidR3_GM's Choir Aahs)
    oohs,   // a voice's "ooh" on D5 E5 F#5 A5 D5 (FluidR3_GM's Voice Oohs)
    words,  // words sung on A3 B3 C#4 E4 D4 B3 A3 (festival's kal diphone voice)
    speech, // recorded speech (alsa-utils' channel names)
};
inline constexpr Recording recordings[] = { Recording::choir, Recording::oohs, Recording::words, Recording::speech };

/** A recording's name as the listings show it: "choir", "oohs", "words" or "speech". */
const char* nameOf (Recording recording);

/** A recording at the phrases' rate (48 kHz) as its file holds it, -18 dBFS RMS; loaded once.
    Empty when its file cannot be read or its rate does not divide 48 kHz. */
const std::vector<float>& recordedPhrase (Recording recording);
} // namespace trl::gainstage
