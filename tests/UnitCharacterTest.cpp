/*
 * Checks how a unit number, a link flag and a use select the small deviation applied to a gain or
 * a control value. Each test fills a UnitCharacter and passes its address to gainOf,
 * applyToControl or outputTrim. Linked, both sides share row 0; unlinked, left and right read rows
 * of their own.
 */
#include "core/UnitCharacter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrun::unit;

namespace
{
double dB (double gain) { return 20.0 * std::log10 (gain); }
}

TEST (UnitCharacter, DriveGainFollowsUnitAndLink)
{
    UnitCharacter c;
    c.unit = 2;
    EXPECT_NEAR (dB (gainOf (&c, entry::driveDrive, Use::left)), -0.364, 1e-9);
    EXPECT_NEAR (dB (gainOf (&c, entry::driveDrive, Use::right)), -0.364, 1e-9);
    // Unlinking separates the sides: -0.418 dB left against -0.436 dB right, where both read
    // -0.364 dB before.
    c.linked = false;
    EXPECT_NEAR (dB (gainOf (&c, entry::driveDrive, Use::left)), -0.418, 1e-9);
    EXPECT_NEAR (dB (gainOf (&c, entry::driveDrive, Use::right)), -0.436, 1e-9);
    // A single-value use reads row 0 whatever the link flag says.
    EXPECT_NEAR (dB (gainOf (&c, entry::driveDrive, Use::single)), -0.364, 1e-9);
}

TEST (UnitCharacter, NeutralRowsLeaveTheValueUnchanged)
{
    UnitCharacter c;
    c.unit = 3;
    // Row 0 of the mid frequency is exactly 1 for unit 3: unchanged, and not clamped either.
    EXPECT_EQ (applyToControl (&c, entry::eqMidFreq, 25000.0, 20.0, 20000.0, Use::left), 25000.0);
    // The unlinked rows are factors near 1: 1000 * 1.00101 = 1001.01 on the left, 1000 * 0.99991 =
    // 999.91 on the right.
    c.linked = false;
    EXPECT_DOUBLE_EQ (applyToControl (&c, entry::eqMidFreq, 1000.0, 20.0, 20000.0, Use::left), 1001.01);
    EXPECT_DOUBLE_EQ (applyToControl (&c, entry::eqMidFreq, 1000.0, 20.0, 20000.0, Use::right), 999.91);
}

TEST (UnitCharacter, ControlsAreOffsetOrScaledThenClamped)
{
    UnitCharacter c;
    c.unit = 1;
    EXPECT_DOUBLE_EQ (applyToControl (&c, entry::compThreshold, -20.0, -60.0, 0.0), -20.203);
    // The threshold's offset is -0.203, so -59.9 would land at -60.103 and is held at the lower
    // limit.
    EXPECT_DOUBLE_EQ (applyToControl (&c, entry::compThreshold, -59.9, -60.0, 0.0), -60.0);
    EXPECT_DOUBLE_EQ (applyToControl (&c, entry::compRatio, 4.0, 1.0, 20.0), 4.0 * 1.00592);
}

TEST (UnitCharacter, NoUnitOrNoEntryGivesNeutralValues)
{
    UnitCharacter c;
    // Units 1 to 3 have values; the numbers just outside and a negative one must give exact
    // neutrality, hence EXPECT_EQ.
    for (int u : { 0, 4, -1 })
    {
        c.unit = u;
        EXPECT_EQ (gainOf (&c, entry::driveDrive), 1.0) << u;
        EXPECT_EQ (applyToControl (&c, entry::compRatio, 4.0, 1.0, 20.0), 4.0) << u;
    }
    c.unit = 1;
    // The unit is valid here, so the unchanged 4.0 comes from the entry index alone.
    EXPECT_EQ (applyToControl (&c, 24, 4.0, 1.0, 20.0), 4.0);
    EXPECT_EQ (applyToControl (nullptr, entry::compRatio, 4.0, 1.0, 20.0), 4.0);
    for (int u : { 1, 2, 3 })
    {
        c.unit = u;
        EXPECT_EQ (outputTrim (&c), 1.0);
    }
}
