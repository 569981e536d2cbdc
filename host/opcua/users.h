// The users of the OPC UA server (--opcua-users FILE): one line per user,
//
//   NAME:ROLE:pbkdf2-sha256:ITERATIONS:SALT:HASH
//
// with ROLE "write" (the user's writes force, when the server is writable)
// or "read", SALT 16 random bytes and HASH the 32-byte PBKDF2-HMAC-SHA256 of
// the password, both in hexadecimal. Lines starting with # and empty lines
// are skipped. No password is ever kept in the clear, in the file or in
// memory beyond the check of one login.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::opcua {

struct User {
    std::string name;
    bool may_write = false;
    unsigned iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

// The work factor of a new user's hash: about a tenth of a second on the
// machines the tool runs on, paid once per login.
inline constexpr unsigned kPbkdf2Iterations = 100000;

class UserFile {
public:
    // Reads the file; a missing file is an error unless missing_ok.
    static std::optional<UserFile> load(const std::string &path, bool missing_ok, std::string &error);

    // The user, when the name is known and the password matches.
    const User *check(std::string_view name, std::string_view password) const;

    // Adds the user or replaces its entry, with a fresh salt.
    bool set(const std::string &name, std::string_view password, bool may_write, std::string &error);

    // Writes the file readable by its owner only.
    bool save(const std::string &path, std::string &error) const;

    const std::vector<User> &users() const { return users_; }

private:
    std::vector<User> users_;
};

// Whether the text may name a user: letters, digits and . _ - @, 1 to 64.
bool valid_user_name(std::string_view name);

}  // namespace host::opcua
