#pragma once

#include <functional>
#include <vector>

namespace trl::gainstage
{
/** The rate the voices are made at. */
inline constexpr double phraseRate = 48000.0;

/** A plain sung voice at the rate: 20 harmonics falling as 1/k through an "ah" formant,
    following a note curve over time in seconds, with syllables at 4 Hz when asked, scaled to
    an RMS level. Nothing above 4 kHz and no consonants: for measuring pitches and harmonics. */
std::vector<float> sungVoice (double seconds, const std::function<double (double)>& note, double rmsDb, bool syllables);

/** The sounds of the phrase. */
enum class PhraseSound
{
    vowel,
    s,  // sibilant
    sh, // sibilant
    t,  // plosive: the burst
    k   // plosive: the burst
};

/** Where one sound of the phrase lies, in seconds. */
struct PhrasePart
{
    PhraseSound sound;
    double start, end;
};

/** The phrase every preset is played with, as a close-miked voice sings it: s-ee, t-ah,
    k-aw, sh-eh and oo-s, the last two bound, on G3, A3, B3, D4 and G3. Glottal pulses through
    the formants of the five vowels with harmonics up to about 10 kHz, and breath; 's' and 'sh'
    noise and 't' and 'k' bursts at the levels such a voice carries them; 2.65 s at -18 dBFS
    RMS, a crest factor of about 14 dB. Made once, the same to the bit on every run. */
const std::vector<float>& sungPhrase();

/** The phrase's vowels and consonants in time order. */
const std::vector<PhrasePart>& phraseParts();
} // namespace trl::gainstage
