#pragma once

#include <cstdint>
#include <string>

namespace kestrun::airwindows
{

// One instance of a hosted effect algorithm, made by create() and owned by a
// single holder. Processing is stereo; inputs and outputs may be the same.
class Effect
{
public:
    Effect() = default;
    Effect (const Effect&) = delete;
    Effect& operator= (const Effect&) = delete;

    virtual ~Effect() = default;

    virtual const char* name() const = 0;
    virtual uint64_t seed() const = 0;
    virtual void setSampleRate (double rate) = 0;
    virtual int numParameters() const = 0;
    virtual void setParameter (int index, float value) = 0;
    virtual float getParameter (int index) = 0;
    virtual std::string parameterName (int index) = 0;
    virtual std::string parameterDisplay (int index) = 0;
    virtual void process (float** inputs, float** outputs, int frames) = 0;
    virtual void process (double** inputs, double** outputs, int frames) = 0;
    virtual void reset() = 0;
};

} // namespace kestrun::airwindows
