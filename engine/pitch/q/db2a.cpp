/*
 * Builds the amplitude table when table() first runs and binds the shared reference to it; entry
 * 20 holds 10^0.1, about 1.259, for 2 dB.
 */
#include "db2a.h"

#include <cmath>

namespace cycfi::q::detail
{
namespace
{
struct InvDbTable
{
    float values[inv_db_table_size];

    InvDbTable()
    {
        for (int k = 0; k < inv_db_table_size; ++k)
            values[k] = float (std::pow (10.0, double (k) / 200.0));
    }
};

const InvDbTable& table()
{
    static const InvDbTable instance;
    return instance;
}
} // namespace

const float (&inv_db_table)[inv_db_table_size] = table().values;
} // namespace cycfi::q::detail
