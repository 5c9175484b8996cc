// A program that links the stores and does nothing: how long loading it takes until main.
#include "stores/ImageStore.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

// Keeps the stores (and what they link) in the program.
auto* volatile keepStores = &zemblaro::ImageStore::decodeImage;

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "rss") == 0) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0)
                std::puts(line.c_str());
        }
    }
    return keepStores ? 0 : 1;
}
