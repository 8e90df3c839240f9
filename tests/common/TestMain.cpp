#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // One message manager and desktop for the whole run, as the app has.
    juce::ScopedJuceInitialiser_GUI gui;

    return RUN_ALL_TESTS();
}
