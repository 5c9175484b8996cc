/*
 * Judges a URL by its literal text alone, scheme first, then host, then port; no name is resolved,
 * so "localhost" is refused.
 */
#include "core/ServerAddress.h"

#include <algorithm>
#include <cctype>

namespace zemblaro {

bool isLoopbackServiceAddress(std::string_view url)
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
    // A colon and one to five digits: ":8080" passes, a lone ":" does not.
    if (port[0] != ':' || port.size() < 2 || port.size() > 6)
        return false;
    return std::all_of(
        port.begin() + 1, port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace zemblaro
