// Placeholder until the message log lands.
#include "velmora_plc.h"
extern "C" {
PLC_API int LogMessage(uint8_t, const char *, uint32_t) { return 1; }
PLC_API uint32_t GetLogCount(uint8_t) { return 0; }
// Writes through none of its pointers, so the caller's buffer and outputs keep what they held
// before.
PLC_API uint32_t GetLogMessage(uint8_t, uint32_t, char *, uint32_t, uint32_t *, uint32_t *, uint32_t *) { return 0; }
PLC_API void ResetLogCount(void) {}
}
