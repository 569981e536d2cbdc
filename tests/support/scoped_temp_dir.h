// A fresh, empty working directory for one test: created under the system's
// temporary directory, made the current directory for the test's lifetime,
// and removed with everything in it afterwards. Tests that write files in the
// working directory (the retain store does) run inside one, so they never see
// each other's files or the build directory's.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class ScopedTempDir {
public:
    explicit ScopedTempDir(const std::string &prefix = "plc-test") {
        namespace fs = std::filesystem;
        static std::atomic<unsigned> counter{0};
        previous_ = fs::current_path();
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = fs::temp_directory_path() /
                                 (prefix + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) {
                path_ = candidate;
                break;
            }
        }
        if (!path_.empty()) fs::current_path(path_);
    }
    ~ScopedTempDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::current_path(previous_, ec);
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    ScopedTempDir(const ScopedTempDir &) = delete;
    ScopedTempDir &operator=(const ScopedTempDir &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace test_support
