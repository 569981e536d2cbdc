// The exit codes of plc_host: the contract with the scripts and CI jobs that
// run it (docs/host-tool.md lists them).
#pragma once

namespace host {

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 2;     // a bad option, name, value, scenario or manifest
inline constexpr int kExitModule = 3;       // the module cannot be loaded or lacks a name
inline constexpr int kExitStartFailed = 4;  // startPLC failed
inline constexpr int kExitCheckFailed = 5;  // a scenario's wait or expect failed or was never reached
inline constexpr int kExitWriteFailed = 6;  // an output (CSV file, standard output) could not be written

}  // namespace host
