// Placeholder until the debugger lands.
#include "velmora_plc.h"
extern "C" {
PLC_API uint8_t debug_buffer[PLC_DEBUG_BUFFER_SIZE];
// Flags are cleared so a caller testing them finds no bit set; the real-value pointer stays
// unwritten.
PLC_API void *UnpackVar(dbgvardsc_t *, void **, char *flags) { *flags = 0; return nullptr; }
PLC_API void __for_each_variable_do(void (*)(dbgvardsc_t *)) {}
PLC_API void RegisterDebugVariable(uint32_t, void *) {}
PLC_API void ResetDebugVariables(void) {}
PLC_API void ResetDebugVariablesIterator(dbgvardsc_t *) {}
PLC_API uint32_t GetRetainSize(void) { return 0; }
PLC_API void GetRetainSizeIterator(dbgvardsc_t *) {}
PLC_API int __init_debug(void) { return 0; }
PLC_API void __publish_debug(void) {}
// Publishing signals nothing here, so this is the one call that can release a host waiting in
// GetDebugData.
PLC_API void __cleanup_debug(void) { InitiateDebugTransfer(); }
PLC_API void __retrieve_debug(void) {}
PLC_API int GetDebugData(uint32_t *tick, uint32_t *size, void **buffer) {
    // On failure size and buffer stay unwritten; on success the snapshot is empty.
    if (WaitDebugData(tick)) return 1;
    *size = 0; *buffer = debug_buffer; return 0;
}
// Zero means no busy buffer was freed.
PLC_API int FreeDebugData(void) { return 0; }
PLC_API void DebugIterator(dbgvardsc_t *) {}
PLC_API void RetainIterator(dbgvardsc_t *) {}
PLC_API void RemindIterator(dbgvardsc_t *) {}
}
