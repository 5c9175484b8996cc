/*
 * Gives the device tests a timer moved by hand and a fixture with real stores, a machine id file
 * and a device service over them. Control runs from a store change or a direct call into the
 * service, through the manual timer and the main queue where a wait is involved, and on to the
 * service's tasks, which settle() waits for. makeDevice() dereferences the fixture's auth, so
 * makeAuth() or signIn() has to come first.
 */
#pragma once

#include "AuthTesting.h"

#include "account/DelayTimer.h"
#include "account/DeviceService.h"
#include "core/MainQueue.h"
#include "stores/ActionSync.h"
#include "stores/FlowModeStore.h"
#include "stores/ImageStores.h"
#include "stores/ScenarioStore.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"
#include "stores/VariableStore.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zemblaro::testing {

// A timer the test moves forward by hand: due blocks go to the main queue, which advance() runs.
class ManualTimer : public DelayTimer
{
public:
    // The returned Disposable erases the entry by id. That does nothing once advance() has taken
    // the entry out, so a block already on the main queue still runs. It holds a plain pointer to
    // this timer, which therefore must outlive its use.
    Disposable after(std::chrono::milliseconds delay, Block block) override
    {
        std::lock_guard lock(m_mutex);
        const std::uint64_t id = m_nextId++;
        m_entries.emplace(id, Entry{m_now + delay, std::move(block)});
        return Disposable([this, id] {
            std::lock_guard inner(m_mutex);
            m_entries.erase(id);
        });
    }

    void advance(std::chrono::milliseconds step)
    {
        {
            // The lock covers this scope but not drain(): a block that calls after() would
            // otherwise lock the same mutex twice.
            std::lock_guard lock(m_mutex);
            m_now += step;
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                // A deadline reached exactly is due: 800 ms set at 400 fires at 1200. Blocks are
                // posted in the order they were scheduled, since ids rise, not by deadline.
                if (it->second.deadline <= m_now) {
                    MainQueue::post(std::move(it->second.block));
                    it = m_entries.erase(it);
                } else {
                    ++it;
                }
            }
        }
        MainQueue::drain();
    }

    std::size_t waiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
    }

private:
    struct Entry
    {
        std::chrono::milliseconds deadline;
        Block block;
    };

    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_now{0};
    std::uint64_t m_nextId = 0;
    std::map<std::uint64_t, Entry> m_entries;
};

// The sign-in session of AuthFixture with real stores in a folder of their own, a machine id file
// and a device service over them.
class DeviceFixture : public AuthFixture
{
protected:
    static constexpr const char* kMachineId = "4f1c2a9be0d34c7e8a6b5d0f1e2c3b4a\n";

    void SetUp() override
    {
        AuthFixture::SetUp();
        testing::writeFile(machineIdFile(), kMachineId);
        scenarios = std::make_unique<ScenarioStore>(storeDir.path() / "scenarios.json");
        scenarios->start();
        flowModes = std::make_unique<FlowModeStore>(storeDir.path() / "flowModes.json");
        flowModes->start();
        variables = std::make_unique<VariableStore>(storeDir.path(), images);
    }

    void TearDown() override
    {
        // The service refers to auth, the stores and the timer, so it goes before the base class
        // tears down its part.
        device.reset();
        AuthFixture::TearDown();
    }

    std::filesystem::path machineIdFile() const { return storeDir.path() / "machine-id"; }

    DeviceService& makeDevice(std::filesystem::path idFile = {})
    {
        // Ends the old service first, so two do not work on the same stores at once; references
        // handed out for it dangle from here on.
        device.reset();
        DeviceService::Options options;
        options.machineIdFile = idFile.empty() ? machineIdFile() : idFile;
        options.computerName = [this] {
            std::lock_guard lock(m_computerMutex);
            return m_computer;
        };
        // The table-capture summaries read the fixture's tables, as the application's read its own.
        options.actionSummary = [this](const AutoAction& action) {
            return syncDictionary(action, tableSyncLookup(tables, tableRows));
        };
        device = std::make_unique<DeviceService>(
            *auth, prefs, DeviceSyncStores{*scenarios, *flowModes, *variables}, timer, options);
        return *device;
    }

    // Signs in, then makes the device service.
    DeviceService& signedInDevice()
    {
        signIn();
        return makeDevice();
    }

    void setComputerName(std::string name)
    {
        std::lock_guard lock(m_computerMutex);
        m_computer = std::move(name);
    }

    // Runs the main queue and waits for the service's tasks until nothing is left to do.
    void settle()
    {
        // A task can post to the main queue and a block can start a task, so the loop stops after
        // two drains in a row find nothing. After 50 rounds it returns without failing. device
        // must exist.
        for (int round = 0; round < 50; ++round) {
            device->waitForTasks();
            if (MainQueue::drain() == 0) {
                device->waitForTasks();
                if (MainQueue::drain() == 0)
                    return;
            }
        }
    }

    TempDir storeDir;
    TempDir imageDir;
    VariableImageStore images{imageDir.path()};
    TableCaptureStore tableRows{storeDir.path() / "tables"};
    // tables is given the address of tableRows, so the order of these two members matters.
    TableStore tables{storeDir.path(), TableStoreLinks{&tableRows, nullptr, nullptr, nullptr}};
    std::unique_ptr<ScenarioStore> scenarios;
    std::unique_ptr<FlowModeStore> flowModes;
    std::unique_ptr<VariableStore> variables;
    ManualTimer timer;
    std::unique_ptr<DeviceService> device;

private:
    std::mutex m_computerMutex;
    std::string m_computer = "studio-box";
};

}  // namespace zemblaro::testing
