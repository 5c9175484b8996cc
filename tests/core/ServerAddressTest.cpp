#include "core/ServerAddress.h"

#include <gtest/gtest.h>

using zemblaro::isLoopbackServiceAddress;

TEST(ServerAddress, OnlyAnHttpAddressOnTheLoopbackIsATestService)
{
    struct Case
    {
        const char* address;
        bool loopback;
    };

    // The host has to match to its end: a longer name, or the number placed before "@" or in a
    // query, is refused.
    const Case cases[] = {
        {"http://127.0.0.1:8080", true},
        {"http://127.0.0.1", true},
        {"http://[::1]:9000/api", true},
        {"http://127.0.0.1.evil.example", false},
        {"http://127.0.0.1@evil.example", false},
        {"http://evil.example/?127.0.0.1", false},
        {"https://127.0.0.1:8080", false},
        {"http://localhost:8080", false},
        {"http://127.0.0.1:", false},
        {"http://127.0.0.1:80x", false},
        {"http://127.0.0.1:1234567", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isLoopbackServiceAddress(c.address), c.loopback) << c.address;
}
