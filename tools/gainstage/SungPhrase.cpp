#include "tools/gainstage/SungPhrase.h"

#include "engine/Biquad.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <random>

namespace trl::gainstage
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double rate = phraseRate;

double noteHz (double note) { return 440.0 * std::exp2 ((note - 69.0) / 12.0); }
double fromDb (double db) { return std::pow (10.0, db / 20.0); }

/** 0 to 1 over [0, 1] by a raised cosine, clamped outside. */
double rise (double x)
{
    x = std::clamp (x, 0.0, 1.0);
    return 0.5 - 0.5 * std::cos (pi * x);
}

//==============================================================================
// The score.

/** The five lowest formants of a vowel as a man sings it: centre and bandwidth in Hz. */
struct Vowel
{
    std::array<double, 5> hz, bandwidth;
};
constexpr Vowel ee { { 270, 2290, 3010, 3500, 4200 }, { 60, 90, 150, 200, 250 } };
constexpr Vowel ah { { 730, 1090, 2440, 3400, 4100 }, { 80, 90, 120, 200, 250 } };
constexpr Vowel aw { { 570, 840, 2410, 3300, 4000 }, { 70, 80, 120, 200, 250 } };
constexpr Vowel eh { { 530, 1840, 2480, 3450, 4150 }, { 70, 100, 130, 200, 250 } };
constexpr Vowel oo { { 300, 870, 2240, 3300, 4000 }, { 60, 80, 120, 200, 250 } };

/** A vowel sung on a note from `start` to `end` (seconds); a legato note follows the one
    before it without a break in the voice. */
struct Note
{
    double start, end, note, gainDb;
    const Vowel* vowel;
    bool legato;
};
constexpr Note notes[] = {
    { 0.16, 0.52, 55.0, 3.0, &ee, false }, //
    { 0.63, 1.02, 57.0, 0.0, &ah, false }, //
    { 1.14, 1.52, 59.0, 0.0, &aw, false }, //
    { 1.66, 2.10, 62.0, 1.0, &eh, false }, //
    { 2.10, 2.45, 55.0, 1.0, &oo, true },
};

/** A consonant from `start` to `end`, at a level in dB against the vowels' RMS: a
    sibilant's over its middle, a plosive's over its burst's first 12 ms. A plosive's
    aspiration follows its burst until the vowel's voice takes over. */
struct Consonant
{
    PhraseSound sound;
    double start, end, levelDb;
};
constexpr Consonant consonants[] = {
    { PhraseSound::s, 0.02, 0.16, -6.0 }, //
    { PhraseSound::t, 0.58, 0.595, -8.0 },
    { PhraseSound::k, 1.08, 1.10, -10.0 },
    { PhraseSound::sh, 1.52, 1.66, -6.0 },
    { PhraseSound::s, 2.45, 2.60, -6.0 },
};
/** How far the high phrase lies above the low one, in semitones. */
constexpr double highPhraseShift = 7.0;
double shiftOf (Phrase phrase) { return phrase == Phrase::high ? highPhraseShift : 0.0; }

constexpr double aspirationDb = -20.0; // over the aspiration, against the vowels
constexpr double phraseSeconds = 2.65;
constexpr double phraseRmsDb = -18.0;

bool isPlosive (const Consonant& c) { return c.sound == PhraseSound::t || c.sound == PhraseSound::k; }

/** The note that sounds at a time, or the next one to sound. */
const Note& noteAt (double t)
{
    for (const auto& n : notes)
        if (t < n.end)
            return n;
    return notes[std::size (notes) - 1];
}

//==============================================================================
// The voice.

/** The glottal flow over a period: it opens as a raised cosine over 44 % of the period and
    shuts abruptly, as a quarter cosine over 10 %. */
constexpr double opening = 0.44, closing = 0.10;

/** The flow's opening at a point of the period, 0 closed to 1 fully open. */
double openness (double tau)
{
    if (tau < opening)
        return 0.5 - 0.5 * std::cos (pi * tau / opening);
    if (tau < opening + closing)
        return std::cos (0.5 * pi * (tau - opening) / closing);
    return 0.0;
}

/** One period of the flow's derivative (the flow as the lips radiate it) as harmonics. */
std::array<std::complex<double>, 64> glottalHarmonics()
{
    constexpr int points = 4096;
    std::array<std::complex<double>, 64> c {};
    for (int i = 0; i < points; ++i)
    {
        const double tau = (i + 0.5) / points;
        double d = 0.0;
        if (tau < opening)
            d = 0.5 * pi / opening * std::sin (pi * tau / opening);
        else if (tau < opening + closing)
            d = -0.5 * pi / closing * std::sin (0.5 * pi * (tau - opening) / closing);
        for (size_t k = 1; k < c.size(); ++k)
            c[k] += d * std::polar (1.0 / points, -2.0 * pi * (double) k * tau);
    }
    return c;
}

/** The weight of a harmonic at a frequency: the voice's harmonics end between 9 and
    11.5 kHz. */
double harmonicWeight (double hz)
{
    return 1.0 - rise ((hz - 9000.0) / 2500.0);
}

/** A two-pole resonance with unity gain at DC. */
struct Resonance
{
    double a = 1.0, b = 0.0, c = 0.0, y1 = 0.0, y2 = 0.0;
    void set (double hz, double bandwidth)
    {
        c = -std::exp (-2.0 * pi * bandwidth / rate);
        b = 2.0 * std::exp (-pi * bandwidth / rate) * std::cos (2.0 * pi * hz / rate);
        a = 1.0 - b - c;
    }
    double process (double x)
    {
        const double y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/** The vocal tract: the vowel's five formants and, above them, the resonances of a plain
    tube every 1 kHz from 5.5 kHz up to the top of the band, the broader the higher, so that
    the voice's top fades above 10 kHz. Without them the voice would fall by 12 dB an octave
    for every formant below. */
struct Tract
{
    static constexpr size_t upper = 19;
    std::array<Resonance, 5 + upper> resonances;
    Tract()
    {
        for (size_t i = 0; i < upper; ++i)
        {
            const double hz = 5500.0 + 1000.0 * (double) i;
            resonances[5 + i].set (hz, 60.0 + 0.04 * hz + 800.0 * std::pow (hz / 12000.0, 3.0));
        }
    }
    double process (double x, const std::array<double, 5>& hz, const std::array<double, 5>& bandwidth)
    {
        for (size_t i = 0; i < 5; ++i)
            resonances[i].set (hz[i], bandwidth[i]);
        for (auto& r : resonances)
            x = r.process (x);
        return x;
    }
};

/** White noise, uniform in [-1, 1), the same sequence on every run. */
struct Noise
{
    explicit Noise (unsigned seed) : engine (seed) {}
    double next() { return (double) engine() / 2147483648.0 - 1.0; }
    std::mt19937 engine;
};

/** The voiced part of the phrase and the aspiration after its plosives, both through the
    vocal tract of the vowel that sounds or comes next. */
struct Voiced
{
    std::vector<double> voice, aspiration;
};

Voiced singVowels (size_t length, double shift, unsigned seed)
{
    Voiced out { std::vector<double> (length), std::vector<double> (length) };
    const auto harmonics = glottalHarmonics();
    Noise breath (seed + 11), aspirationNoise (seed + 12), jitter (seed + 13);
    Tract tract, aspirationTract;

    double semitones = notes[0].note, phase = 0.0, vibratoPhase = 0.0;
    // Each period's timing offset (in periods) and level, drawn afresh at every period.
    double offsetFrom = 0.0, offsetTo = 0.0, shimmerFrom = 1.0, shimmerTo = 1.0;
    std::array<double, 5> hz = notes[0].vowel->hz, bandwidth = notes[0].vowel->bandwidth;
    const double glide = 1.0 - std::exp (-1.0 / (0.015 * rate)), move = 1.0 - std::exp (-1.0 / (0.03 * rate));

    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        const auto& n = noteAt (t);
        const double sinceOnset = t - n.start;
        const Note* start = &n; // where the voice began, before any legato notes
        while (start->legato)
            --start;
        const Note& first = *start;

        // Pitch: glides between legato notes, a small scoop into a note after a consonant,
        // vibrato that grows from 0.18 s into a note, and a slow wander.
        semitones += (n.note - semitones) * glide;
        if (! n.legato && sinceOnset < 0.0)
            semitones = n.note;
        double note = semitones + 0.05 * std::sin (2.0 * pi * 0.7 * t + 1.0);
        if (! n.legato && sinceOnset >= 0.0)
            note -= 0.5 * std::exp (-sinceOnset / 0.04);
        vibratoPhase += 5.4 / rate;
        note += 0.25 * rise ((t - first.start - 0.18) / 0.2) * std::sin (2.0 * pi * vibratoPhase);
        const double f0 = noteHz (note + shift);

        phase += f0 / rate;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            offsetFrom = offsetTo;
            offsetTo = 0.002 * jitter.next();
            shimmerFrom = shimmerTo;
            shimmerTo = fromDb (0.4 * jitter.next());
        }
        const double tau = phase + offsetFrom + (offsetTo - offsetFrom) * phase;
        const double shimmer = shimmerFrom + (shimmerTo - shimmerFrom) * phase;

        // Loudness: a voice that starts in 25 ms and stops in 40, each note a little softer
        // towards its end, a legato note taking over in 60 ms.
        double gainDb = n.gainDb - 2.0 * std::clamp (sinceOnset / (n.end - n.start), 0.0, 1.0);
        if (n.legato)
        {
            const auto& before = (&n)[-1];
            gainDb += (before.gainDb - 2.0 - n.gainDb) * (1.0 - rise (sinceOnset / 0.06));
        }
        const Note* last = &n;
        while (last + 1 < std::end (notes) && last[1].legato)
            ++last;
        const double voicing = rise ((t - first.start) / 0.025) * (1.0 - rise ((t - (last->end - 0.04)) / 0.04));
        const double level = voicing * fromDb (gainDb) * shimmer;

        double pulse = 0.0;
        if (level > 0.0)
        {
            const auto step = std::polar (1.0, 2.0 * pi * tau);
            auto z = step;
            for (size_t k = 1; k < harmonics.size() && k * f0 < 11500.0; ++k, z *= step)
                pulse += harmonicWeight ((double) k * f0) * (harmonics[k] * z).real();
            pulse *= 2.0 * level;
        }
        // Breath, loudest while the glottis is open: about 30 dB under the pulses.
        const double breathing = 0.8 * level * (0.25 + 0.75 * openness (tau - std::floor (tau)));

        // Formants move towards the vowel that sounds or comes next.
        for (size_t f = 0; f < 5; ++f)
        {
            hz[f] += (n.vowel->hz[f] - hz[f]) * move;
            bandwidth[f] += (n.vowel->bandwidth[f] - bandwidth[f]) * move;
        }
        out.voice[i] = tract.process (pulse + breathing * breath.next(), hz, bandwidth);

        // Aspiration: from a plosive's burst until 20 ms into the vowel's voice.
        double aspiration = 0.0;
        for (const auto& c : consonants)
            if (isPlosive (c) && t >= c.start && t < noteAt (c.end).start + 0.02)
                aspiration = rise ((t - c.start) / 0.005) * (1.0 - rise ((t - (noteAt (c.end).start - 0.01)) / 0.03));
        out.aspiration[i] = aspirationTract.process (aspiration * aspirationNoise.next(), hz, bandwidth);
    }
    return out;
}

//==============================================================================
// The consonants.

Biquad highPass (double hz, double q)
{
    Biquad f;
    f.setHighPass (std::tan (pi * hz / rate), q);
    return f;
}

Biquad lowPass (double hz, double q)
{
    const double t = std::tan (pi * hz / rate), d = 1.0 / (t / q + 1.0 + t * t);
    Biquad f;
    f.setCoefficients (t * t * d, 2.0 * t * t * d, t * t * d, 2.0 * (t * t - 1.0) * d, (1.0 - t / q + t * t) * d);
    return f;
}

/** Noise through a band of filters, shaped by an envelope over a consonant's time. */
std::vector<double> shapedNoise (size_t length, unsigned seed, std::vector<Biquad> filters, const Consonant& c,
                                 const std::function<double (double)>& envelope)
{
    std::vector<double> y (length);
    Noise noise (seed);
    const auto from = (size_t) (c.start * rate), to = std::min (length, (size_t) ((c.end + 0.01) * rate));
    for (size_t i = from; i < to; ++i)
    {
        double x = noise.next() * envelope ((double) i / rate - c.start);
        for (auto& f : filters)
            x = f.process (x);
        y[i] = x;
    }
    return y;
}

/** A consonant's sound alone: a sibilant's band of noise or a plosive's burst. */
std::vector<double> consonantSound (size_t length, const Consonant& c, unsigned seed)
{
    const double span = c.end - c.start;
    switch (c.sound)
    {
        case PhraseSound::s: // 4 to 9 kHz
            return shapedNoise (length, seed, { highPass (4000, 0.7), highPass (4000, 1.2), lowPass (9000, 0.7), lowPass (9000, 1.0) }, c,
                                [span] (double t) { return rise (t / 0.03) * (1.0 - rise ((t - span + 0.04) / 0.04)); });
        case PhraseSound::sh: // 2 to 6 kHz
            return shapedNoise (length, seed, { highPass (2000, 0.7), highPass (2200, 1.2), lowPass (6000, 0.7), lowPass (5500, 1.0) }, c,
                                [span] (double t) { return rise (t / 0.03) * (1.0 - rise ((t - span + 0.03) / 0.03)); });
        case PhraseSound::t: // a click of noise from 2.5 kHz up, gone in about 15 ms
            return shapedNoise (length, seed, { highPass (2500, 0.7), highPass (2500, 0.7), lowPass (10000, 0.7) }, c,
                                [span] (double t) { return rise (t / 0.0005) * std::exp (-t / 0.004) * (t < span ? 1.0 : 0.0); });
        case PhraseSound::k: // a longer burst around 1.8 kHz
            return shapedNoise (length, seed, { highPass (1000, 0.7), lowPass (3200, 0.7), highPass (1400, 1.5), lowPass (2400, 1.5) }, c,
                                [span] (double t) { return rise (t / 0.001) * std::exp (-t / 0.006) * (t < span ? 1.0 : 0.0); });
        case PhraseSound::vowel:
            break;
    }
    return std::vector<double> (length);
}

double meanSquare (const std::vector<double>& x, double from, double to)
{
    const auto a = (size_t) (from * rate), b = std::min (x.size(), (size_t) (to * rate));
    double sum = 0.0;
    for (size_t i = a; i < b; ++i)
        sum += x[i] * x[i];
    return b > a ? sum / (double) (b - a) : 0.0;
}

/** Where a consonant's level is taken. */
std::pair<double, double> levelSpan (const Consonant& c)
{
    if (isPlosive (c))
        return { c.start, c.start + 0.012 };
    return { c.start + 0.03, c.end - 0.03 };
}

std::vector<float> singPhrase (Phrase which)
{
    // Each phrase draws its own noise.
    const unsigned seedBase = which == Phrase::high ? 100 : 0;
    const auto length = (size_t) (phraseSeconds * rate);
    auto [phrase, aspiration] = singVowels (length, shiftOf (which), seedBase);

    // The vowels' level, over each note's middle.
    double vowels = 0.0, vowelTime = 0.0;
    for (const auto& n : notes)
    {
        vowels += meanSquare (phrase, n.start + 0.06, n.end - 0.06) * (n.end - n.start - 0.12);
        vowelTime += n.end - n.start - 0.12;
    }
    vowels /= vowelTime;

    double aspirationPower = 0.0;
    int plosives = 0;
    unsigned seed = seedBase + 21;
    for (const auto& c : consonants)
    {
        const auto sound = consonantSound (length, c, seed++);
        const auto [from, to] = levelSpan (c);
        const double gain = std::sqrt (vowels / meanSquare (sound, from, to)) * fromDb (c.levelDb);
        for (size_t i = 0; i < length; ++i)
            phrase[i] += gain * sound[i];
        if (isPlosive (c))
        {
            aspirationPower += meanSquare (aspiration, c.end, noteAt (c.end).start);
            ++plosives;
        }
    }
    const double aspirationGain = std::sqrt (vowels / (aspirationPower / plosives)) * fromDb (aspirationDb);
    for (size_t i = 0; i < length; ++i)
        phrase[i] += aspirationGain * aspiration[i];

    const double gain = fromDb (phraseRmsDb) / std::sqrt (meanSquare (phrase, 0.0, phraseSeconds));
    std::vector<float> out (length);
    for (size_t i = 0; i < length; ++i)
        out[i] = (float) (gain * phrase[i]);
    return out;
}
} // namespace

std::vector<float> sungVoice (double seconds, const std::function<double (double)>& note, double rmsDb, bool syllables)
{
    std::vector<float> x ((size_t) (seconds * rate));
    double phase = 0.0, y1 = 0.0, y2 = 0.0;
    const double r = std::exp (-pi * 120.0 / rate), theta = 2.0 * pi * 700.0 / rate;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        phase += noteHz (note (t)) / rate;
        phase -= std::floor (phase);
        double v = 0.0;
        for (int k = 1; k <= 20; ++k)
            v += std::sin (2.0 * pi * k * phase) / k;
        const double y = v * (1.0 - r) + 2.0 * r * std::cos (theta) * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        const double level = syllables ? 0.55 + 0.45 * std::sin (2.0 * pi * 4.0 * t) : 1.0;
        x[i] = (float) ((0.6 * v + 4.0 * y) * level * std::min (1.0, t / 0.01));
    }
    double sum = 0.0;
    for (auto v : x)
        sum += (double) v * v;
    const double gain = std::pow (10.0, rmsDb / 20.0) / std::sqrt (sum / (double) x.size());
    for (auto& v : x)
        v = (float) (v * gain);
    return x;
}

const char* nameOf (Phrase phrase)
{
    return phrase == Phrase::high ? "high" : "low";
}

const std::vector<float>& sungPhrase (Phrase phrase)
{
    static const std::array<std::vector<float>, std::size (phrases)> made { singPhrase (Phrase::low), singPhrase (Phrase::high) };
    return made[(size_t) phrase];
}

const std::vector<PhrasePart>& phraseParts()
{
    static const auto parts = []
    {
        std::vector<PhrasePart> list;
        for (const auto& n : notes)
            list.push_back ({ PhraseSound::vowel, n.start, n.end });
        for (const auto& c : consonants)
            list.push_back ({ c.sound, c.start, c.end });
        std::sort (list.begin(), list.end(), [] (const PhrasePart& a, const PhrasePart& b) { return a.start < b.start; });
        return list;
    }();
    return parts;
}
} // namespace trl::gainstage
