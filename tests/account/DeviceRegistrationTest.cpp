/*
 * Checks how a machine id becomes a device serial and how the device service registers, looks up
 * and refreshes this computer's record. The serial tests call DeviceSerial directly; the others
 * build a DeviceService through the fixture, prepare the fake service's answers and run an
 * operation. They then compare the requests the fake recorded, service.name, the
 * device.nameCustomized preference and the log lines. Building a service destroys the one before
 * it, so a reference is good only until the next makeDevice() or signedInDevice().
 */
#include "DeviceTesting.h"

#include "account/DeviceSerial.h"

#include <regex>

using namespace zemblaro;
using namespace zemblaro::testing;
using Json = nlohmann::json;

namespace {

using DeviceRegistrationTest = DeviceFixture;

// The third group must start with 8, the UUID version for custom layouts, and the fourth with 8,
// 9, A or B, the standard variant. Lower-case letters do not match.
const std::regex kUpperUUID("^[0-9A-F]{8}-[0-9A-F]{4}-8[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");

}  // namespace

TEST(DeviceSerialTest, IsAStableUpperCaseUUIDThatNeverShowsTheMachineId)
{
    const std::string raw = "4f1c2a9be0d34c7e8a6b5d0f1e2c3b4a";
    const std::string serial = DeviceSerial::fromMachineId(raw);
    EXPECT_TRUE(std::regex_match(serial, kUpperUUID)) << serial;
    // The file's line break and surrounding blanks do not change the identity.
    EXPECT_EQ(DeviceSerial::fromMachineId(raw + "\n"), serial);
    EXPECT_EQ(DeviceSerial::fromMachineId("  " + raw + " \n"), serial);
    EXPECT_NE(DeviceSerial::fromMachineId("5f1c2a9be0d34c7e8a6b5d0f1e2c3b4a"), serial);

    // Dashes go and letters are lowered because raw is lower-case hex without dashes. Otherwise a
    // copied stretch could pass unseen.
    std::string hexOfSerial;
    for (char c : serial) {
        if (c != '-')
            hexOfSerial += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // A UUID keeps its version at hex digit 12 and its variant at digit 16, counted from 0. The
    // pieces searched for, digits 0 to 11 (4f1c2a9be0d3) and 20 to 31 (5d0f1e2c3b4a), leave those
    // out, so a plain copy of the id with just these two digits overwritten would still be found.
    EXPECT_EQ(hexOfSerial.find(raw.substr(0, 12)), std::string::npos);
    EXPECT_EQ(hexOfSerial.find(raw.substr(20)), std::string::npos);
}

TEST(DeviceSerialTest, UnreadableOrEmptyMachineIdGivesNoSerial)
{
    TempDir dir;
    writeFile(dir.path() / "empty", "");
    writeFile(dir.path() / "blank", " \n\n");
    writeFile(dir.path() / "huge", std::string(100000, 'a'));
    for (const char* name : {"missing", "empty", "blank", "huge"})
        EXPECT_EQ(DeviceSerial::fromMachineIdFile(dir.path() / name), "") << name;
    EXPECT_EQ(DeviceSerial::fromMachineIdFile(dir.path()), "") << "a folder";
}

TEST_F(DeviceRegistrationTest, RegisterSendsEmitsAndLogsTheTrimmedName)
{
    DeviceService& service = signedInDevice();
    EXPECT_EQ(service.name.value(), "studio-box");
    // Set beforehand so that leaving the flag alone can be told from clearing it. It is written
    // through the constant and read back by its literal key, which pins the stored key as well.
    prefs.set(DeviceKeys::kNameCustomized, true);

    auto result = service.registerDevice("  Studio Mac\n", false);
    ASSERT_TRUE(result) << result.error().message;
    auto sent = fake.requestsTo("POST", "/v1/apps/register");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), (Json{{"serial", service.serial()}, {"name", "Studio Mac"}}));
    EXPECT_TRUE(sent[0].bearer().has_value());
    EXPECT_EQ(service.name.value(), "Studio Mac");
    EXPECT_EQ(linesEndingWith("🖥️ Registered this computer as “Studio Mac”"), 1u);
    // Not customised: the flag is left exactly as it was.
    EXPECT_EQ(prefs.boolValue("device.nameCustomized"), true);

    // With the flag gone, a registration with false must not create it, and one with true must
    // write it.
    prefs.remove("device.nameCustomized");
    ASSERT_TRUE(service.registerDevice("Mine", false));
    EXPECT_FALSE(prefs.contains("device.nameCustomized"));
    ASSERT_TRUE(service.registerDevice("Mine", true));
    EXPECT_EQ(prefs.boolValue("device.nameCustomized"), true);
    EXPECT_EQ(fake.devices(), (Json::array({{{"serial", service.serial()}, {"name", "Mine"}}})));
}

TEST_F(DeviceRegistrationTest, RegisterRefusesBeforeSendingAndFailuresChangeNothing)
{
    struct Case
    {
        const char* what;
        bool signedIn;
        bool serial;
        std::string name;
        std::string message;
    };

    // Each row breaks one precondition and meets the other two, so the message shows which check
    // refused.
    const std::vector<Case> cases = {
        {"blank name", true, true, " \n\t", "Device name can't be empty."},
        {"no serial", true, false, "Desk", "Couldn't read this computer's hardware id."},
        {"signed out", false, true, "Desk", "Not logged in."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.clearRequests();
        if (c.signedIn)
            signIn();
        else
            makeAuth().logout();
        DeviceService& service = makeDevice(c.serial ? machineIdFile() : storeDir.path() / "no-such-file");
        auto result = service.registerDevice(c.name, true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
        // Status 0 marks a refusal made on this side, with no HTTP answer behind it.
        EXPECT_EQ(result.error().statusCode, 0);
        EXPECT_EQ(fake.count("POST", "/v1/apps/register"), 0u);
        EXPECT_EQ(service.name.value(), "studio-box");
        EXPECT_FALSE(prefs.contains("device.nameCustomized"));
    }

    // A refused request keeps the name too, and hands over the service's status and message.
    DeviceService& service = signedInDevice();
    fake.enqueue("POST", "/v1/apps/register", FakeResponse::json(409, {{"message", "Name taken"}}));
    auto result = service.registerDevice("Desk", true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().statusCode, 409);
    EXPECT_EQ(result.error().message, "Name taken");
    EXPECT_EQ(service.name.value(), "studio-box");
    // The call passed true, so the missing flag shows that a failed registration does not leave it
    // behind.
    EXPECT_FALSE(prefs.contains("device.nameCustomized"));
    EXPECT_EQ(linesEndingWith("🖥️ Registered this computer as “Desk”"), 0u);
}

TEST_F(DeviceRegistrationTest, FetchFindsThisComputersRecordAndTellsFailureFromNoRecord)
{
    DeviceService& service = signedInDevice();
    const std::string serial = service.serial();
    using Outcome = DeviceService::DeviceLookup::Outcome;

    struct Case
    {
        const char* what;
        FakeResponse answer;
        Outcome outcome;
        std::string name;
    };

    // A usable answer is an array with an entry whose serial equals this computer's and whose name
    // is a text that is not blank after trimming. A 200 answer without one counts as missing,
    // while an error status or a dropped connection counts as failed. In the second row the serial
    // has an x put before it, so a match on part of the text would not do.
    const std::vector<Case> cases = {
        {"another serial first",
         FakeResponse::json(
             200,
             Json::array({{{"serial", "OTHER"}, {"name", "Other"}}, {{"serial", serial}, {"name", "  Studio \n"}}})),
         Outcome::found,
         "Studio"},
        {"serial in another case",
         FakeResponse::json(200, Json::array({{{"serial", "x" + serial}, {"name", "N"}}})),
         Outcome::missing,
         ""},
        {"blank name",
         FakeResponse::json(200, Json::array({{{"serial", serial}, {"name", "   "}}})),
         Outcome::missing,
         ""},
        {"name not a text",
         FakeResponse::json(200, Json::array({{{"serial", serial}, {"name", 7}}})),
         Outcome::missing,
         ""},
        {"an object holding devices",
         FakeResponse::json(200, {{"devices", Json::array({{{"serial", serial}, {"name", "Studio"}}})}}),
         Outcome::missing,
         ""},
        {"not JSON", FakeResponse::text(200, "<html>"), Outcome::missing, ""},
        {"service error", FakeResponse::json(500, {{"message", "Database down"}}), Outcome::failed, ""},
        {"no answer", FakeResponse::dropped(), Outcome::failed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker that no answer contains, so a name left alone can be told from one that was
        // set.
        service.name.push("before");
        fake.enqueue("GET", "/v1/apps", c.answer);
        auto lookup = service.fetchDevice();
        EXPECT_EQ(lookup.outcome, c.outcome);
        EXPECT_EQ(lookup.name, c.name);
        EXPECT_EQ(service.name.value(), c.outcome == Outcome::found ? c.name : "before");
    }
    EXPECT_EQ(linesEndingWith("⚠️ Device fetch failed: Database down"), 1u);
}

TEST_F(DeviceRegistrationTest, RefreshRegistersRenamesOrLeavesTheRecordAlone)
{
    struct Case
    {
        const char* what;
        std::optional<std::string> recordName;  // none: no record on the service
        bool lookupFails;
        bool customized;
        std::string computer;
        std::optional<std::string> registered;  // the name sent, none when nothing is sent
        std::string line;                       // a line the refresh must write, if any
    };

    // A registration is due when the lookup finds no usable record, or when the record differs
    // from the computer's name and the user has not chosen it. So old-box on a computer called
    // new-box sends new-box, but Chosen with the flag set sends nothing. A failed lookup sends
    // nothing either, since a record may well exist.
    const std::vector<Case> cases = {
        {"no record",
         std::nullopt,
         false,
         false,
         "studio-box",
         "studio-box",
         "🖥️ Registered this computer as “studio-box”"},
        {"blank record name", "  ", false, false, "studio-box", "studio-box", ""},
        {"lookup fails", "Chosen", true, false, "studio-box", std::nullopt, "⚠️ Device fetch failed: Bad gateway"},
        {"user chose a name", "Chosen", false, true, "studio-box", std::nullopt, ""},
        {"name is the computer's", "studio-box", false, false, "studio-box", std::nullopt, ""},
        {"computer renamed",
         "old-box",
         false,
         false,
         "new-box",
         "new-box",
         "🖥️ Refreshed device name to “new-box”"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is another computer, so the service's records of earlier cases do not count.
        writeFile(machineIdFile(), "machine-" + std::to_string(index++));
        prefs.remove("device.nameCustomized");
        if (c.customized)
            prefs.set("device.nameCustomized", true);
        setComputerName(c.computer);
        DeviceService& service = signedInDevice();
        if (c.recordName)
            fake.addDevice(service.serial(), *c.recordName);
        if (c.lookupFails)
            fake.enqueue("GET", "/v1/apps", FakeResponse::json(502, {{"message", "Bad gateway"}}));
        // Drops the requests recorded so far. The 502 queued above has to outlast this call, or
        // the lookup would succeed.
        fake.clearRequests();

        service.refreshRegistration();
        auto sent = fake.requestsTo("POST", "/v1/apps/register");
        if (c.registered) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].json()["name"], *c.registered);
        } else {
            EXPECT_TRUE(sent.empty());
        }
        if (!c.line.empty()) {
            EXPECT_EQ(linesEndingWith(c.line), 1u);
        }
        // Both kinds of row must have a recordName, as it is dereferenced here. Records of earlier
        // rows can still be in the list, hence the match by serial.
        if (c.lookupFails || c.customized) {
            for (const auto& record : fake.devices()) {
                if (record["serial"] == service.serial()) {
                    EXPECT_EQ(record["name"], *c.recordName) << "the chosen name stands";
                }
            }
        }
    }
}

TEST_F(DeviceRegistrationTest, RefreshUsesTheNameALookupOrRegistrationLeft)
{
    DeviceService& service = signedInDevice();
    // Stands for a name left by an earlier lookup or registration. The service has no record, so
    // the refresh registers, and it must send this name and not studio-box.
    service.name.push("Living room");
    service.refreshRegistration();
    auto sent = fake.requestsTo("POST", "/v1/apps/register");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["name"], "Living room");
}

TEST_F(DeviceRegistrationTest, RefreshWithoutSessionOrSerialSendsNothingButSaysWhy)
{
    makeAuth();
    // Without a session the refresh ends silently: no request and no log line.
    makeDevice().refreshRegistration();
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(lines().empty());

    signIn();
    // Signed in but without a serial, the refresh stops before the lookup as well, and this time
    // it logs the reason. Requests are counted by path because signing in may send some of its
    // own.
    makeDevice(storeDir.path() / "no-such-file").refreshRegistration();
    EXPECT_EQ(fake.count("GET", "/v1/apps"), 0u);
    EXPECT_EQ(fake.count("POST", "/v1/apps/register"), 0u);
    EXPECT_EQ(linesEndingWith("⚠️ Device auto-register failed: Couldn't read this computer's hardware id."), 1u);
}
