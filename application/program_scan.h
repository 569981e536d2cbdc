// The parts of one controller scan, shared by the units that implement them.
#pragma once

#include "application/program.h"

namespace plc::app {

// Refills BIT_WEIGHT with 2^(i - 1) and the 18 table arrays with the rows of
// the three modes; a forced array keeps its contents.
void load_weights(PROGRAMZANDRIX &p);
void load_tables(PROGRAMZANDRIX &p);

// The blocks of modes 1, 2 and 4 in this order: each runs when MODE names it
// at that moment, searches its transitions, switches the mode where its table
// says so and otherwise composes OUTPUT_WORD.
void run_mode_blocks(PROGRAMZANDRIX &p);

// Writes an index cell of a FOR loop. These indices belong to the loops
// alone and are written whether or not they are forced.
inline void set_loop_index(plc::Cell<IEC_INT> &c, int v) {
    plc::store_value(c.value, static_cast<IEC_INT>(v));
}

}  // namespace plc::app
