#pragma once

#include "core/Parameters.h"

#include <array>

namespace trl
{
namespace encoders
{
/** One module's row: the slot-identifier suffix each encoder shows, or null. */
struct Row
{
    ModuleId module;
    std::array<const char*, 8> suffix;
};

struct Table
{
    std::array<Row, moduleCount> t;
};

const Table& table();
} // namespace encoders

/** Index of the module slot that `encoder` (0 to 7) shows, or -1 when none. */
int encoderSlot (ModuleId module, int encoder);
} // namespace trl
