// A model of a file system behind the retain store's file-call table, for
// tests that cut the power or fail a call at any point of a save.
//
// The model keeps, for each file, what was brought to the disk (synced) and
// what was only written, and for the one directory the entries that were
// synced and the creations and renames since. A power cut keeps what was
// synced; of the rest, any of the directory changes since the last directory
// sync (a journalling file system keeps a prefix of them, others may keep any
// of them), and of a file's unsynced writes anything from nothing to all of
// them, cut short, or the new size with the new bytes never written (zeros).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/retain_files.h"

namespace model_files {

using Bytes = std::vector<uint8_t>;

struct Inode {
    Bytes synced;
    Bytes current;
};

enum class Tear {
    kDrop,      // nothing unsynced reached the disk
    kKeep,      // everything did
    kHalf,      // the unsynced content cut at half its length
    kZeroFill,  // the new size, with the bytes past the synced ones zero
};
inline constexpr Tear kTears[] = {Tear::kDrop, Tear::kKeep, Tear::kHalf, Tear::kZeroFill};

struct DirectoryChange {
    bool rename;  // else a creation of `to`
    std::string from, to;
    int inode;
};

struct FileSystem {
    std::vector<Inode> inodes;
    std::map<std::string, int> synced_entries;
    std::map<std::string, int> entries;
    std::vector<DirectoryChange> pending;
    std::vector<int> handles;  // handle n + 1 names handles[n], an inode

    // Calls made so far; the call numbered cut_at (from 0) and every later one
    // fail and change nothing, as after a power cut.
    long calls = 0;
    long cut_at = -1;
    bool off() const { return cut_at >= 0 && calls > cut_at; }

    // What a restart finds after a cut: the pending directory changes whose
    // bit is set in kept, and each file torn as tear_of says.
    template <class TearOf>
    FileSystem after_power_cut(uint32_t kept, TearOf tear_of) const {
        std::map<std::string, int> disk = synced_entries;
        for (size_t i = 0; i < pending.size() && i < 32; ++i) {
            if (!(kept >> i & 1u)) continue;
            const DirectoryChange &c = pending[i];
            if (c.rename) {
                auto it = disk.find(c.from);
                if (it == disk.end()) continue;
                const int inode = it->second;
                disk.erase(it);
                disk[c.to] = inode;
            } else {
                disk[c.to] = c.inode;
            }
        }
        FileSystem next;
        for (const auto &[name, inode] : disk) {
            const Inode &f = inodes[inode];
            Bytes content = f.current;
            if (f.current != f.synced) {
                switch (tear_of(inode)) {
                    case Tear::kDrop: content = f.synced; break;
                    case Tear::kKeep: break;
                    case Tear::kHalf: content.resize(f.current.size() / 2); break;
                    case Tear::kZeroFill: {
                        size_t same = 0;
                        while (same < f.synced.size() && same < content.size() && f.synced[same] == content[same]) ++same;
                        std::fill(content.begin() + static_cast<long>(same), content.end(), uint8_t{0});
                        break;
                    }
                }
            }
            next.entries[name] = next.synced_entries[name] = static_cast<int>(next.inodes.size());
            next.inodes.push_back({content, content});
        }
        return next;
    }

    const Bytes *content(const std::string &name) const {
        auto it = entries.find(name);
        return it == entries.end() ? nullptr : &inodes[it->second].current;
    }
};

inline FileSystem *fs = nullptr;

// One more call; false when the power is off for it.
inline bool powered() {
    const bool on = fs->cut_at < 0 || fs->calls < fs->cut_at;
    ++fs->calls;
    return on;
}

inline Inode *inode_of(plat::file f) {
    const auto n = reinterpret_cast<uintptr_t>(f);
    if (n == 0 || n > fs->handles.size()) return nullptr;
    return &fs->inodes[fs->handles[n - 1]];
}

inline plat::file model_open(const char *name, plat::file_mode mode) {
    if (!powered()) return nullptr;
    auto it = fs->entries.find(name);
    int inode;
    if (mode == plat::file_mode::kRead) {
        if (it == fs->entries.end()) return nullptr;
        inode = it->second;
    } else if (it != fs->entries.end()) {
        inode = it->second;
        fs->inodes[inode].current.clear();
    } else {
        inode = static_cast<int>(fs->inodes.size());
        fs->inodes.push_back({});
        fs->entries[name] = inode;
        fs->pending.push_back({false, "", name, inode});
    }
    fs->handles.push_back(inode);
    return reinterpret_cast<plat::file>(static_cast<uintptr_t>(fs->handles.size()));
}

inline int32_t model_read(plat::file f, uint32_t offset, void *data, uint32_t n) {
    if (!powered()) return -1;
    const Inode *i = inode_of(f);
    if (!i) return -1;
    if (offset >= i->current.size()) return 0;
    const uint32_t got = std::min<uint32_t>(n, static_cast<uint32_t>(i->current.size()) - offset);
    std::memcpy(data, i->current.data() + offset, got);
    return static_cast<int32_t>(got);
}

inline int32_t model_write(plat::file f, const void *data, uint32_t n) {
    if (!powered()) return -1;
    Inode *i = inode_of(f);
    if (!i) return -1;
    const auto *p = static_cast<const uint8_t *>(data);
    i->current.insert(i->current.end(), p, p + n);
    return static_cast<int32_t>(n);
}

inline bool model_sync(plat::file f) {
    if (!powered()) return false;
    Inode *i = inode_of(f);
    if (!i) return false;
    i->synced = i->current;
    return true;
}

inline bool model_close(plat::file f) { return powered() && inode_of(f) != nullptr; }

inline bool model_rename(const char *from, const char *to) {
    if (!powered()) return false;
    auto it = fs->entries.find(from);
    if (it == fs->entries.end()) return false;
    const int inode = it->second;
    fs->entries.erase(it);
    fs->entries[to] = inode;
    fs->pending.push_back({true, from, to, inode});
    return true;
}

inline bool model_sync_directory(const char *) {
    if (!powered()) return false;
    fs->synced_entries = fs->entries;
    fs->pending.clear();
    return true;
}

inline constexpr plc::retain::FileCalls kModelFiles = {model_open, model_read, model_write, model_sync,
                                                       model_close, model_rename, model_sync_directory};

}  // namespace model_files
