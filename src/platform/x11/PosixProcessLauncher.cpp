#include "platform/x11/PosixProcessLauncher.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace zemblaro {

namespace {

constexpr const char* fallbackPath = "/usr/local/bin:/usr/bin:/bin";

// The regular-file test matters because folders usually carry the execute bit too. stat follows
// symbolic links, so a link to a program counts as one.
bool isExecutableFile(const std::string& path)
{
    struct stat info
    {};

    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string errorText(int code)
{
    return std::generic_category().message(code);
}

}  // namespace

// A name with a slash is taken as a path and PATH is not consulted. Otherwise the first match
// wins: with PATH "/a::/b" and the name "tool", /a/tool is tried first and then /b/tool. An unset
// or empty PATH uses fallbackPath.
std::optional<std::string> PosixProcessLauncher::findExecutable(const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string::npos)
        return isExecutableFile(name) ? std::optional<std::string>(name) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path && *path ? path : fallbackPath);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty())
            continue;  // an empty entry would mean the working folder, which we never search
        const std::string candidate = (std::filesystem::path(dir) / name).string();
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> PosixProcessLauncher::launch(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return errorText(EINVAL);
    const auto program = findExecutable(argv.front());
    if (!program)
        return argv.front() + ": " + errorText(ENOENT);

    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const auto& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    // Ignored here so that a background program's log lines never stop it; not so for the child.
    sigaddset(&defaults, SIGTTOU);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // Only the standard descriptors go to the child: whatever else is open here (a library's file
    // opened without close-on-exec, one this process inherited) is none of its business.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);

    pid_t pid = 0;
    const int result = posix_spawn(&pid, program->c_str(), &files, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        return argv.front() + ": " + errorText(result);

    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return std::nullopt;
}

}  // namespace zemblaro
