#include "host/opcua/setup.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "host/base/exit_codes.h"
#include "host/base/messages.h"
#include "host/os/os.h"

#ifndef PLC_HOST_VERSION
#define PLC_HOST_VERSION "unknown"
#endif

namespace host::opcua {

std::optional<ServerSettings> plan_server(const OpcUaOptions &options, std::string &error) {
    ServerSettings settings;
    auto address = parse_listen_address(options.listen, kListenRules, error);
    if (!address) return std::nullopt;
    settings.address = *address;
    settings.writable = options.writable;
    settings.trust_any = options.trust_any;
    settings.trust_dir = options.trust_dir;
    if (!options.trust_dir.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(options.trust_dir, ec)) {
            error = "--opcua-trust: '" + options.trust_dir + "' is not a directory";
            return std::nullopt;
        }
    }
    if (!options.users_path.empty()) {
        auto users = UserFile::load(options.users_path, false, error);
        if (!users) return std::nullopt;
        settings.users = std::move(*users);
    }
    settings.state_dir = (std::filesystem::path(os::state_dir()) / "opcua").string();
    settings.tool_version = PLC_HOST_VERSION;
    return settings;
}

OpcUaSetup::OpcUaSetup() = default;
OpcUaSetup::~OpcUaSetup() = default;

bool OpcUaSetup::open(ServerSettings settings, const Manifest &manifest, const Module &module, double period_ms,
                      std::optional<int64_t> epoch_seconds, std::string &error) {
    settings.period_ms = period_ms;
    settings.epoch_seconds = epoch_seconds;
    settings.module_name = std::filesystem::path(module.path).filename().string();
    if (settings.plc_id.empty() && module.PLC_ID && *module.PLC_ID) settings.plc_id = *module.PLC_ID;
    const bool trust_any = settings.trust_any, writable = settings.writable;
    const std::string host = settings.address.host;
    server_ = std::make_unique<Server>(manifest, std::move(settings));
    if (!server_->open(error)) {
        server_.reset();
        return false;
    }
    if (!is_loopback(host))
        std::fprintf(stderr, "plc_host: warning: the OPC UA server listens on %s, which other machines can reach\n",
                     host.c_str());
    if (trust_any)
        std::fprintf(stderr,
                     "plc_host: warning: --opcua-trust-any accepts every client certificate: "
                     "for commissioning only\n");
    std::fprintf(stderr, "plc_host: OPC UA server at %s (%s)\n", server_->endpoint().c_str(),
                 writable ? "writable by users with the write role" : "read-only");
    std::fflush(stderr);
    return true;
}

void OpcUaSetup::attach(Runner &runner) {
    if (server_) server_->attach(runner);
}

int command_opcua_user(const std::string &users_path, const std::string &name, bool read_only) {
    std::string error;
    auto file = UserFile::load(users_path, true, error);
    if (!file) {
        print_error(error);
        return kExitBadInput;
    }
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (!file->set(name, password, !read_only, error) || !file->save(users_path, error)) {
        print_error("opcua-user: " + error);
        return kExitBadInput;
    }
    std::printf("plc_host: user '%s' (%s) saved in %s\n", name.c_str(), read_only ? "read" : "write",
                users_path.c_str());
    return kExitOk;
}

}  // namespace host::opcua
