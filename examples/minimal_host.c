/*
 * minimal_host.c - the smallest complete host of the Velmora soft-PLC module.
 *
 * It loads the module at run time, starts it, collects ten trace snapshots of
 * MODE, STATE and the input IN_09, forces IN_09 on after the third one (which
 * moves the controller out of its first state), then stops and unloads the
 * module. docs/host-api.md explains every call made here.
 *
 *   minimal_host [--period=MS] [MODULE]
 *
 * MODULE defaults to the installed module the program was built against;
 * --period sets the base period before the start (the module's own is 50 ms).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velmora_plc.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* Indexes of the variables in the module's descriptor table, as its manifest
 * velmora_plc.vars.json lists them, and the sizes of their types. */
enum {
    IDX_MODE = 0,
    IDX_STATE = 4,
    IDX_IN_09 = 23
};
/* A snapshot holds the traced values in index order, without framing: MODE
 * (BYTE, 1 byte), STATE (DWORD, 4 bytes), IN_09 (BOOL, 1 byte). */
enum {
    AT_MODE = 0,
    AT_STATE = 1,
    AT_IN_09 = 5,
    SNAPSHOT_SIZE = 6
};

/* Ten snapshots in all; IN_09 is forced after the third. */
enum {
    SNAPSHOTS = 10,
    FORCE_AFTER = 3
};

/* The exported calls this host uses, with the types velmora_plc.h declares. */
typedef int (*start_fn)(int, char **);
typedef void (*void_fn)(void);
typedef int (*suspend_fn)(int);
typedef void (*register_fn)(uint32_t, void *);
typedef int (*get_data_fn)(uint32_t *, uint32_t *, void **);
typedef int (*free_data_fn)(void);

struct module {
    void *library;
    start_fn startPLC;
    void_fn stopPLC;
    suspend_fn suspendDebug;
    void_fn resumeDebug;
    register_fn RegisterDebugVariable;
    void_fn ResetDebugVariables;
    get_data_fn GetDebugData;
    free_data_fn FreeDebugData;
    uint64_t *common_ticktime;
    char **plc_id;
};

static void *find(void *library, const char *name) {
#if defined(_WIN32)
    return (void *)GetProcAddress((HMODULE)library, name);
#else
    return dlsym(library, name);
#endif
}

/* Loads the module and looks up every name; 0 when one is missing. */
static int load(const char *path, struct module *m) {
#if defined(_WIN32)
    m->library = (void *)LoadLibraryA(path);
#else
    m->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
    if (!m->library) {
        fprintf(stderr, "cannot load %s\n", path);
        return 0;
    }
    m->startPLC = (start_fn)find(m->library, "startPLC");
    m->stopPLC = (void_fn)find(m->library, "stopPLC");
    m->suspendDebug = (suspend_fn)find(m->library, "suspendDebug");
    m->resumeDebug = (void_fn)find(m->library, "resumeDebug");
    m->RegisterDebugVariable = (register_fn)find(m->library, "RegisterDebugVariable");
    m->ResetDebugVariables = (void_fn)find(m->library, "ResetDebugVariables");
    m->GetDebugData = (get_data_fn)find(m->library, "GetDebugData");
    m->FreeDebugData = (free_data_fn)find(m->library, "FreeDebugData");
    m->common_ticktime = (uint64_t *)find(m->library, "common_ticktime__");
    m->plc_id = (char **)find(m->library, "PLC_ID");
    if (!m->startPLC || !m->stopPLC || !m->suspendDebug || !m->resumeDebug || !m->RegisterDebugVariable ||
        !m->ResetDebugVariables || !m->GetDebugData || !m->FreeDebugData || !m->common_ticktime || !m->plc_id) {
        fprintf(stderr, "%s lacks an exported name\n", path);
        return 0;
    }
    return 1;
}

static void unload(struct module *m) {
#if defined(_WIN32)
    FreeLibrary((HMODULE)m->library);
#else
    dlclose(m->library);
#endif
}

/* Snapshot bytes are the values' little-endian memory images, at any offset:
 * a wider value is copied out, never read in place. */
static uint32_t dword_at(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

int main(int argc, char **argv) {
    const char *path = NULL;
    unsigned period_ms = 0;
#ifdef VELMORA_PLC_MODULE_PATH
    path = VELMORA_PLC_MODULE_PATH;
#endif
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--period=", 9) == 0)
            period_ms = (unsigned)strtoul(argv[i] + 9, NULL, 10);
        else
            path = argv[i];
    }
    if (!path) {
        fprintf(stderr, "usage: minimal_host [--period=MS] MODULE\n");
        return 2;
    }

    struct module m;
    if (!load(path, &m)) return 1;

    /* Before the start: the base period, and the build identity that ties a
     * retain file to this build (a text of hexadecimal digit pairs). */
    if (period_ms > 0) *m.common_ticktime = (uint64_t)period_ms * 1000000u;
    static char build_id[] = "0123456789ABCDEF";
    *m.plc_id = build_id;

    if (m.startPLC(0, NULL) != 0) {
        fprintf(stderr, "startPLC failed\n");
        return 1;
    }
    printf("started\n");

    /* Registration is made while the host holds the debug section: it takes
     * the section and switches tracing on, the marks are set, and resuming
     * lets the scans make snapshots again. Marks outlive a stop, so a host
     * clears what an earlier run in this process may have left. */
    m.suspendDebug(0);
    m.ResetDebugVariables();
    m.RegisterDebugVariable(IDX_MODE, NULL);
    m.RegisterDebugVariable(IDX_STATE, NULL);
    m.RegisterDebugVariable(IDX_IN_09, NULL);
    m.resumeDebug();

    int status = 0;
    for (int n = 1; n <= SNAPSHOTS; ++n) {
        uint32_t tick = 0, size = 0;
        void *buffer = NULL;
        if (m.GetDebugData(&tick, &size, &buffer) != 0) {
            fprintf(stderr, "the module stopped\n");
            status = 1;
            break;
        }
        if (size != SNAPSHOT_SIZE) {
            fprintf(stderr, "snapshot of %u bytes, expected %d\n", (unsigned)size, SNAPSHOT_SIZE);
            m.FreeDebugData();
            status = 1;
            break;
        }
        const uint8_t *s = (const uint8_t *)buffer;
        printf("snapshot %d tick %u MODE %u STATE %u IN_09 %u\n", n, (unsigned)tick, (unsigned)s[AT_MODE],
               (unsigned)dword_at(s + AT_STATE), (unsigned)s[AT_IN_09]);

        if (n == FORCE_AFTER) {
            /* Forcing is a registration with a value. It is made before the
             * buffer is given back: no scan makes a snapshot while the buffer
             * is busy, so the next snapshot already shows the forced input. */
            IEC_BOOL on = 1;
            m.suspendDebug(0);
            m.RegisterDebugVariable(IDX_IN_09, &on);
            m.resumeDebug();
            printf("forced IN_09 TRUE\n");
        }
        m.FreeDebugData();
    }

    /* The stop runs one last scan and closes everything; no other module call
     * may be in progress on another thread, and none is made after it. */
    m.stopPLC();
    printf("stopped\n");
    unload(&m);
    return status;
}
