/*
 * Sets the abstract interface through which a caller drives an effect port: block processing in
 * float or double, parameters by index, descriptive texts, program name, state chunks and
 * capability queries.
 */
#pragma once

// The operation set of an effect port. The host-side structure is only ever
// referred to through pointers, so it is declared and never defined here.
struct AEffect;

using audioMasterCallback = long (*) (AEffect*, int, int, long, void*, float);

class AudioEffect
{
public:
    AudioEffect() = default;
    // An AudioEffectX holds a pointer to the parameter array inside its own derived object, so a
    // copy would keep working on the source's array.
    AudioEffect (const AudioEffect&) = delete;
    AudioEffect& operator= (const AudioEffect&) = delete;

    // The createEffectInstance functions return a derived port as AudioEffect*, so deleting
    // through that pointer needs a virtual destructor.
    virtual ~AudioEffect() = default;

    virtual void processReplacing (float** inputs, float** outputs, int frames) = 0;
    virtual void processDoubleReplacing (double** inputs, double** outputs, int frames) = 0;

    virtual void setParameter (int index, float value) = 0;
    virtual float getParameter (int index) = 0;
    virtual void getParameterName (int index, char* text) = 0;
    virtual void getParameterDisplay (int index, char* text) = 0;
    virtual void getParameterLabel (int index, char* text) = 0;

    virtual bool getEffectName (char* name) = 0;
    virtual int getPlugCategory() = 0;
    virtual bool getProductString (char* text) = 0;
    virtual bool getVendorString (char* text) = 0;
    virtual int getVendorVersion() = 0;

    virtual void getProgramName (char* name) = 0;
    virtual void setProgramName (char* name) = 0;

    virtual int getChunk (void** data, bool preset) = 0;
    virtual int setChunk (void* data, int size, bool preset) = 0;

    virtual int canDo (char* text) = 0;
};
