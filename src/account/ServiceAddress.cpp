/*
 * Keeps one process-wide base address behind a mutex, picks it at launch from the environment or
 * the built-in text, and joins request paths to it. An address from the environment must pass the
 * loopback check before it is stored. The URL builders read the address anew on each call, so a
 * change reaches only URLs built after it.
 */
#include "account/ServiceAddress.h"

#include "core/AppLogger.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace zemblaro {

namespace {

struct AddressState
{
    std::mutex mutex;
    std::string address{ServiceAddress::kProductionAddress};
};

AddressState& state()
{
    static AddressState s;
    return s;
}

}  // namespace

std::string ServiceAddress::baseAddress()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.address;
}

void ServiceAddress::setBaseAddress(std::string address)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.address = std::move(address);
}

void ServiceAddress::selectServer()
{
    const char* test = std::getenv(kTestServerVariable);
    // The null test comes first, since neither a string_view nor a string may be built from a null
    // pointer.
    std::string address = test && isLoopbackAddress(test) ? std::string(test) : std::string(kProductionAddress);
    setBaseAddress(address);
    AppLogger::shared().log(std::string(kSelectedLogPrefix) + address);
}

bool ServiceAddress::isLoopbackAddress(std::string_view url)
{
    constexpr std::string_view scheme = "http://";
    if (url.substr(0, scheme.size()) != scheme)
        return false;
    std::string_view rest = url.substr(scheme.size());
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos)
        return false;
    std::string_view port;
    if (authority.substr(0, 9) == "127.0.0.1") {
        port = authority.substr(9);
    } else if (authority.substr(0, 5) == "[::1]") {
        port = authority.substr(5);
    } else {
        return false;
    }
    if (port.empty())
        return true;
    // The rest must be a colon and one to five digits: ":8080" passes, while ":" alone or the
    // ".example" of "127.0.0.1.example" fails.
    if (port[0] != ':' || port.size() < 2 || port.size() > 6)
        return false;
    return std::all_of(
        port.begin() + 1, port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string trimmingTrailingSlashes(std::string_view text)
{
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return std::string(text);
}

std::string serviceURL(std::string_view path)
{
    return trimmingTrailingSlashes(ServiceAddress::baseAddress()) + std::string(path);
}

std::string serviceURL(std::string_view prefix, std::string_view path)
{
    return serviceURL(prefix) + std::string(path);
}

}  // namespace zemblaro
