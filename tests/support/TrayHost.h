#pragma once

#include "support/Subprocess.h"

#include <memory>
#include <string>

namespace zemblaro::testing {

// A system tray on the display (Debian's trayer, an XEmbed tray docked at the top right corner),
// started in the constructor and ended by stop() or the destructor. valid() once it owns the
// tray selection of screen 0.
class TrayHost
{
public:
    explicit TrayHost(const std::string& display);
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool valid() const { return m_valid; }

    // Ends the tray and waits until the selection has no owner.
    void stop();

    // Whether anything owns the tray selection of `display` now.
    static bool trayOwned(const std::string& display);

private:
    std::string m_display;
    std::unique_ptr<ChildProcess> m_process;
    bool m_valid = false;
};

}  // namespace zemblaro::testing
