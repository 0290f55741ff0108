#pragma once

#include <juce_core/juce_core.h>

#include <stdlib.h>

/** A folder of its own under the system's temp folder, removed with its contents
    at the end. Made by mkdtemp, so test processes running side by side never share
    one (checking a name and then creating it races between processes). */
struct TempFolder
{
    explicit TempFolder (const char* stem = "trillith-test")
    {
        const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
       #if JUCE_WINDOWS
        folder = temp.getChildFile (juce::String (stem) + "-" + juce::Uuid().toString());
        folder.createDirectory();
       #else
        auto pattern = temp.getChildFile (juce::String (stem) + "-XXXXXX").getFullPathName().toStdString();
        if (mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (juce::String (pattern));
       #endif
    }

    ~TempFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    juce::File folder;
};
