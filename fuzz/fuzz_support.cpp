// Process-wide support of the fuzz targets. Fuzz code, so it may use the
// operating system directly.
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "fuzz_input.h"

namespace fuzz {
namespace {

std::string private_directory;

void remove_private_directory() {
    if (private_directory.empty()) return;
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(private_directory, ec);
}

}  // namespace

void enter_private_directory(const char *prefix) {
    if (!private_directory.empty()) return;
    std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) fail("cannot create the private working directory", __FILE__, __LINE__);
    private_directory = templ;
    if (chdir(private_directory.c_str()) != 0) fail("cannot enter the private working directory", __FILE__, __LINE__);
    std::atexit(remove_private_directory);
}

}  // namespace fuzz
