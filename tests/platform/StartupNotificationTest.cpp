#include "platform/x11/X11StartupNotification.h"
#include "platform/x11/X11WindowSystem.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "support/StartupNotices.h"
#include "support/Xvfb.h"

#include <optional>
#include <string>
#include <vector>

using namespace zemblaro;
using zemblaro::testing::StartupNotices;
using zemblaro::testing::waitUntil;
using zemblaro::testing::XvfbServer;

namespace {

// The time of a startup id, read as the toolkits read it.
TEST(StartupIds, TheTimeIsTheNumberAfterTheLastTimeMark)
{
    struct Case
    {
        const char* id;
        std::optional<unsigned long> time;
    };

    for (const Case& c : {Case{"gnome-shell/Zemblaro/1234-5-host_TIME345678", 345678},
                          Case{"host;1;2;3_TIME12abc", 12},
                          Case{"a_TIME12_TIME34", 34},
                          Case{"a_TIME4294967295", 4294967295ul},
                          Case{"a_TIME4294967296", std::nullopt},
                          Case{"a_TIME99999999999999999999999", std::nullopt},
                          Case{"a_TIME0", std::nullopt},
                          Case{"a_TIME", std::nullopt},
                          Case{"a_TIME-5", std::nullopt},
                          Case{"a_time5", std::nullopt},
                          Case{"no time", std::nullopt},
                          Case{"", std::nullopt}}) {
        EXPECT_EQ(X11WindowSystem::startupIdTime(c.id), c.time) << c.id;
    }
}

TEST(StartupIds, TheRemoveMessageQuotesWhatNeedsIt)
{
    EXPECT_EQ(startupRemoveMessage("menu/zemblaro_TIME5"), "remove: ID=menu/zemblaro_TIME5");
    EXPECT_EQ(startupRemoveMessage("with space"), "remove: ID=\"with space\"");
    EXPECT_EQ(startupRemoveMessage("a\"b\\c"), "remove: ID=\"a\\\"b\\\\c\"");
}

// The launching desktop hears the whole message, however many pieces of 20 bytes it takes.
TEST(StartupIds, ALaunchTellsItsDesktopThatItIsComplete)
{
    XvfbServer server(640, 480);
    ASSERT_TRUE(server.valid());
    StartupNotices notices(server.display());
    ASSERT_TRUE(notices.valid());
    // "remove: ID=", the id and the NUL fill two pieces exactly.
    const std::string exact = std::string(40 - 1 - 11 - 6, 'x') + "_TIME1";
    const std::vector<std::string> ids
        = {"short_TIME1", exact, "with \"quotes\" and spaces_TIME2", std::string(300, 'y')};
    for (const std::string& id : ids)
        EXPECT_TRUE(completeStartupNotification(id, server.display())) << id;
    // What is no desktop's id is not sent.
    EXPECT_FALSE(completeStartupNotification("", server.display()));
    EXPECT_FALSE(completeStartupNotification(std::string(kMaxNotifiedStartupIdBytes + 1, 'z'), server.display()));

    std::vector<std::string> expected;
    for (const std::string& id : ids)
        expected.push_back(startupRemoveMessage(id));
    EXPECT_TRUE(waitUntil([&] { return notices.messages().size() >= expected.size(); }));
    EXPECT_EQ(notices.messages(), expected);
    EXPECT_EQ(notices.messages()[1].size() + 1, 40u) << "a message that fills its last piece";
}

}  // namespace
