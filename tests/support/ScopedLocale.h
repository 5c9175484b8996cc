#pragma once

#include <clocale>
#include <locale>
#include <string>

namespace zemblaro::testing {

// Sets the process locale (C and C++) for the object's life, as Qt does at start, and restores the
// previous one. ok() is false when the locale is not installed.
class ScopedLocale
{
public:
    explicit ScopedLocale(const char* name)
        : m_oldCpp(std::locale())
    {
        const char* old = std::setlocale(LC_ALL, nullptr);
        m_oldC = old ? old : "C";
        m_ok = std::setlocale(LC_ALL, name) != nullptr;
        if (m_ok) {
            try {
                std::locale::global(std::locale(name));
            } catch (const std::exception&) {
                m_ok = false;
            }
        }
    }

    ~ScopedLocale()
    {
        std::setlocale(LC_ALL, m_oldC.c_str());
        std::locale::global(m_oldCpp);
    }

    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool ok() const { return m_ok; }

private:
    std::string m_oldC;
    std::locale m_oldCpp;
    bool m_ok = false;
};

// The locales every settings text is checked under: the C locale and one whose decimal
// separator is ",".
inline constexpr const char* kTestLocales[] = {"C", "de_DE.UTF-8"};

}  // namespace zemblaro::testing
