#pragma once

#include "core/PluginProcessor.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace trltest
{
/** Sets a parameter of the processor in panel units, as a host would. */
inline void setParam (TrillithAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.apvts.getParameter (id);
    jassert (param != nullptr);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline float getParam (TrillithAudioProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

/** Two channels of audio made by a generator, processed through a processor in
    blocks, with everything that came out kept. */
struct Run
{
    std::vector<float> inL, inR, outL, outR;
};

inline Run process (TrillithAudioProcessor& p, int numSamples, int blockSize,
                    const std::function<float (int)>& left,
                    const std::function<float (int)>& right = {},
                    int bufferChannels = 2,
                    const std::function<void (int)>& beforeBlock = {})
{
    Run r;
    r.inL.resize ((size_t) numSamples);
    r.inR.resize ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        r.inL[(size_t) i] = left (i);
        r.inR[(size_t) i] = right ? right (i) : left (i);
    }
    r.outL.resize ((size_t) numSamples);
    r.outR.resize ((size_t) numSamples);

    juce::AudioBuffer<float> buffer (bufferChannels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int n = juce::jmin (blockSize, numSamples - start);
        if (beforeBlock)
            beforeBlock (start);
        buffer.setSize (bufferChannels, n, false, false, true);
        buffer.clear();
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, r.inL[(size_t) (start + i)]);
            if (bufferChannels > 1)
                buffer.setSample (1, i, r.inR[(size_t) (start + i)]);
        }
        p.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            r.outL[(size_t) (start + i)] = buffer.getSample (0, i);
            r.outR[(size_t) (start + i)] = bufferChannels > 1 ? buffer.getSample (1, i) : 0.0f;
        }
    }
    return r;
}

/** Prepares a processor whose pitch engine is left dry ("mix" 0, short window):
    the engine then hands on its input delayed by its latency, bit for bit.
    Returns that latency. */
inline int prepareDry (TrillithAudioProcessor& p, double sampleRate, int blockSize)
{
    setParam (p, "mix", 0.0f);
    setParam (p, "quality", 0.0f);
    p.prepareToPlay (sampleRate, blockSize);
    return p.engine.latencySamples;
}

/** The run with its first `latency` output samples dropped, so that every output
    sample stands beside the input sample it came from. */
inline Run aligned (Run r, int latency)
{
    const auto n = r.outL.size() - (size_t) latency;
    r.outL.erase (r.outL.begin(), r.outL.begin() + latency);
    r.outR.erase (r.outR.begin(), r.outR.begin() + latency);
    r.inL.resize (n);
    r.inR.resize (n);
    return r;
}

inline float sine (int i, double freq = 440.0, double sr = 48000.0, float amp = 0.5f)
{
    return amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / sr);
}

inline juce::AudioProcessor::BusesLayout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace trltest
