#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// The service's base address built into the program.
inline constexpr const char* kProductionServerAddress = "https://api.kestrix.app";
// Tests may point the program at a service of their own on the loopback address, and nowhere
// else, so that a sign-in token can never be sent to another host.
inline constexpr const char* kServerAddressVariable = "ZEMBLARO_TEST_SERVER";
inline constexpr const char* kServerSelectedLog = "[Server] Selected: ";

// The base address to use: `override` when it is an http address on 127.0.0.1 or [::1] (with
// an optional port and path), else the production address.
std::string serverBaseAddress(std::optional<std::string_view> override);

}  // namespace zemblaro
