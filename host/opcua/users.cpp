#include "host/opcua/users.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace host::opcua {
namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr char kScheme[] = "pbkdf2-sha256";

std::string to_hex(const std::vector<unsigned char> &bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) out += {kHex[b >> 4], kHex[b & 15]};
    return out;
}

std::optional<std::vector<unsigned char>> from_hex(const std::string &text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

bool pbkdf2(std::string_view password, const std::vector<unsigned char> &salt, unsigned iterations,
            std::vector<unsigned char> &out) {
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    out.assign(kHashBytes, 0);
    bool ok = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1) == 0 &&
              mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char *>(password.data()),
                                        password.size(), salt.data(), salt.size(), iterations,
                                        static_cast<uint32_t>(kHashBytes), out.data()) == 0;
    mbedtls_md_free(&md);
    return ok;
}

bool random_bytes(std::vector<unsigned char> &out, size_t n) {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    out.assign(n, 0);
    const bool ok = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0) == 0 &&
                    mbedtls_ctr_drbg_random(&drbg, out.data(), n) == 0;
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    return ok;
}

// Compares in a time that does not depend on where the first difference is.
bool same(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::vector<std::string> split(const std::string &line, char separator) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, separator)) out.push_back(part);
    if (!line.empty() && line.back() == separator) out.emplace_back();
    return out;
}

}  // namespace

bool valid_user_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' && c != '@') return false;
    return true;
}

std::optional<UserFile> UserFile::load(const std::string &path, bool missing_ok, std::string &error) {
    UserFile file;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (missing_ok) return file;
        error = "--opcua-users: cannot open '" + path + "'";
        return std::nullopt;
    }
    std::ifstream in(path);
    if (!in || std::filesystem::is_directory(path, ec)) {
        error = "--opcua-users: cannot open '" + path + "'";
        return std::nullopt;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto parts = split(line, ':');
        auto bad = [&](const std::string &why) {
            error = path + ":" + std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        if (parts.size() != 6) return bad("expected NAME:ROLE:pbkdf2-sha256:ITERATIONS:SALT:HASH");
        User user;
        user.name = parts[0];
        if (!valid_user_name(user.name)) return bad("'" + user.name + "' is not a user name");
        if (parts[1] != "write" && parts[1] != "read") return bad("the role must be write or read");
        user.may_write = parts[1] == "write";
        if (parts[2] != kScheme) return bad("unknown hash scheme '" + parts[2] + "'");
        try {
            const unsigned long n = std::stoul(parts[3]);
            if (n < 1000 || n > 10000000) return bad("the iteration count lies outside 1000 to 10000000");
            user.iterations = static_cast<unsigned>(n);
        } catch (...) {
            return bad("the iteration count is not a number");
        }
        auto salt = from_hex(parts[4]);
        auto hash = from_hex(parts[5]);
        if (!salt || salt->empty()) return bad("the salt is not hexadecimal");
        if (!hash || hash->size() != kHashBytes) return bad("the hash is not 32 bytes of hexadecimal");
        user.salt = std::move(*salt);
        user.hash = std::move(*hash);
        for (const User &u : file.users_)
            if (u.name == user.name) return bad("the user '" + user.name + "' is named twice");
        file.users_.push_back(std::move(user));
    }
    return file;
}

const User *UserFile::check(std::string_view name, std::string_view password) const {
    for (const User &u : users_) {
        if (u.name != name) continue;
        std::vector<unsigned char> hash;
        if (!pbkdf2(password, u.salt, u.iterations, hash)) return nullptr;
        return same(hash, u.hash) ? &u : nullptr;
    }
    return nullptr;
}

bool UserFile::set(const std::string &name, std::string_view password, bool may_write, std::string &error) {
    if (!valid_user_name(name)) {
        error = "'" + name + "' is not a user name (letters, digits and . _ - @, at most 64)";
        return false;
    }
    if (password.empty()) {
        error = "the password is empty";
        return false;
    }
    User user{name, may_write, kPbkdf2Iterations, {}, {}};
    if (!random_bytes(user.salt, kSaltBytes) || !pbkdf2(password, user.salt, user.iterations, user.hash)) {
        error = "cannot hash the password";
        return false;
    }
    for (User &u : users_) {
        if (u.name == name) {
            u = std::move(user);
            return true;
        }
    }
    users_.push_back(std::move(user));
    return true;
}

bool UserFile::save(const std::string &path, std::string &error) const {
    namespace fs = std::filesystem;
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out) {
            error = "cannot write '" + temporary + "'";
            return false;
        }
        std::error_code ec;
        fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, ec);
        out << "# plc_host OPC UA users: NAME:ROLE:pbkdf2-sha256:ITERATIONS:SALT:HASH\n";
        for (const User &u : users_)
            out << u.name << ':' << (u.may_write ? "write" : "read") << ':' << kScheme << ':' << u.iterations << ':'
                << to_hex(u.salt) << ':' << to_hex(u.hash) << '\n';
        out.flush();
        if (!out) {
            error = "cannot write '" + temporary + "'";
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        error = "cannot replace '" + path + "': " + ec.message();
        return false;
    }
    return true;
}

}  // namespace host::opcua
