#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The test thread is the message thread: gestures, timers and the edit history rely on it.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
