/*
 * Loads photo strips, whose frames are stacked from top to bottom, and hands out the whole strip,
 * its first frame or its number of frames. Requests by photo and scale go through photoStrip,
 * which decodes a resource once and then serves it from the cache. Frame height is not stored
 * anywhere but derived from the strip's width, so the artwork has to keep the 300 by 74
 * proportion.
 */
#include "editor/ModeArt.h"

#include "editor/Layout.h"

#include <cmath>
#include <map>

namespace trl::face::modeart
{
namespace
{
/** Decoded photos by resource name, missing ones included; released at shutdown. */
class Cache : public juce::DeletedAtShutdown
{
public:
    // Clears the singleton's static pointer, which would otherwise dangle after JUCE deletes the
    // cache at shutdown.
    ~Cache() override { clearSingletonInstance(); }

    std::map<juce::String, juce::Image> images;

    // This form of singleton takes no lock, so the photo functions have to be called from one
    // thread.
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (Cache)
};

JUCE_IMPLEMENT_SINGLETON (Cache)

int frameHeight (int width)
{
    // A strip 600 px wide has frames 148 px high.
    return static_cast<int> (std::lround (static_cast<double> (width) * 74.0 / 300.0));
}
} // namespace

juce::Image photoStrip (const Photo& photo, int scale)
{
    const auto name = resourceName (photo, scale);
    auto& images = Cache::getInstance()->images;
    if (const auto found = images.find (name); found != images.end())
        return found->second;
    // A null image is stored as well, so a missing resource is searched for only once.
    return images[name] = imageResource (name);
}

juce::Image photoStill (const Photo& photo, int scale)
{
    return firstFrame (photoStrip (photo, scale));
}

int frameCount (const Photo& photo, int scale)
{
    return framesIn (photoStrip (photo, scale));
}

juce::Image firstFrame (const juce::Image& strip)
{
    if (! strip.isValid())
        return {};
    // A strip shorter than one frame is returned whole instead of being clipped past its end.
    const int h = juce::jmin (strip.getHeight(), frameHeight (strip.getWidth()));
    return h == strip.getHeight() ? strip : strip.getClippedImage ({ 0, 0, strip.getWidth(), h });
}

int framesIn (const juce::Image& strip)
{
    if (! strip.isValid() || strip.getWidth() == 0)
        return 0;
    const int h = frameHeight (strip.getWidth());
    // Whole frames only: 300 by 740 gives 10, and leftover rows are ignored. A width of 1 or 2
    // rounds to height 0, hence the check before dividing.
    return h == 0 ? 0 : strip.getHeight() / h;
}

const char* subjectOf (int module)
{
    // The position in the table is the module number, so reordering entries changes which text a
    // module gets.
    static const char* const subjects[24] = {
        "a rack harmony processor, its ratio readout",
        "an octave pedal, plugged in",
        "two tape machines side by side, an oscillator on the second",
        "a photocell vibe unit and its speed treadle",
        "a treadle pitch pedal, rocked heel-down, plugged in",
        "a modular frequency-shifter module on its side, its shift dial turning",
        "a keyboard vocoder with its gooseneck mic, its meter lit",
        "a talk box on the floor, its clear tube fitted",
        "a ring-modulator pedal, its carrier frequency knob",
        "a distortion stompbox, plugged in",
        "an 80s rack sampler, its display showing the rate and resolution",
        "a keyboard synthesizer's filter section, its cutoff knob turning",
        "an optical levelling amplifier, photographed from the front",
        "a rack de-esser module in its frame, its meter lit",
        "a gate module on its side, its atten. ladder lit",
        "a passive tube program EQ, from a little to the left",
        "an air-band EQ module, photographed on its side",
        "a stereo pair of pencil mics on a bar, splayed",
        "a tape splicing block, a razor blade and tape fragments cut to the grain size",
        "a phase pedal's SPEED knob, plugged in",
        "a stereo chorus floor unit, plugged in",
        "a tape echo, lid open, its deck cover off",
        "a rack pitch shifter, its display reading the interval and the decay",
        "a steel reverb plate in its frame, lid off",
    };
    return module >= 0 && module < 24 ? subjects[module] : "";
}
} // namespace trl::face::modeart
