#pragma once

#include "platform/InputObserver.h"
#include "platform/InputPoster.h"
#include "platform/PowerAssertions.h"
#include "platform/ProcessLauncher.h"
#include "platform/ScreenSource.h"
#include "platform/SecretStore.h"
#include "platform/SessionChecks.h"
#include "platform/WindowSystem.h"

#include <memory>

namespace zemblaro {

// Every platform interface the program is built on, in one place: what the composition root takes
// to build the services above the platform. A factory in platform/x11 makes the real one, one in
// platform/fake the test one. Members are shared because the services built on them keep them;
// each is safe from any thread as its own interface says. A complete bundle has every member.
struct PlatformBundle
{
    std::shared_ptr<InputPoster> inputPoster;
    std::shared_ptr<InputObserver> inputObserver;
    std::shared_ptr<ScreenSource> screenSource;
    std::shared_ptr<WindowSystem> windowSystem;
    std::shared_ptr<PowerAssertions> powerAssertions;
    std::shared_ptr<SecretStore> secretStore;
    std::shared_ptr<ProcessLauncher> processLauncher;
    std::shared_ptr<SessionChecks> sessionChecks;

    bool isComplete() const
    {
        return inputPoster && inputObserver && screenSource && windowSystem && powerAssertions && secretStore
            && processLauncher && sessionChecks;
    }
};

}  // namespace zemblaro
