#pragma once

#include <string>
#include <vector>

namespace zemblaro {

// Who is signed in to the maker's web service, and the tokens of that account. Two sessions are
// equal when all five fields are.
struct AuthSession
{
    std::string userId;
    std::string email;
    std::vector<std::string> roles;
    std::string accessToken;
    std::string refreshToken;

    bool operator==(const AuthSession&) const = default;
};

}  // namespace zemblaro
