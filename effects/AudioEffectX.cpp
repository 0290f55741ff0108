/*
 * Implements what the ports have in common: parameter access by index, text output, the program
 * name, and saving and restoring parameters as a chunk. The values stay in the derived port's
 * array and are reached through the pointer given at construction, so a change made here lands
 * directly in what the port reads. Text goes out through copyCut, which writes a fixed number of
 * characters, so the receiving buffer must have the full size.
 */
#include "effects/AudioEffectX.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The first `length` characters of the source at most, the rest up to and including
// text[length] zeros (strncpy's padding and a NUL after the last).
void copyCut (char* text, const char* source, int length) noexcept
{
    // The fill runs to the end whatever the source holds, so text needs length + 1 characters: 9
    // for writeText, 65 for writeString, 25 for a program name.
    int n = 0;
    for (; n < length && source[n] != '\0'; ++n)
        text[n] = source[n];
    std::fill (text + n, text + length + 1, '\0');
}
} // namespace

// The derived port's array is not yet initialised while this constructor runs, so the pointer is
// stored here and not read through.
AudioEffectX::AudioEffectX (audioMasterCallback, const char* effectName, float* parameterValues,
                            const ParameterText* parameterTexts, int numParameters)
    : numParams (numParameters),
      portName (effectName),
      values (parameterValues),
      texts (parameterTexts)
{
    canDoSet.insert ("plugAsChannelInsert");
    canDoSet.insert ("plugAsSend");
    canDoSet.insert ("x2in2out");
    copyCut (programName, "Default", programNameLength);
}

void AudioEffectX::setParameter (int index, float value)
{
    // Stored without a clamp, unlike in setChunk, so a port that needs 0..1 bounds the value when
    // it renders.
    if (isParameter (index))
        values[index] = value;
}

float AudioEffectX::getParameter (int index)
{
    return isParameter (index) ? values[index] : 0.0f;
}

void AudioEffectX::getParameterName (int index, char* text)
{
    // An index out of range leaves text as it was.
    if (isParameter (index))
        writeText (texts[index].name, text);
}

void AudioEffectX::getParameterDisplay (int index, char* text)
{
    if (isParameter (index))
        writeDisplay (values[index], text);
}

void AudioEffectX::getParameterLabel (int index, char* text)
{
    if (isParameter (index))
        writeText (texts[index].label, text);
}

bool AudioEffectX::getEffectName (char* name)
{
    writeString (portName, name);
    return true;
}

int AudioEffectX::getPlugCategory()
{
    return 1;
}

bool AudioEffectX::getProductString (char* text)
{
    // The prefix takes 11 of the 64 characters, so a port name longer than 53 is cut.
    char product[stringLength + 1] = {};
    std::snprintf (product, sizeof (product), "airwindows %s", portName);
    writeString (product, text);
    return true;
}

bool AudioEffectX::getVendorString (char* text)
{
    writeString ("airwindows", text);
    return true;
}

int AudioEffectX::getVendorVersion()
{
    return 1000;
}

void AudioEffectX::getProgramName (char* name)
{
    copyCut (name, programName, programNameLength);
}

void AudioEffectX::setProgramName (char* name)
{
    copyCut (programName, name, programNameLength);
}

int AudioEffectX::getChunk (void** data, bool)
{
    // The block is handed over: no pointer to it is kept here, so the receiver has to release it
    // with free. If the allocation fails, *data is null and the size returned is 0.
    auto* block = static_cast<float*> (std::calloc (static_cast<size_t> (numParams), sizeof (float)));
    *data = block;
    if (block == nullptr)
        return 0;

    for (int i = 0; i < numParams; ++i)
        block[i] = values[i];
    return numParams * static_cast<int> (sizeof (float));
}

int AudioEffectX::setChunk (void* data, int size, bool)
{
    if (data == nullptr || size <= 0)
        return 0;

    // Only whole values inside the given block are read.
    const int count = std::min (numParams, size / static_cast<int> (sizeof (float)));
    const auto* block = static_cast<const unsigned char*> (data);
    for (int i = 0; i < count; ++i)
    {
        float v;
        // Copied bytewise because data need not be aligned for float. A size of 10 gives a count
        // of 2, and the parameters after those keep their values.
        std::memcpy (&v, block + static_cast<size_t> (i) * sizeof (float), sizeof (float));
        values[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }
    return 0;
}

int AudioEffectX::canDo (char* text)
{
    // The null test has to come first, since the lookup builds a std::string from text. The answer
    // is 1 or -1, not 0.
    return text != nullptr && canDoSet.count (text) != 0 ? 1 : -1;
}

void AudioEffectX::writeDisplay (double value, char* text)
{
    char formatted[stringLength] = {};
    std::snprintf (formatted, sizeof (formatted), "%.2f", value);
    writeText (formatted, text);
}

void AudioEffectX::writeText (const char* source, char* text)
{
    copyCut (text, source, textLength);
}

void AudioEffectX::writeString (const char* source, char* text)
{
    copyCut (text, source, stringLength);
}
