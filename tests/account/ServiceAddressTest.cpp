/*
 * Checks how the service address is chosen: isLoopbackAddress judges the text of an address, and
 * selectServer takes the environment variable's value only if it is on the loopback, otherwise the
 * production address. The chosen address and the environment are shared by the whole process, so
 * the second test sets both for each case and resets them at the end.
 */
#include "account/ServiceAddress.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zemblaro;

TEST(ServiceAddress, OnlyAnHttpAddressOnTheLoopbackIsATestService)
{
    struct Case
    {
        const char* address;
        bool loopback;
    };

    // The host must be exactly the numeric loopback address: it does not count as the start of a
    // longer name, before an "@" or in a query. A colon must be followed by a plausible port, so
    // none, "80x" and seven digits fail.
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
        EXPECT_EQ(ServiceAddress::isLoopbackAddress(c.address), c.loopback) << c.address;
}

TEST(ServiceAddress, SelectsTheTestServiceOnlyWhenItIsOnTheLoopback)
{
    struct Case
    {
        const char* variable;  // nullptr: unset
        std::string selected;
    };

    const Case cases[] = {
        {nullptr, std::string(ServiceAddress::kProductionAddress)},
        {"http://127.0.0.1:4567", "http://127.0.0.1:4567"},
        {"http://evil.example:4567", std::string(ServiceAddress::kProductionAddress)},
        {"", std::string(ServiceAddress::kProductionAddress)},
    };
    for (const auto& c : cases) {
        // Starting from a stale address makes a selectServer that changes nothing fail, even where
        // production is expected.
        ServiceAddress::setBaseAddress("http://stale.example");
        if (c.variable)
            ::setenv(ServiceAddress::kTestServerVariable, c.variable, 1);
        else
            ::unsetenv(ServiceAddress::kTestServerVariable);
        ServiceAddress::selectServer();
        EXPECT_EQ(ServiceAddress::baseAddress(), c.selected) << (c.variable ? c.variable : "(unset)");
    }
    ::unsetenv(ServiceAddress::kTestServerVariable);
    ServiceAddress::setBaseAddress(std::string(ServiceAddress::kProductionAddress));
}
