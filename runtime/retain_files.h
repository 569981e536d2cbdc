// The retain store's file calls, one small replaceable table in the way
// SQLite's OS layer lets its tests replace the system calls: the store calls
// nothing else to touch its files, so a test that links the module's objects
// statically can fail any call, cut the power at any call, or run the store on
// a model of a file system, on every target.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace plc::retain {

struct FileCalls {
    plat::file (*open)(const char *name, plat::file_mode mode);
    int32_t (*read)(plat::file f, uint32_t offset, void *data, uint32_t n);
    int32_t (*write)(plat::file f, const void *data, uint32_t n);
    bool (*sync)(plat::file f);
    bool (*close)(plat::file f);
    bool (*rename)(const char *from, const char *to);
    bool (*sync_directory)(const char *name);
};

// The platform's calls.
inline constexpr FileCalls kPlatformFiles = {plat::file_open, plat::file_read, plat::file_write,
                                             plat::file_sync, plat::file_close, plat::file_rename,
                                             plat::directory_sync};

// The calls the store makes; the platform's unless a test replaced them.
extern FileCalls files;

}  // namespace plc::retain
