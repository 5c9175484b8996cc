#pragma once

#include <string>
#include <string_view>

namespace zemblaro {

// The service base address: one process-wide text, the scheme and host of the maker's web
// service, read by every request. It holds the production address from the start; the launch sets
// it once more (selectServer) before the first request. Safe from any thread.
namespace ServiceAddress {

// The production address built into the program.
inline constexpr std::string_view kProductionAddress = "https://api.zemblaro.com";
inline constexpr std::string_view kSelectedLogPrefix = "[Server] Selected: ";
// Tests may point the program at a service of their own on the loopback address, and nowhere
// else, so that a sign-in token can never be sent to another host.
inline constexpr const char* kTestServerVariable = "ZEMBLARO_TEST_SERVER";

std::string baseAddress();
// Tests point it at their loopback service.
void setBaseAddress(std::string address);

// Sets the address once at launch and logs "[Server] Selected: " followed by it: the test
// variable's address when it names a loopback service, otherwise the production address.
void selectServer();

// True for an http address on 127.0.0.1 or [::1], with an optional port and path.
bool isLoopbackAddress(std::string_view url);

}  // namespace ServiceAddress

// The text with every trailing "/" removed ("" stays "").
std::string trimmingTrailingSlashes(std::string_view text);

// The base address, trimmed, followed by the pieces as they stand.
std::string serviceURL(std::string_view path);
std::string serviceURL(std::string_view prefix, std::string_view path);

}  // namespace zemblaro
