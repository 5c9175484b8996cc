#pragma once

#include "support/ScopedLocale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

// Runs a codec test once per test locale; under the German locale it first proves that the
// process locale really writes "0,5", so an equal result means the codec ignores it.
class UnderLocale : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        m_locale = std::make_unique<zemblaro::testing::ScopedLocale>(GetParam());
        ASSERT_TRUE(m_locale->ok()) << GetParam() << " is not installed: run scripts/setup";
        if (std::string(GetParam()) != "C") {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%g", 0.5);
            ASSERT_STREQ(buf, "0,5");
        }
    }

    void TearDown() override { m_locale.reset(); }

private:
    std::unique_ptr<zemblaro::testing::ScopedLocale> m_locale;
};

inline std::string localeName(const ::testing::TestParamInfo<const char*>& info)
{
    return std::string(info.param) == "C" ? "C" : "German";
}

#define ZEMBLARO_UNDER_TEST_LOCALES(Suite)                                                                             \
    INSTANTIATE_TEST_SUITE_P(Locales, Suite, ::testing::ValuesIn(zemblaro::testing::kTestLocales), localeName)
