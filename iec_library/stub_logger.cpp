// Placeholder until the logger block lands.
#include "velmora_plc.h"
struct LOGGER { int unused; };
extern "C" {
PLC_API void LOGGER_init__(LOGGER *, IEC_BOOL) {}
PLC_API void LOGGER_body__(LOGGER *) {}
}
