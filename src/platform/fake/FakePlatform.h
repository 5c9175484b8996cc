#pragma once

#include "platform/PlatformBundle.h"
#include "platform/fake/FakeInputObserver.h"
#include "platform/fake/FakeInputPoster.h"
#include "platform/fake/FakePowerAssertions.h"
#include "platform/fake/FakeProcessLauncher.h"
#include "platform/fake/FakeScreenSource.h"
#include "platform/fake/FakeSecretStore.h"
#include "platform/fake/FakeSessionChecks.h"
#include "platform/fake/FakeWindowSystem.h"

#include <memory>

namespace zemblaro {

// The test platform: every fake backend, kept by its own type so that a test can feed and inspect
// it, and the bundle of the same objects for the code under test.
struct FakePlatform
{
    std::shared_ptr<FakeInputPoster> inputPoster;
    std::shared_ptr<FakeInputObserver> inputObserver;
    std::shared_ptr<FakeScreenSource> screenSource;
    std::shared_ptr<FakeWindowSystem> windowSystem;
    std::shared_ptr<FakePowerAssertions> powerAssertions;
    std::shared_ptr<FakeSecretStore> secretStore;
    std::shared_ptr<FakeProcessLauncher> processLauncher;
    std::shared_ptr<FakeSessionChecks> sessionChecks;

    PlatformBundle bundle() const;
};

// Fresh fakes; the screen is a black root window of `width` x `height` pixels with one monitor.
FakePlatform makeFakePlatform(int width = 1920, int height = 1080);

}  // namespace zemblaro
