// Placeholder until tick alignment lands.
#include "velmora_plc.h"
extern "C" PLC_API void align_tick(int) {}
