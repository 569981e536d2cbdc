// The standard functions of the application unit, in the uniform calling form:
// EN, address of ENO (or null), operand count, first operand, further operands
// as variadic arguments. They are private to the module.
#pragma once

#include "velmora_plc.h"

extern "C" {
IEC_UINT ADD__UINT__UINT(IEC_BOOL EN, IEC_BOOL *ENO, IEC_UINT param_count, IEC_UINT op1, ...);
IEC_BOOL EQ__BOOL__UINT(IEC_BOOL EN, IEC_BOOL *ENO, IEC_UINT param_count, IEC_UINT op1, ...);
IEC_BOOL AND__BOOL__BOOL(IEC_BOOL EN, IEC_BOOL *ENO, IEC_UINT param_count, IEC_BOOL op1, ...);
IEC_REAL MAX__REAL__REAL(IEC_BOOL EN, IEC_BOOL *ENO, IEC_UINT param_count, IEC_REAL op1, ...);
IEC_BOOL LE_TIME(IEC_BOOL EN, IEC_BOOL *ENO, IEC_UINT param_count, IEC_TIME op1, ...);
}
