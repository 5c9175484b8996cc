#pragma once

#include "platform/x11/OwnEventLedger.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>

namespace zemblaro::testing {

// For a test process whose tests share one X server that ends with the process: once the last
// test has run, what the tests left on the main queue (blocks, deferred deletions) is dropped
// unrun, since it may name objects of tests that have ended, which lets go of what it holds; then
// no input observer of the server may be left reading from it when it stops. Header-only: for the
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
        QCoreApplication::removePostedEvents(nullptr);
        EXPECT_EQ(x11::OwnEventLedger::shared().observers(m_display), 0)
            << "an input observer of " << m_display << " is still reading from it as its server stops";
    }

private:
    std::string m_display;
};

}  // namespace zemblaro::testing
