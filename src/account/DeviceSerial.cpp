/*
 * Turns the text of a machine id into a stable serial in UUID form. system() goes through
 * fromMachineIdFile(), which bounds the read, to fromMachineId(), which trims, hashes and formats.
 * A failure on that path yields an empty string, and system() keeps whatever came out, even that,
 * for the life of the process.
 */
#include "account/DeviceSerial.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace zemblaro::DeviceSerial {

namespace {

// Fixed for the program: another key would give every computer a new identity on the service.
constexpr std::string_view kApplicationKey = "com.tolvanesoft.kestrix/device-serial/v1";

// The machine id file is one line of 32 hexadecimal digits; anything longer is not one.
constexpr std::size_t kMaxMachineIdBytes = 4096;

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string fromMachineId(std::string_view machineId)
{
    const std::string_view id = trimmed(machineId);
    if (id.empty())
        return {};
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(),
             kApplicationKey.data(),
             static_cast<int>(kApplicationKey.size()),
             reinterpret_cast<const unsigned char*>(id.data()),
             id.size(),
             digest.data(),
             &length)
            == nullptr
        || length < 16)
        return {};
    // The upper half of byte 6 becomes 8 and the top two bits of byte 8 become 10: 0x3C turns into
    // 0x8C, and 0xF1 into 0xB1.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x80);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    std::string text;
    text.reserve(36);
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(digest[static_cast<std::size_t>(i)]));
        text += hex;
    }
    return text;
}

std::string fromMachineIdFile(const std::filesystem::path& machineIdFile)
{
    std::ifstream in(machineIdFile, std::ios::binary);
    if (!in)
        return {};
    // Asking for one byte more than the limit tells a file of 4097 bytes or more apart from one of
    // exactly 4096.
    std::string content(kMaxMachineIdBytes + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // Reaching the end early sets eofbit and failbit, not badbit, so a short file passes and
    // gcount() gives its real length.
    if (in.bad())
        return {};
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (content.size() > kMaxMachineIdBytes)
        return {};
    return fromMachineId(content);
}

const std::string& system()
{
    static std::once_flag once;
    static std::string serial;
    std::call_once(once, [] { serial = fromMachineIdFile(kMachineIdPath); });
    return serial;
}

}  // namespace zemblaro::DeviceSerial
