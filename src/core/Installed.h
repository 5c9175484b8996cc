#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zemblaro {

// The instance of T that the composition root installed for T's process-wide accessor. The
// accessors answer it while it is installed. Asked for at any other time they end the process
// with a message naming the accessor: a default built on its own would read and write the
// user's real data folder behind the caller's back, and a test that forgot to install its own
// store must fail at once rather than touch that.
//
// Threads: install before the threads that look it up start, and uninstall after they have
// stopped; the lookup itself is safe from any thread.
template <typename T> class Installed
{
public:
    static T* get() { return s_instance.load(std::memory_order_acquire); }

    // The installed instance; aborts with a message naming `accessor` when there is none.
    static T& require(const char* accessor)
    {
        if (T* instance = get())
            return *instance;
        std::fprintf(stderr,
                     "zemblaro: %s was asked for while none is installed: the application (or the test's own "
                     "fixture) installs it first\n",
                     accessor);
        std::fflush(stderr);
        std::abort();
    }

    static void install(T* instance) { s_instance.store(instance, std::memory_order_release); }

    // Uninstalls `instance` only when it is still the installed one.
    static void uninstall(T* instance)
    {
        T* expected = instance;
        s_instance.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }

private:
    inline static std::atomic<T*> s_instance{nullptr};
};

}  // namespace zemblaro
