#pragma once

#include "core/Parameters.h"
#include "core/UnitCharacter.h"
#include "engine/DspBasics.h"
#include "engine/rack/CreateModule.h"
#include "engine/rack/ModuleCatalogue.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace trltest
{
/** The rack modules that are built, from the catalogue, in id order. */
inline std::vector<trl::ModuleId> builtModules()
{
    std::vector<trl::ModuleId> ids;
    for (int m = 0; m < trl::moduleCount; ++m)
        if (trl::moduleCatalogue()[m].make != nullptr)
            ids.push_back (trl::moduleCatalogue()[m].id);
    return ids;
}

/** The on-switch identifiers of the built rack modules. */
inline std::vector<juce::String> builtModuleSwitches()
{
    std::vector<juce::String> ids;
    for (const auto id : builtModules())
        ids.push_back (juce::String (trl::moduleInfo (id).idPrefix) + "On");
    return ids;
}

/** One rack module built by createModule, with parameter values of its own at their
    defaults, prepared at a rate and run on generated stereo signals. */
struct ModuleRig
{
    explicit ModuleRig (trl::ModuleId moduleId, double sampleRate = 48000.0, int maxBlock = 512)
        : id (moduleId), module (trl::createModule (moduleId))
    {
        const auto& info = trl::moduleInfo (id);
        for (int s = 0; s < trl::moduleSlotCount; ++s)
            if (info.params[s].id != nullptr)
            {
                values[s].store (info.params[s].defaultValue);
                module->params[s] = &values[s];
            }
        context.sampleRate = sampleRate;
        context.maxBlockSize = maxBlock;
        module->prepare (context);
        module->reset();
    }

    /** Sets the slot whose own identifier (after the key) is slotId. */
    void set (const char* slotId, float value)
    {
        const auto& info = trl::moduleInfo (id);
        for (int s = 0; s < trl::moduleSlotCount; ++s)
            if (info.params[s].id != nullptr && std::strcmp (info.params[s].id, slotId) == 0)
            {
                values[s].store (value);
                return;
            }
        throw std::invalid_argument (slotId);
    }

    void voice (int unit, bool linked)
    {
        character.unit.store (unit);
        character.linked.store (linked);
        module->character = &character;
    }

    struct Out
    {
        std::vector<float> left, right;
    };

    /** Runs n samples in blocks; right defaults to the left generator. */
    Out run (int n, const std::function<float (int)>& left, const std::function<float (int)>& right = {}, int block = 0)
    {
        if (block <= 0)
            block = context.maxBlockSize;
        Out o;
        o.left.resize ((size_t) n);
        o.right.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            o.left[(size_t) i] = left (position + i);
            o.right[(size_t) i] = right ? right (position + i) : left (position + i);
        }
        for (int start = 0; start < n; start += block)
            module->process (o.left.data() + start, o.right.data() + start, std::min (block, n - start), context);
        position += n;
        return o;
    }

    trl::ModuleId id;
    std::unique_ptr<trl::Module> module;
    std::atomic<float> values[trl::moduleSlotCount] {};
    kestrun::unit::UnitCharacter character;
    trl::ProcessContext context;
    int position = 0; // samples generated so far: generators see the running time
};

inline double rms (const std::vector<float>& x, size_t from = 0, size_t to = 0)
{
    if (to == 0 || to > x.size())
        to = x.size();
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += (double) x[i] * x[i];
    return std::sqrt (s / (double) std::max<size_t> (1, to - from));
}

inline double toDb (double gain) { return 20.0 * std::log10 (gain); }

inline std::function<float (int)> tone (double hz, double amplitude, double sampleRate = 48000.0)
{
    return [=] (int i) { return (float) (amplitude * std::sin (2.0 * trl::pi * hz * i / sampleRate)); };
}

/** Amplitude of the hz component of x[from..to) (use whole periods). */
inline double toneAmplitude (const std::vector<float>& x, size_t from, size_t to, double hz, double sampleRate)
{
    std::complex<double> sum;
    const double w = 2.0 * trl::pi * hz / sampleRate;
    for (size_t n = from; n < to; ++n)
        sum += (double) x[n] * std::polar (1.0, -w * (double) n);
    return 2.0 * std::abs (sum) / (double) (to - from);
}

/** Magnitude in dB at hz of an impulse response. */
inline double responseDb (const std::vector<float>& h, double hz, double sampleRate)
{
    std::complex<double> sum;
    const double w = 2.0 * trl::pi * hz / sampleRate;
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double) h[n] * std::polar (1.0, -w * (double) n);
    return toDb (std::abs (sum));
}

/** Deterministic white noise in -1..1. */
/** A voice-like test signal at t seconds: eight harmonics of 180 Hz in rounds of
    `sections` sections of 1 / sectionsPerSecond s each. Section 1 carries a hiss burst
    (level `burst`, else 0.02), section 2 is silent, the last is loud, the others quiet. */
inline float voiceLike (double t, float hiss, double sectionsPerSecond, int sections, double quiet, double loud, double burst)
{
    const int section = (int) (t * sectionsPerSecond) % sections;
    if (section == 2)
        return 0.0f;
    double v = 0.0;
    for (int h = 1; h <= 8; ++h)
        v += std::sin (2.0 * juce::MathConstants<double>::pi * 180.0 * h * t) / h;
    const double level = section == sections - 1 ? loud : quiet;
    return (float) (level * (0.5 * v + (section == 1 ? burst * hiss : 0.02 * hiss)));
}

struct Noise
{
    explicit Noise (unsigned seed = 1) : state (seed) {}
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return (float) ((double) (state >> 8) / 8388608.0 - 1.0);
    }
    unsigned state;
};
} // namespace trltest
