#pragma once

#include "support/TempDir.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace zemblaro::testing {

// A small tmpfs of the test's own on a temporary folder: a medium that really refuses writes when
// it is read-only or full, where permission bits would not (the tests run as root in CI).
// Mounting needs root (CAP_SYS_ADMIN); without it mounted() is false and the test skips.
//
// Linux refuses to make a medium read-only while a file on it is open for writing, so a test that
// needs a read-only medium under an open database makes it read-only before the store opens it.
class ScratchMount
{
public:
    explicit ScratchMount(std::size_t sizeKiB = 2048);
    ~ScratchMount();

    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool mounted() const { return m_mounted; }

    // Why it could not be mounted.
    const std::string& failure() const { return m_failure; }

    const std::filesystem::path& path() const { return m_dir.path(); }

    // Remounts read-only or writable; false when the system refused.
    bool setReadOnly(bool readOnly);
    // Takes every free byte with one file; unfill() gives them back.
    bool fill();
    void unfill();

private:
    TempDir m_dir;
    std::size_t m_sizeKiB;
    bool m_mounted = false;
    std::string m_failure;
};

}  // namespace zemblaro::testing

// Skips the test, saying why, when the medium could not be mounted.
#define SKIP_WITHOUT_SCRATCH_MOUNT(mount)                                                                              \
    do {                                                                                                               \
        if (!(mount).mounted())                                                                                        \
            GTEST_SKIP() << "needs a tmpfs of its own (run as root): " << (mount).failure();                           \
    } while (0)
