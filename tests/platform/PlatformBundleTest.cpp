/*
 * Checks that the X11 and the fake factory each return a complete bundle whose screen source
 * reports the size of the screen it was made for.
 */
#include "support/Xvfb.h"

#include "platform/fake/FakePlatform.h"
#include "platform/x11/X11Platform.h"

#include <gtest/gtest.h>

using namespace zemblaro;
using namespace zemblaro::testing;

TEST(PlatformBundle, TheX11FactoryReachesTheDisplayItIsGiven)
{
    XvfbServer server(1280, 720);
    ASSERT_TRUE(server.valid());
    const PlatformBundle bundle = makeX11Platform(server.display());
    ASSERT_TRUE(bundle.isComplete());
    EXPECT_TRUE(bundle.screenSource->available());
    EXPECT_EQ(bundle.screenSource->rootSize(), std::make_pair(1280, 720));
}

TEST(PlatformBundle, TheFakeFactoryBundlesTheFakesATestInspects)
{
    const FakePlatform fake = makeFakePlatform(640, 480);
    const PlatformBundle bundle = fake.bundle();
    ASSERT_TRUE(bundle.isComplete());
    // The pointers are equal, so a test that holds the fake inspects the very objects the bundle's
    // user works with.
    EXPECT_EQ(bundle.inputPoster.get(), fake.inputPoster.get());
    EXPECT_EQ(bundle.screenSource.get(), fake.screenSource.get());
    EXPECT_EQ(bundle.screenSource->rootSize(), std::make_pair(640, 480));

    PlatformBundle partial = bundle;
    // One absent part is enough to make a bundle incomplete.
    partial.processLauncher = nullptr;
    EXPECT_FALSE(partial.isComplete());
}
