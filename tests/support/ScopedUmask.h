#pragma once

#include <sys/stat.h>

namespace zemblaro::testing {

// Sets the process's umask for the object's life.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask)
        : m_old(::umask(mask))
    {}

    ~ScopedUmask() { ::umask(m_old); }

    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

}  // namespace zemblaro::testing
