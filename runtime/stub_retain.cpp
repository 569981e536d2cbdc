// Placeholder until the retain store lands.
#include "velmora_plc.h"
extern "C" {
PLC_API retain_info_t retain_info;
PLC_API FILE *retain_buffer;
PLC_API uint32_t retain_crc;
const char rb_file[] = "retain_buffer_file";
const char rb_file_bckp[] = "retain_buffer_file.bak";
PLC_API void InitRetain(void) {}
// Returns 1 without opening a file, as the file store does when the retained size is 0.
PLC_API int CheckRetainBuffer(void) { return 1; }
PLC_API int CheckRetainFile(const char *) { return 0; }
PLC_API int CheckFileCRC(FILE *) { return 0; }
PLC_API int CheckFilehash(void) { return 0; }
// Leaves the destination untouched, so a variable keeps the value it had before the call.
PLC_API void Remind(unsigned int, unsigned int, void *) {}
PLC_API void EndRetainRestore(void) {}
PLC_API int RetainSaveNeeded(void) { return 0; }
PLC_API void InValidateRetainBuffer(void) {}
PLC_API void Retain(unsigned int, unsigned int, void *) {}
PLC_API void ValidateRetainBuffer(void) {}
PLC_API void CleanupRetain(void) {}
// Hands the running value back unchanged, so a chain started from 0 stays 0.
PLC_API uint32_t GenerateCRC32Sum(const void *, unsigned int, uint32_t r) { return r; }
}
