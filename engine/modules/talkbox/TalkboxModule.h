#pragma once

#include "engine/CarrierT.h"
#include "engine/EqualPowerMix.h"
#include "engine/Level.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"
#include "engine/modules/talkbox/MdaTalkBox.h"

#include <vector>

namespace trl
{
/** The TALKBOX rack module: the voice, folded to mono, shapes a four-note synth
    played from the held notes or the voice's own pitch. The talkbox answers two
    frames late; the module reports that as its latency and delays the dry voice by it. */
class TalkboxModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    enum Slot : int
    {
        carrierKind,
        quality,
        octave,
        detune,
        glide,
        level,
        mix,
    };

    static const ModuleInfo& info();

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    int getLatencySamples() const override { return latencySamples; }
    /** Two frames of the talkbox (16.33 ms each at every rate from 8 kHz): how long the
        last frame rings once the voice has stopped. A constant, since the host asks for
        the tail from any thread. */
    double getTailSeconds() const override { return 0.033; }
    int getDrainSamples (double sampleRate) const override;

    /** The engine, for inspection of its frame length and order. */
    const MdaTalkBox& engine() const noexcept { return talkbox; }

private:
    /** Builds the talkbox afresh and sends it its fixed values. */
    void startEngine();
    /** Clears the synth and the mixer. */
    void resetAroundEngine();

    double sampleRate = 44100.0;
    int maxBlock = 512;
    int latencySamples = 0;
    MdaTalkBox talkbox;
    CarrierT<4> carrier;
    std::vector<float> modulator;
    std::vector<float> carrierBuffer;
    Level outputLevel;
    EqualPowerMix mixer { 4096 };
};
} // namespace trl
