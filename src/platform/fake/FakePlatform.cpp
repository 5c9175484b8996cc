/*
 * Builds a set of fakes and hands the same objects out as a bundle, so what a test sets on a fake
 * is what the code under test meets.
 */
#include "platform/fake/FakePlatform.h"

#include <opencv2/core.hpp>

namespace zemblaro {

PlatformBundle FakePlatform::bundle() const
{
    // The values are matched by position, so their order must follow the member order of
    // PlatformBundle.
    return PlatformBundle{inputPoster,
                          inputObserver,
                          screenSource,
                          windowSystem,
                          powerAssertions,
                          secretStore,
                          processLauncher,
                          sessionChecks};
}

FakePlatform makeFakePlatform(int width, int height)
{
    FakePlatform platform;
    platform.inputPoster = std::make_shared<FakeInputPoster>();
    platform.inputObserver = std::make_shared<FakeInputObserver>();
    // cv::Mat takes rows before columns, hence height first: the defaults give 1080 rows of 1920
    // pixels, with the fourth channel at 255.
    platform.screenSource
        = std::make_shared<FakeScreenSource>(cv::Mat(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 255)));
    platform.windowSystem = std::make_shared<FakeWindowSystem>();
    platform.powerAssertions = std::make_shared<FakePowerAssertions>();
    platform.secretStore = std::make_shared<FakeSecretStore>();
    platform.processLauncher = std::make_shared<FakeProcessLauncher>();
    platform.sessionChecks = std::make_shared<FakeSessionChecks>();
    return platform;
}

}  // namespace zemblaro
