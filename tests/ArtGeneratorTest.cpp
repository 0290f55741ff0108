// The art generator draws what is committed: one patch and one photo are drawn
// again from the embedded layout and typefaces and compared with the resources.
#include "editor/Layout.h"
#include "editor/ModeArt.h"
#include "editor/Type.h"
#include "tools/artgen/PanelArtist.h"
#include "tools/artgen/PhotoArtist.h"

#include <gtest/gtest.h>

namespace
{
/** Largest channel difference, and the mean of the pixels' largest differences. */
std::pair<int, double> difference (const juce::Image& a, const juce::Image& b)
{
    int largest = 0;
    double total = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const int d = juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                      std::abs (p.getBlue() - q.getBlue()));
            largest = juce::jmax (largest, d);
            total += d;
        }
    return { largest, total / (a.getWidth() * a.getHeight()) };
}
} // namespace

TEST (ArtGenerator, RedrawsTheCommittedArt)
{
    const trl::face::Layout layout;
    const trl::face::Type type;
    const trl::artgen::PanelArtist panel (layout.root, type.regular, type.bold);

    const auto committed = trl::face::imageResource ("latch_key_lamp_unit.png");
    const auto drawn = panel.front ({ 177.5f, 246.0f, 65.0f, 11.0f }, true);
    ASSERT_EQ (drawn.getBounds(), committed.getBounds());
    EXPECT_LE (difference (drawn, committed).first, 2);

    EXPECT_LE (difference (panel.squareImage ("glow_key_lamp.png"), trl::face::imageResource ("glow_key_lamp.png")).first, 1);

    juce::var index;
    ASSERT_TRUE (juce::JSON::parse (trl::face::resourceData ("sprites.json").toString(), index).wasOk());
    EXPECT_EQ (juce::JSON::toString (panel.index()), juce::JSON::toString (index));

    // The photos are JPEG: compared within the codec's loss.
    const trl::artgen::PhotoArtist photos (type.regular, type.bold);
    const auto photo = trl::face::imageResource ("mode-reverb@1x.jpg");
    const auto [largest, mean] = difference (photos.photo (23, 1), photo);
    EXPECT_LT (mean, 2.5);
    EXPECT_LT (largest, 80);
}
