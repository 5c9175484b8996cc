// Starting a script action and running `log(1)`: the script thread with its 8 MiB stack, a new
// context group and context, every host function of the application's registry installed, the
// evaluation, the log line and the thread's end. Beside it the same one-line program as its own
// node process (`node -e 1`), the cost a tool pays that starts a JavaScript runtime per script.
#include "app/Application.h"
#include "core/AppLogger.h"
#include "engine/AutomationRunner.h"
#include "platform/fake/FakePlatform.h"
#include "script/ScriptEngine.h"
#include "script/ScriptHost.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace zemblaro;

namespace {

void quietSink(const std::string&) {}

void BM_ScriptActionLog(benchmark::State& state)
{
    AppLogger::shared().setSink(quietSink);
    char pattern[] = "/tmp/zemblaro-bench-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) {
        state.SkipWithError("no temporary folder");
        return;
    }
    {
        FakePlatform platform = makeFakePlatform();
        Application app(platform.bundle(),
                        std::filesystem::path(folder) / "data",
                        {},
                        std::filesystem::path(folder) / "preferences.json");
        auto runner = app.makeRunner();
        ActionFields fields;
        fields.text = "log(1)";
        auto action = AutoAction::create(ActionType::plain(ActionType::Kind::script), "bench", fields);
        const ScriptEngine& engine = app.scriptEngine();
        state.counters["hostFunctions"] = static_cast<double>(app.scriptFunctions().names().size());
        std::stop_source stop;
        for (auto _ : state)
            engine.runScript(*runner, *action, stop.get_token());
    }
    std::filesystem::remove_all(folder);
    AppLogger::shared().setSink(nullptr);
}

BENCHMARK(BM_ScriptActionLog)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NodeProcess(benchmark::State& state)
{
    std::vector<std::string> words{"node", "-e", "1"};
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "node", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("node is not installed");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("node -e 1 failed");
            return;
        }
    }
}

BENCHMARK(BM_NodeProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
