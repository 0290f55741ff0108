/*
 * Reads voice recordings from WAV files, mixes them to mono and brings them to phraseRate by
 * whole-number upsampling. The first call to recordedPhrase loads every recording in one go; later
 * calls return references into the same static array. A recording that fails to load leaves an
 * empty vector in its slot, with no other report.
 */
#include "tools/gainstage/RecordedPhrase.h"

#include "tools/gainstage/Interpolate.h"
#include "tools/gainstage/SungPhrase.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cmath>
#include <iterator>

namespace trl::gainstage
{
namespace
{
const char* fileOf (Recording recording)
{
    switch (recording)
    {
        case Recording::choir: return "choir-aah-low-24k.wav";
        case Recording::oohs: return "oohs-high-24k.wav";
        case Recording::words: return "kal-words-16k.wav";
        case Recording::speech: return "alsa-speech-24k.wav";
    }
    return "";
}

std::vector<float> load (Recording recording)
{
    const auto file = juce::File (TRILLITH_VOICE_FIXTURES).getChildFile (fileOf (recording));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0)
        return {};
    const double ratio = phraseRate / reader->sampleRate;
    const int factor = (int) std::lround (ratio);
    // A 16 kHz file gives a factor of 3 and a 24 kHz one 2; 44.1 kHz gives a ratio of about 1.088,
    // which rounds to 1 and is refused for being 0.088 off.
    if (factor < 1 || std::abs (ratio - factor) > 1.0e-9)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    std::vector<float> mono ((size_t) buffer.getNumSamples());
    // Averaging rather than summing keeps the mix within the range of its channels.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            mono[(size_t) i] += buffer.getSample (ch, i) / (float) buffer.getNumChannels();
    return upsample (mono, factor);
}
} // namespace

const char* nameOf (Recording recording)
{
    switch (recording)
    {
        case Recording::choir: return "choir";
        case Recording::oohs: return "oohs";
        case Recording::words: return "words";
        case Recording::speech: return "speech";
    }
    return "";
}

const std::vector<float>& recordedPhrase (Recording recording)
{
    static const auto loaded = []
    {
        std::array<std::vector<float>, std::size (recordings)> all;
        // The enumerators serve as indices, so their values must run from 0 without gaps and
        // `recordings` must list each one once.
        for (const auto r : recordings)
            all[(size_t) r] = load (r);
        return all;
    }();
    return loaded[(size_t) recording];
}
} // namespace trl::gainstage
