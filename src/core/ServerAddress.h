#pragma once

#include <string_view>

namespace zemblaro {

// Tests may point the program at a service of their own on the loopback address, and nowhere
// else, so that a sign-in token can never be sent to another host.
inline constexpr const char* kServerAddressVariable = "ZEMBLARO_TEST_SERVER";

// True for an http address on 127.0.0.1 or [::1], with an optional port and path.
bool isLoopbackServiceAddress(std::string_view url);

}  // namespace zemblaro
