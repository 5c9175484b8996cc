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

std::string baseAddress();
// Tests point it at their loopback service.
void setBaseAddress(std::string address);

// Sets the production address and logs "[Server] Selected: " followed by it.
void selectServer();

}  // namespace ServiceAddress

// The text with every trailing "/" removed ("" stays "").
std::string trimmingTrailingSlashes(std::string_view text);

// The base address, trimmed, followed by the pieces as they stand.
std::string serviceURL(std::string_view path);
std::string serviceURL(std::string_view prefix, std::string_view path);

}  // namespace zemblaro
