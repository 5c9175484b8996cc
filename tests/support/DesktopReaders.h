#pragma once

#include "platform/x11/OwnEventLedger.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace zemblaro::testing {

// For a test process whose tests share one X server that ends with the process: once the last
// test has run, what the tests left on the main queue (blocks, deferred deletions) runs, and no
// input observer of the server may be left reading from it when it stops. Header-only: for the
// test binaries that link Qt and the X11 backends.
class DesktopReadersEnd final : public ::testing::Environment
{
public:
    explicit DesktopReadersEnd(std::string display)
        : m_display(std::move(display))
    {}

    // Registers one for `display`; call once, when the server is started.
    static void install(const std::string& display)
    {
        ::testing::AddGlobalTestEnvironment(new DesktopReadersEnd(display));
    }

    void TearDown() override
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (x11::OwnEventLedger::shared().observers(m_display) > 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "an input observer of " << m_display
                              << " is still reading from it as its server stops";
                return;
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::yield();
        }
    }

private:
    std::string m_display;
};

}  // namespace zemblaro::testing
