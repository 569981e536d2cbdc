// POSIX files of the retain store: plain descriptors, so that a save neither
// allocates nor goes through a stream's buffer, and the store's own buffer is
// what reaches the disk.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace plat {
namespace {

// A handle is the descriptor plus one, so that descriptor 0 is not null.
file to_file(int fd) { return reinterpret_cast<file>(static_cast<intptr_t>(fd) + 1); }
int to_fd(file f) { return static_cast<int>(reinterpret_cast<intptr_t>(f) - 1); }

}  // namespace

file file_open(const char *name, file_mode mode) {
    const int flags = mode == file_mode::kRead ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    int fd;
    do fd = ::open(name, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? nullptr : to_file(fd);
}

int32_t file_read(file f, uint32_t offset, void *data, uint32_t n) {
    ssize_t got;
    do got = ::pread(to_fd(f), data, n, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<int32_t>(got);
}

int32_t file_write(file f, const void *data, uint32_t n) {
    const auto *p = static_cast<const uint8_t *>(data);
    uint32_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(to_fd(f), p + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<uint32_t>(put);
    }
    return static_cast<int32_t>(done);
}

bool file_sync(file f) { return ::fsync(to_fd(f)) == 0; }

bool file_close(file f) { return ::close(to_fd(f)) == 0; }

bool file_rename(const char *from, const char *to) { return ::rename(from, to) == 0; }

bool directory_sync(const char *name) {
    // The directory is the part of the name before its last slash, or the
    // working directory.
    char dir[512] = ".";
    if (const char *slash = std::strrchr(name, '/')) {
        const size_t n = slash == name ? 1 : static_cast<size_t>(slash - name);
        if (n >= sizeof dir) return false;
        std::memcpy(dir, name, n);
        dir[n] = '\0';
    }
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace plat
