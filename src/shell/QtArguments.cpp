/*
 * Copies the command line into owned strings, adds the default platform if none was chosen, and
 * exposes it as argc and argv.
 */
#include "shell/QtArguments.h"

#include <string_view>

namespace zemblaro {

namespace {

bool choosesPlatform(std::string_view argument)
{
    // Qt takes both spellings, with the name as the next argument.
    return argument == "-platform" || argument == "--platform";
}

}  // namespace

QtArguments::QtArguments(int argc, char** argv, const char* platformVariable)
{
    bool chosen = platformVariable && *platformVariable;
    for (int i = 0; i < argc && argv[i]; ++i) {
        m_arguments.emplace_back(argv[i]);
        if (i > 0 && choosesPlatform(argv[i]))
            chosen = true;
    }
    if (m_arguments.empty())
        m_arguments.emplace_back("zemblaro");
    m_addsPlatform = !chosen;
    if (m_addsPlatform) {
        // Both go in at index 1, so the value precedes the flag here: "app x" becomes "app
        // -platform xcb x".
        m_arguments.insert(m_arguments.begin() + 1, kPlatform);
        m_arguments.insert(m_arguments.begin() + 1, "-platform");
    }
    // Pointers are taken last, because insertions can move the strings.
    for (auto& argument : m_arguments)
        m_pointers.push_back(argument.data());
    m_argc = static_cast<int>(m_arguments.size());
    m_pointers.push_back(nullptr);
}

}  // namespace zemblaro
