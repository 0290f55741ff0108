// Writes the panel art, the art index, the wordmark and the module photos into the
// resources folder. The output is committed; a build never runs this program.
// Usage: trillith_artgen [resources-folder [contact-sheet.png]]
#include "PanelArtist.h"
#include "PhotoArtist.h"
#include "editor/ModeArt.h"

#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace
{
// Gives a null pointer for a missing, unreadable or empty file, which main tests for before it
// draws anything.
juce::Typeface::Ptr typefaceFrom (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.isEmpty())
        return {};
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

bool write (const juce::File& file, const juce::Image& image, juce::ImageFileFormat& format)
{
    // A FileOutputStream opened on an existing file starts at its end, so without the delete a
    // second run would append the new picture to the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! format.writeImageToStream (image, out))
    {
        std::cerr << "Cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative folder is taken from the working directory; getChildFile also accepts an absolute
    // path and then ignores that directory.
    const juce::File dir = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                    : juce::File (TRILLITH_RESOURCES_DIR);

    juce::var layout;
    // A missing file reads as an empty string, which yields no object, so it ends here too, before
    // any output has been touched.
    if (! juce::JSON::parse (dir.getChildFile ("Layout.json").loadFileAsString(), layout).wasOk() || ! layout.isObject())
    {
        std::cerr << "\"" << dir.getChildFile ("Layout.json").getFullPathName() << "\" is not a layout document.\n";
        return 1;
    }
    const auto regular = typefaceFrom (dir.getChildFile ("DMSans-Regular.ttf"));
    const auto bold = typefaceFrom (dir.getChildFile ("DMSans-Bold.ttf"));
    if (regular == nullptr || bold == nullptr)
    {
        std::cerr << "The DM Sans typefaces are missing from \"" << dir.getFullPathName() << "\".\n";
        return 1;
    }

    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.86f);

    const trl::artgen::PanelArtist panel (layout, regular, bold);
    // The first failed write ends the run with 1, and files written before it stay in place.
    for (const auto& art : panel.allImages())
        if (! write (dir.getChildFile (art.file), art.image, png))
            return 1;
    if (! dir.getChildFile ("sprites.json").replaceWithText (juce::JSON::toString (panel.index()) + "\n"))
        return 1;

    const trl::artgen::PhotoArtist photos (regular, bold);
    for (int m = 0; m < 24; ++m)
        for (const int scale : { 1, 2 })
            if (! write (dir.getChildFile (trl::face::modeart::resourceName (*trl::face::modeart::photoFor (m), scale)),
                         photos.photo (m, scale), jpeg))
                return 1;

    // Optionally a contact sheet of every photo at scale 2, for looking them over.
    if (argc > 2)
    {
        // Two columns of twelve cells, 600 by 148 pixels each, make 1200 by 1776. Photo 13 goes to
        // column 13 / 12 = 1 and row 13 % 12 = 1, so its corner is at (600, 148).
        juce::Image sheet (juce::Image::RGB, 2 * 600, 12 * 148, true);
        juce::Graphics g (sheet);
        for (int m = 0; m < 24; ++m)
            g.drawImageAt (photos.photo (m, 2), (m / 12) * 600, (m % 12) * 148);
        if (! write (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), sheet, png))
            return 1;
    }

    std::cout << "Wrote the panel art and module photos to " << dir.getFullPathName() << "\n";
    return 0;
}
