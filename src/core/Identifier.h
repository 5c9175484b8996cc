#pragma once

#include <string>
#include <string_view>

namespace zemblaro {

// A new random UUID (version 4) in its canonical 36-character upper-case text form.
std::string newIdentifier();

// True for text that may safely become part of a file name: 1 to 64 ASCII letters, digits and
// "-", not starting with "-". Any key that fails this must not touch the file system.
bool isSafeIdentifier(std::string_view text);

}  // namespace zemblaro
