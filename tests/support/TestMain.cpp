#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Every test binary starts with its data and preferences folders in a temporary folder, so no
// test can touch the user's own files, even one that forgets its own ScopedDataHome.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    zemblaro::testing::ScopedDataHome home;
    return RUN_ALL_TESTS();
}
