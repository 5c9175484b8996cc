/*
 * Builds the X11 set of platform backends and hands them out as shared pointers in one bundle.
 * Nothing is checked here: a backend without a display is still put in the bundle and reports the
 * failure itself.
 */
#include "platform/x11/X11Platform.h"

#include "platform/x11/PosixProcessLauncher.h"
#include "platform/x11/SecretServiceStore.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11InputPoster.h"
#include "platform/x11/X11PowerAssertions.h"
#include "platform/x11/X11ScreenSource.h"
#include "platform/x11/X11SessionChecks.h"
#include "platform/x11/X11WindowSystem.h"

#include <optional>

namespace zemblaro {

PlatformBundle makeX11Platform(const std::string& display, const std::filesystem::path& heldInputFolder)
{
    // An empty name has to become "nothing" for the backends that take an optional, and a null
    // pointer for the screen source, since both stand for the DISPLAY of the environment; the
    // others take the empty string as it is.
    const std::optional<std::string> name = display.empty() ? std::nullopt : std::optional<std::string>(display);
    PlatformBundle bundle;
    bundle.inputPoster = std::make_shared<X11InputPoster>(display, heldInputFolder);
    bundle.inputObserver = std::make_shared<X11InputObserver>(display);
    bundle.screenSource = std::make_shared<X11ScreenSource>(display.empty() ? nullptr : display.c_str());
    bundle.windowSystem = std::make_shared<X11WindowSystem>(name);
    bundle.powerAssertions = std::make_shared<X11PowerAssertions>(name);
    bundle.secretStore = std::make_shared<SecretServiceStore>();
    bundle.processLauncher = std::make_shared<PosixProcessLauncher>();
    bundle.sessionChecks = std::make_shared<X11SessionChecks>(display);
    return bundle;
}

void keepProcessOnToolkitLoss(_XDisplay* display)
{
    x11::keepProcessOnLoss(display);
}

}  // namespace zemblaro
