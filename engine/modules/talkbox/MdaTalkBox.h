#pragma once

#include <memory>

namespace trl
{
/** Block front of the talkbox processor: plays the host's part for it. Values by
    index: 0 wet amount, 1 dry amount, 2 input swap (on above 0.5), 3 quality. */
class MdaTalkBox
{
public:
    MdaTalkBox();
    ~MdaTalkBox();

    /** Builds a fresh processor for the rate and largest block. Allocates. */
    void prepare (double sampleRate, int maxBlock);

    /** Stores a value 0 to 1 for the next block; indices outside 0..3 are ignored. */
    void setParameter (int index, double value) noexcept;

    /** One block of modulator and carrier into the same mono output on both
        channels; at most the prepared block (longer blocks are cut). */
    void process (const float* modulator, const float* carrier, float* leftOut, float* rightOut, int n) noexcept;

    /** Frame length and prediction order in use (0 before the first prepare). */
    int frameLength() const noexcept;
    int order() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace trl
