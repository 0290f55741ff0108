#pragma once

#include "effects/AudioEffect.h"

#include <set>
#include <string>

// The common frame of every effect port: sample rate, parameter storage and
// texts, program name, chunk and canDo. A port passes its name, its parameter
// array and the name/label table of its parameters; it implements the two
// process paths and, where its display differs from the raw value, the display.
class AudioEffectX : public AudioEffect
{
public:
    struct ParameterText
    {
        const char* name;
        const char* label;
    };

    AudioEffectX (audioMasterCallback master,
                  const char* effectName,
                  float* parameterValues,
                  const ParameterText* parameterTexts,
                  int numParameters);

    void setSampleRate (float rate) noexcept       { sampleRate = rate; }
    float getSampleRate() const noexcept           { return sampleRate; }
    int getNumParameters() const noexcept          { return numParams; }

    void setParameter (int index, float value) override;
    float getParameter (int index) override;
    void getParameterName (int index, char* text) override;
    void getParameterDisplay (int index, char* text) override;
    void getParameterLabel (int index, char* text) override;

    bool getEffectName (char* name) override;
    int getPlugCategory() override;
    bool getProductString (char* text) override;
    bool getVendorString (char* text) override;
    int getVendorVersion() override;

    void getProgramName (char* name) override;
    void setProgramName (char* name) override;

    int getChunk (void** data, bool preset) override;
    int setChunk (void* data, int size, bool preset) override;

    int canDo (char* text) override;

    static constexpr int textLength = 8;
    static constexpr int stringLength = 64;
    static constexpr int programNameLength = 24;

protected:
    bool isParameter (int index) const noexcept    { return index >= 0 && index < numParams; }

    // Sample rate relative to 44.1 kHz, formed afresh by every process call.
    double overallScale() const noexcept           { return static_cast<double> (sampleRate) * 0.000022675736961451248; }

    // "%.2f" of the value, cut to textLength characters.
    static void writeDisplay (double value, char* text);
    // The text cut to textLength characters, zero-padded, NUL after the last.
    static void writeText (const char* source, char* text);

private:
    static void writeString (const char* source, char* text);

    float sampleRate = 44100.0f;
    int numParams;
    char programName[programNameLength + 1] = {};
    std::set<std::string> canDoSet;

    const char* portName;
    float* values;
    const ParameterText* texts;
};
