// Win32 files of the retain store: kernel file handles, so that a save neither
// allocates nor goes through a stream's buffer, and the store's own buffer is
// what reaches the disk.
#include "platform/platform.h"

#include <windows.h>

namespace plat {

file file_open(const char *name, file_mode mode) {
    const bool read = mode == file_mode::kRead;
    HANDLE h = CreateFileA(name, read ? GENERIC_READ : GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           read ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : reinterpret_cast<file>(h);
}

int32_t file_read(file f, uint32_t offset, void *data, uint32_t n) {
    OVERLAPPED at{};
    at.Offset = offset;
    DWORD got = 0;
    if (ReadFile(reinterpret_cast<HANDLE>(f), data, n, &got, &at)) return static_cast<int32_t>(got);
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

int32_t file_write(file f, const void *data, uint32_t n) {
    // A failed write reports what it wrote before it failed.
    DWORD put = 0;
    WriteFile(reinterpret_cast<HANDLE>(f), data, n, &put, nullptr);
    return static_cast<int32_t>(put);
}

bool file_sync(file f) { return FlushFileBuffers(reinterpret_cast<HANDLE>(f)) != 0; }

bool file_close(file f) { return CloseHandle(reinterpret_cast<HANDLE>(f)) != 0; }

bool file_rename(const char *from, const char *to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool directory_sync(const char *) { return true; }

}  // namespace plat
