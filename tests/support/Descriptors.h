#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zemblaro::testing {

// Descriptors this process holds open without close-on-exec until the object goes, as a careless
// library, or the process that started this one, leaves them: a file, both ends of a pipe and a
// socket. A program started from here must inherit none of them.
class InheritableDescriptors
{
public:
    InheritableDescriptors();
    ~InheritableDescriptors();
    InheritableDescriptors(const InheritableDescriptors&) = delete;
    InheritableDescriptors& operator=(const InheritableDescriptors&) = delete;

    // All were opened, and none is close-on-exec.
    bool valid() const;

    const std::vector<int>& descriptors() const { return m_fds; }

private:
    std::vector<int> m_fds;
};

// The descriptors above the standard ones that this process holds without close-on-exec, each as
// "<number> <what it names>", in ascending order: what a program started without care would get.
std::vector<std::string> inheritableDescriptorsOfThisProcess();

// What ZEMBLARO_DESCRIPTOR_LISTER wrote to `file`: the first line holds the numbers of the
// descriptors the program started with ("0 1 2" for the standard ones alone); empty while the file
// is not there.
std::string listedDescriptors(const std::filesystem::path& file);

}  // namespace zemblaro::testing
