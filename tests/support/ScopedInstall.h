#pragma once

#include "core/Installed.h"

namespace zemblaro::testing {

// Installs `instance` for T's accessor while it lives, as the application does with its own:
// for a test whose code under test asks the accessor. Uninstalls only what it installed.
template <typename T> class ScopedInstall
{
public:
    explicit ScopedInstall(T& instance)
        : m_instance(&instance)
    {
        Installed<T>::install(m_instance);
    }

    ~ScopedInstall() { Installed<T>::uninstall(m_instance); }

    ScopedInstall(const ScopedInstall&) = delete;
    ScopedInstall& operator=(const ScopedInstall&) = delete;

private:
    T* m_instance;
};

}  // namespace zemblaro::testing
