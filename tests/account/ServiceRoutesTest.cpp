/*
 * Checks that serviceURL puts exactly one slash between the base address and a path, however many
 * the base ends with, and that an empty base leaves the path alone.
 */
#include "account/ServiceRoutes.h"

#include "account/ServiceAddress.h"

#include <gtest/gtest.h>

using namespace zemblaro;

TEST(ServiceAddress, JoinsBaseAndPathWithExactlyOneSlash)
{
    struct Case
    {
        std::string base;
        std::string expected;
    };

    const Case cases[] = {
        {"https://api.example.com", "https://api.example.com/auth/refresh"},
        {"https://api.example.com/", "https://api.example.com/auth/refresh"},
        {"https://api.example.com///", "https://api.example.com/auth/refresh"},
        {"", "/auth/refresh"},
    };
    for (const auto& c : cases) {
        ServiceAddress::setBaseAddress(c.base);
        EXPECT_EQ(serviceURL("/auth", "/refresh"), c.expected) << c.base;
    }
    EXPECT_EQ(trimmingTrailingSlashes(""), "");
    EXPECT_EQ(trimmingTrailingSlashes("///"), "");
    EXPECT_EQ(trimmingTrailingSlashes("a/b/"), "a/b");
    // The loop leaves an empty base behind in shared state, so the production address is put back
    // for later tests.
    ServiceAddress::setBaseAddress(std::string(ServiceAddress::kProductionAddress));
}
