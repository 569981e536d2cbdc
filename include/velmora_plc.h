/*
 * velmora_plc.h - the exported C interface of the soft-PLC application module.
 *
 * A host loads the module (LoadLibrary / dlopen), may set PLC_ID and
 * common_ticktime__, calls startPLC, and from then on works with the running
 * controller only through the calls and variables declared here. Every name is
 * a plain, undecorated C symbol of the module. The header is usable from C and
 * C++; it declares the module's own definitions, so it is also the reference
 * that keeps the module and its hosts in agreement.
 */
#ifndef VELMORA_PLC_H
#define VELMORA_PLC_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* clang-format off */
#if defined(VELMORA_PLC_BUILDING)
#  if defined(_WIN32)
#    define PLC_API __declspec(dllexport)
#  else
#    define PLC_API __attribute__((visibility("default")))
#  endif
#else
#  if defined(_WIN32) && !defined(VELMORA_PLC_STATIC)
#    define PLC_API __declspec(dllimport)
#  else
#    define PLC_API
#  endif
#endif
/* clang-format on */

/* ---- Shared value types ------------------------------------------------ */

typedef uint8_t IEC_BOOL;
typedef int8_t IEC_SINT;
typedef int16_t IEC_INT;
typedef int32_t IEC_DINT;
typedef int64_t IEC_LINT;
typedef uint8_t IEC_USINT;
typedef uint16_t IEC_UINT;
typedef uint32_t IEC_UDINT;
typedef uint64_t IEC_ULINT;
typedef uint8_t IEC_BYTE;
typedef uint16_t IEC_WORD;
typedef uint32_t IEC_DWORD;
typedef uint64_t IEC_LWORD;
typedef float IEC_REAL;
typedef double IEC_LREAL;

/* Time value: seconds, then nanoseconds. TIME, __CURRENT_TIME and every time
 * stamp of the module use it. */
typedef struct {
    int32_t tv_sec;
    int32_t tv_nsec;
} IEC_TIME;

/* STRING value: a length (0 to 126) and 126 character bytes, no terminator. */
#define IEC_STR_LEN 126
typedef struct {
    uint8_t len;
    char body[IEC_STR_LEN];
} IEC_STRING;

/* The elementary types in the order of their type index, each with the size
 * of its value in bytes (STRING: its length byte and IEC_STR_LEN characters).
 * This one list feeds the module's descriptor table and every host's reading
 * of snapshots and force values: X(name, size) is expanded once per type. */
/* clang-format off */
#define PLC_ELEMENTARY_TYPES(X)                                                   \
    X(REAL, 4) X(LREAL, 8) X(SINT, 1) X(INT, 2) X(DINT, 4) X(LINT, 8)             \
    X(USINT, 1) X(UINT, 2) X(UDINT, 4) X(ULINT, 8) X(TIME, 8) X(BYTE, 1)          \
    X(WORD, 2) X(DWORD, 4) X(LWORD, 8) X(BOOL, 1) X(STRING, 127) X(DATE, 8)       \
    X(TOD, 8) X(DT, 8)
#define PLC_ELEMENTARY_TYPE_COUNT 20

/* A type code is an access-kind base plus a type index; the code
 * PLC_EMPTY_ENTRY marks a table entry that every walk skips. */
#define PLC_VALUE_CELL_BASE 0u
#define PLC_POINTER_CELL_BASE 20u
#define PLC_OUTPUT_POINTER_CELL_BASE 40u
#define PLC_EMPTY_ENTRY 60u

/* Flag bits of every value cell's flags byte. */
#define PLC_FLAG_TRACED   0x01u
#define PLC_FLAG_FORCED   0x02u
#define PLC_FLAG_RETAINED 0x04u
#define PLC_FLAG_OUTPUT   0x08u
/* clang-format on */

/* One entry of the variable descriptor table: the cell and its type code. */
typedef struct {
    void *ptr;
    uint32_t type;
} dbgvardsc_t;

/* A platform handle (a Win32 HANDLE on Windows). */
typedef void *plc_handle_t;

/* ---- Runtime kernel: start, stop, scan ---------------------------------- */

PLC_API int startPLC(int argc, char **argv);
PLC_API void stopPLC(void);
PLC_API void PLC_GetTime(IEC_TIME *now);
PLC_API void PLC_SetTimer(int64_t next, uint64_t period);
PLC_API int ForceSaveRetainReq(void);
PLC_API int __init(int argc, char **argv);
PLC_API void __run(void);
PLC_API void __cleanup(void);
PLC_API void PLC_timer_notify(void);
PLC_API void PlcLoop(void);
PLC_API void align_tick(int sync_align_ratio);

PLC_API extern uint32_t __tick;
PLC_API extern IEC_TIME __CURRENT_TIME;
PLC_API extern char *PLC_ID;
PLC_API extern plc_handle_t PLC_timer;
PLC_API extern plc_handle_t PLC_thread;
PLC_API extern int32_t PLC_shutdown;
PLC_API extern plc_handle_t debug_sem;
PLC_API extern plc_handle_t debug_wait_sem;
PLC_API extern plc_handle_t python_sem;
PLC_API extern plc_handle_t python_wait_sem;
PLC_API extern IEC_BOOL __DEBUG;

/* ---- Host synchronisation ------------------------------------------------ */

PLC_API int TryEnterDebugSection(void);
PLC_API void LeaveDebugSection(void);
PLC_API void InitiateDebugTransfer(void);
PLC_API int WaitDebugData(uint32_t *tick);
PLC_API int suspendDebug(int disable);
PLC_API void resumeDebug(void);
PLC_API int TryLockPython(void);
PLC_API void LockPython(void);
PLC_API void UnLockPython(void);
PLC_API int WaitPythonCommands(void);
PLC_API void UnBlockPythonCommands(void);
PLC_API int32_t AtomicCompareExchange(int32_t *atomicvar, int32_t compared, int32_t exchange);
PLC_API int64_t AtomicCompareExchange64(int64_t *atomicvar, int64_t compared, int64_t exchange);

/* The critical section behind AtomicCompareExchange64, as opaque storage of
 * the platform's size (CRITICAL_SECTION on Windows, a mutex elsewhere). */
typedef struct {
#if defined(_WIN32) && !defined(_WIN64)
    uint32_t storage[6];
#elif defined(_WIN32)
    uint64_t storage[5];
#elif defined(__x86_64__) || defined(__aarch64__)
    uint64_t storage[5];
#else
    uint32_t storage[6];
#endif
} plc_critical_section_t;
PLC_API extern plc_critical_section_t Atomic64CS;

/* ---- Message log ---------------------------------------------------------- */

/* Levels 0 to PLC_LOG_LEVEL_COUNT - 1 each have a ring of PLC_LOG_RING_SIZE
 * bytes, so no message a host reads back is longer than one ring. */
#define PLC_LOG_LEVEL_COUNT 4
#define PLC_LOG_RING_SIZE 16384

PLC_API int LogMessage(uint8_t level, const char *buf, uint32_t size);
PLC_API uint32_t GetLogCount(uint8_t level);
PLC_API uint32_t GetLogMessage(uint8_t level, uint32_t msgidx, char *buf, uint32_t max_size,
                               uint32_t *tick, uint32_t *tv_sec, uint32_t *tv_nsec);
PLC_API void ResetLogCount(void);

/* ---- Retained memory store ------------------------------------------------ */

typedef struct {
    uint32_t retain_size;
    uint32_t hash_size;
    uint8_t *hash;
    uint32_t header_offset;
    uint32_t header_crc;
} retain_info_t;

PLC_API extern retain_info_t retain_info;
PLC_API extern FILE *retain_buffer;
PLC_API extern uint32_t retain_crc;
PLC_API extern const char rb_file[];
PLC_API extern const char rb_file_bckp[];

PLC_API void InitRetain(void);
PLC_API int CheckRetainBuffer(void);
PLC_API int CheckRetainFile(const char *file);
PLC_API int CheckFileCRC(FILE *file_buffer);
PLC_API int CheckFilehash(void);
PLC_API void Remind(unsigned int offset, unsigned int count, void *p);
PLC_API void EndRetainRestore(void);
PLC_API int RetainSaveNeeded(void);
PLC_API void InValidateRetainBuffer(void);
PLC_API void Retain(unsigned int offset, unsigned int count, void *p);
PLC_API void ValidateRetainBuffer(void);
PLC_API void CleanupRetain(void);
PLC_API uint32_t GenerateCRC32Sum(const void *buf, unsigned int len, uint32_t result);

/* ---- Debugger --------------------------------------------------------------- */

/* A trace snapshot is at most this many bytes. */
#define PLC_DEBUG_BUFFER_SIZE 320
PLC_API extern uint8_t debug_buffer[PLC_DEBUG_BUFFER_SIZE];

PLC_API void *UnpackVar(dbgvardsc_t *dsc, void **real_value_p, char *flags);
PLC_API void __for_each_variable_do(void (*fp)(dbgvardsc_t *));
PLC_API void RegisterDebugVariable(uint32_t idx, void *force);
PLC_API void ResetDebugVariables(void);
PLC_API void ResetDebugVariablesIterator(dbgvardsc_t *dsc);
PLC_API uint32_t GetRetainSize(void);
PLC_API void GetRetainSizeIterator(dbgvardsc_t *dsc);
PLC_API int __init_debug(void);
PLC_API void __publish_debug(void);
PLC_API void __cleanup_debug(void);
PLC_API void __retrieve_debug(void);
PLC_API int GetDebugData(uint32_t *tick, uint32_t *size, void **buffer);
PLC_API int FreeDebugData(void);
PLC_API void DebugIterator(dbgvardsc_t *dsc);
PLC_API void RetainIterator(dbgvardsc_t *dsc);
PLC_API void RemindIterator(dbgvardsc_t *dsc);

/* ---- Python bridge ---------------------------------------------------------- */

struct PYTHON_EVAL;
struct PYTHON_POLL;
struct PYTHON_GEAR;

PLC_API int __init_py_ext(int argc, char **argv);
PLC_API void __retrieve_py_ext(void);
PLC_API void __publish_py_ext(void);
PLC_API void __cleanup_py_ext(void);
PLC_API void __PythonEvalFB(int poll, struct PYTHON_EVAL *data__);
PLC_API char *PythonIterator(char *result, void **id);

PLC_API void PYTHON_EVAL_init__(struct PYTHON_EVAL *data__, IEC_BOOL retain);
PLC_API void PYTHON_EVAL_body__(struct PYTHON_EVAL *data__);
PLC_API void PYTHON_POLL_init__(struct PYTHON_POLL *data__, IEC_BOOL retain);
PLC_API void PYTHON_POLL_body__(struct PYTHON_POLL *data__);
PLC_API void PYTHON_GEAR_init__(struct PYTHON_GEAR *data__, IEC_BOOL retain);
PLC_API void PYTHON_GEAR_body__(struct PYTHON_GEAR *data__);

/* ---- IEC library -------------------------------------------------------------- */

struct LOGGER;
PLC_API void LOGGER_init__(struct LOGGER *data__, IEC_BOOL retain);
PLC_API void LOGGER_body__(struct LOGGER *data__);

/* ---- Application: configuration, resource, program ------------------------------ */

struct PROGRAMZANDRIX;

PLC_API extern uint64_t common_ticktime__;
PLC_API extern uint32_t greatest_tick_count__;
PLC_API extern IEC_BOOL TASK0;
PLC_API extern struct PROGRAMZANDRIX RES0__INSTANCE0;

PLC_API void config_init__(void);
PLC_API void config_run__(uint32_t tick);
PLC_API void RES0_init__(void);
PLC_API void RES0_run__(uint32_t tick);
PLC_API void PROGRAMZANDRIX_init__(struct PROGRAMZANDRIX *data__, IEC_BOOL retain);
PLC_API void PROGRAMZANDRIX_body__(struct PROGRAMZANDRIX *data__);

/* Number of entries of the variable descriptor table (indexes 0 to 111). */
#define PLC_DEBUG_VARIABLE_COUNT 112

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_PLC_H */
