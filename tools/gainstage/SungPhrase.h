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

/** Two synthetic phrases: the same syllables, the second a fifth higher than the first. */
enum class Phrase
{
    low,  // G3, A3, B3, D4 and G3
    high, // D4, E4, F#4, A4 and D4
};
inline constexpr Phrase phrases[] = { Phrase::low, Phrase::high };

/** A phrase's name as the listings show it: "low" or "high". */
const char* nameOf (Phrase phrase);

/** A phrase as a close-miked voice sings it: s-ee, t-ah, k-aw, sh-eh and oo-s, the last two
    bound. Glottal pulses through the formants of the five vowels with harmonics up to about
    10 kHz, and breath; 's' and 'sh' noise and 't' and 'k' bursts at the levels such a voice
    carries them; 2.65 s at -18 dBFS RMS, a crest factor of about 14 dB low and 10 dB high.
    Made once, the same to the bit on every run. */
const std::vector<float>& sungPhrase (Phrase phrase = Phrase::low);

/** The phrases' vowels and consonants in time order (both phrases keep the same time). */
const std::vector<PhrasePart>& phraseParts();
} // namespace trl::gainstage
