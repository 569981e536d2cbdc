// Module constructor and destructor, run by the loader when the module is
// loaded and unloaded. They are not part of the host's interface.
#include "platform/platform.h"

extern "C" {

PLC_API plc_critical_section_t Atomic64CS;

__attribute__((constructor)) void velmora_dll_init(void) { plat::cs_init(&Atomic64CS); }

__attribute__((destructor)) void velmora_dll_destroy(void) { plat::cs_delete(&Atomic64CS); }

}  // extern "C"
