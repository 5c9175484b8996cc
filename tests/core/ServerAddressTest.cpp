#include "core/ServerAddress.h"

#include <gtest/gtest.h>

using zemblaro::kProductionServerAddress;
using zemblaro::serverBaseAddress;

TEST(ServerAddress, OnlyALoopbackAddressReplacesTheBuiltInOne)
{
    struct Case
    {
        const char* override;
        const char* expected;
    };

    const Case cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"http://[::1]:9000/api", "http://[::1]:9000/api"},
        {"http://127.0.0.1.evil.example", kProductionServerAddress},
        {"http://127.0.0.1@evil.example", kProductionServerAddress},
        {"http://evil.example/?127.0.0.1", kProductionServerAddress},
        {"https://127.0.0.1:8080", kProductionServerAddress},
        {"http://localhost:8080", kProductionServerAddress},
        {"http://127.0.0.1:", kProductionServerAddress},
        {"http://127.0.0.1:80x", kProductionServerAddress},
        {"http://127.0.0.1:1234567", kProductionServerAddress},
        {"", kProductionServerAddress},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serverBaseAddress(std::string_view(c.override)), c.expected) << c.override;
    EXPECT_EQ(serverBaseAddress(std::nullopt), kProductionServerAddress);
}
