/*
 * Hashes a file with SHA-256, compares digests written in hex, and checks an Ed25519 signature
 * over such a digest. sha256Hex produces the text that digestsMatch compares and signatureMatches
 * decodes back to bytes. The key comes from builtInPublicKey, which uses the same strict hex
 * reader. The functions share no state, and failures come back as an empty optional or false.
 * OpenSSL objects and the file sit in unique_ptrs, so early returns release them.
 */
#include "account/ArchiveCheck.h"

#include "core/Base64.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <vector>

#ifndef ZEMBLARO_UPDATE_PUBLIC_KEY
// Applies only when the build does not define the key itself, as a string literal of hex digits.
#define ZEMBLARO_UPDATE_PUBLIC_KEY ""
#endif

namespace zemblaro {

namespace {

constexpr std::size_t chunkSize = 1024 * 1024;

// unique_ptr skips its deleter for a null pointer, so fclose never receives the null of a failed
// fopen.
struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct DigestContextFree
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

struct KeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Returns 0 to 15, or -1 for a character that is no hex digit; 'b' gives 98 - 97 + 10 = 11.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two digits make one byte, high half first: "1f" gives 1 * 16 + 15 = 31. Empty input gives an
// empty vector rather than nothing, so callers check the length themselves.
std::optional<std::vector<unsigned char>> hexBytes(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::vector<unsigned char> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]);
        const int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return bytes;
}

}  // namespace

std::optional<std::string> sha256Hex(const std::filesystem::path& file, std::string* error)
{
    // The "e" asks for close-on-exec, so a child program started meanwhile does not inherit the
    // file.
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rbe"));
    if (!in) {
        if (error)
            *error = std::strerror(errno);
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        if (error)
            *error = "The digest could not be started.";
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(chunkSize);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (n > 0)
            EVP_DigestUpdate(ctx.get(), buffer.data(), n);
        // A short read means either the end or an error, and ferror tells them apart. A file of
        // exactly 2 MiB takes two full reads and a third of 0 bytes that ends the loop.
        if (n < buffer.size()) {
            if (std::ferror(in.get())) {
                if (error)
                    *error = std::strerror(errno);
                return std::nullopt;
            }
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half goes first, so the byte 0xA3 becomes "a3" and the 32 bytes become 64
        // digits.
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0x0F]);
    }
    return hex;
}

bool digestsMatch(std::string_view computed, std::string_view announced)
{
    if (computed.size() != announced.size())
        return false;
    for (std::size_t i = 0; i < computed.size(); ++i) {
        // Only ASCII letters are folded: 'A' is 65, and 65 + 32 = 97 is 'a'.
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        };
        if (lower(computed[i]) != lower(announced[i]))
            return false;
    }
    return true;
}

std::optional<PublicKey> publicKeyFromHex(std::string_view hex)
{
    const auto bytes = hexBytes(hex);
    // The length test also keeps the copy below inside the 32-byte array.
    if (!bytes || bytes->size() != 32)
        return std::nullopt;
    PublicKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::optional<PublicKey> builtInPublicKey()
{
    return publicKeyFromHex(ZEMBLARO_UPDATE_PUBLIC_KEY);
}

// The signed message is the 32 raw bytes of the digest, not its 64 hex characters, so a signer
// must sign those bytes. Malformed hex, malformed Base64 or a wrong length gives false, just as a
// mismatch does.
bool signatureMatches(const PublicKey& key, std::string_view digestHex, std::string_view signatureBase64)
{
    const auto digest = hexBytes(digestHex);
    const auto signature = base64Decode(signatureBase64);
    if (!digest || digest->size() != 32 || !signature || signature->size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, KeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
    // The digest type stays null because Ed25519 does its own hashing inside OpenSSL.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Only 1 means a valid signature; 0 and negative values are both failures, so the result must
    // not be used as a plain truth value.
    return EVP_DigestVerify(ctx.get(),
                            reinterpret_cast<const unsigned char*>(signature->data()),
                            signature->size(),
                            digest->data(),
                            digest->size())
        == 1;
}

}  // namespace zemblaro
