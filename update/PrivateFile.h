#pragma once

#include "UpdateFlavour.h"

#include <juce_core/juce_core.h>

KESTRUN_UPDATE_BEGIN

/** A file this process creates itself: creation fails when anything already stands under
    the name (a link included), and only this user may read or write it. */
class PrivateFile
{
public:
    PrivateFile() = default;
    ~PrivateFile();

    bool create (const juce::File& file);
    bool write (const void* data, size_t bytes);
    void close();

    bool isOpen() const;

private:
   #if JUCE_WINDOWS
    void* handle = nullptr;
   #else
    int fd = -1;
   #endif

    JUCE_DECLARE_NON_COPYABLE (PrivateFile)
};

KESTRUN_UPDATE_END
