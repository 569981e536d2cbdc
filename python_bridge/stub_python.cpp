// Placeholder until the Python bridge lands.
#include "velmora_plc.h"
// These types only complete the signatures below. eval_record.h defines the same names with the
// real cells, so this unit and the full bridge cannot be linked into one program.
struct PYTHON_EVAL { int unused; };
struct PYTHON_POLL { int unused; };
struct PYTHON_GEAR { int unused; };
extern "C" {
PLC_API int __init_py_ext(int, char **) { return 0; }
PLC_API void __retrieve_py_ext(void) {}
PLC_API void __publish_py_ext(void) {}
// Still wakes a host thread that is blocked waiting for commands.
PLC_API void __cleanup_py_ext(void) { UnBlockPythonCommands(); }
PLC_API void __PythonEvalFB(int, PYTHON_EVAL *) {}
// Null is also what the full bridge returns on shutdown; the id is left unwritten.
PLC_API char *PythonIterator(char *, void **) { return nullptr; }
PLC_API void PYTHON_EVAL_init__(PYTHON_EVAL *, IEC_BOOL) {}
PLC_API void PYTHON_EVAL_body__(PYTHON_EVAL *) {}
PLC_API void PYTHON_POLL_init__(PYTHON_POLL *, IEC_BOOL) {}
PLC_API void PYTHON_POLL_body__(PYTHON_POLL *) {}
PLC_API void PYTHON_GEAR_init__(PYTHON_GEAR *, IEC_BOOL) {}
PLC_API void PYTHON_GEAR_body__(PYTHON_GEAR *) {}
}
