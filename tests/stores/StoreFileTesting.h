#pragma once

#include <filesystem>
#include <string>

namespace zemblaro::testing {

// A store file's text and whether start-up must set it aside as unreadable.
struct StoreFileCase
{
    const char* content;
    bool setAside;
};

// Where a store puts a file it sets aside or backs up: the file's path with `suffix` added.
inline std::filesystem::path besideFile(const std::filesystem::path& file, const std::string& suffix)
{
    std::filesystem::path beside = file;
    beside += suffix;
    return beside;
}

}  // namespace zemblaro::testing
