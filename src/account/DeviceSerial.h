#pragma once

#include <filesystem>
#include <string>

namespace zemblaro {

// The identifier this computer is known by to the web service: an application-specific value
// derived from the system's machine id, so the raw machine id never leaves the computer (it is
// meant to stay private to the host). It is HMAC-SHA-256 of the machine id under the program's
// own key, its first 16 bytes written as an upper-case UUID (version 8, RFC 4122 variant).
namespace DeviceSerial {

inline constexpr const char* kMachineIdPath = "/etc/machine-id";

// The serial derived from the machine id in `machineIdFile`; "" when the file cannot be read or
// holds no id.
std::string fromMachineIdFile(const std::filesystem::path& machineIdFile);

// The serial from the given machine id text (trimmed of white space first); "" for an empty one.
std::string fromMachineId(std::string_view machineId);

// The serial of this computer, read from kMachineIdPath once per process (thread-safe).
const std::string& system();

}  // namespace DeviceSerial

}  // namespace zemblaro
