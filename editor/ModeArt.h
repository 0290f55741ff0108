#pragma once

#include <juce_graphics/juce_graphics.h>

namespace trl::face::modeart
{
/** One module's photo: its slug in the resource names "mode-<slug>@1x.jpg" / "@2x.jpg". */
struct Photo
{
    const char* slug;
};

/** The 24 photo records in module order. */
inline constexpr Photo all[24] = { { "harmony" }, { "octaver" }, { "doubler" }, { "vibrato" }, { "dive" },
                                   { "freqshift" }, { "vocoder" }, { "talkbox" }, { "ringmod" }, { "distort" },
                                   { "crush" }, { "filter" }, { "comp" }, { "deess" }, { "gate" },
                                   { "eq" }, { "air" }, { "width" }, { "granular" }, { "phaser" },
                                   { "chorus" }, { "delay" }, { "shimmer" }, { "reverb" } };

/** The photo record of a module id 0 to 23, or null. */
inline const Photo* photoFor (int module)
{
    return module >= 0 && module < 24 ? &all[module] : nullptr;
}

/** The resource file name of a photo at a scale: "@2x" from scale 2 up, else "@1x". */
inline juce::String resourceName (const Photo& photo, int scale)
{
    return juce::String ("mode-") + photo.slug + "@" + (scale >= 2 ? "2" : "1") + "x.jpg";
}

/** The whole strip image at scale 1 or 2 (decoded once, then shared). */
juce::Image photoStrip (const Photo& photo, int scale);

/** The strip's first frame (aspect 300:74). */
juce::Image photoStill (const Photo& photo, int scale);

/** The number of whole frames in the strip. */
int frameCount (const Photo& photo, int scale);

/** The first 300:74 frame of a strip (the strip itself when it is one frame or
    shorter), and the number of whole frames in it; these serve the two above. */
juce::Image firstFrame (const juce::Image& strip);
int framesIn (const juce::Image& strip);

/** What the photo of a module shows; "" outside 0 to 23. */
const char* subjectOf (int module);
} // namespace trl::face::modeart
