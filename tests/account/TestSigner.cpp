/*
 * Wraps an OpenSSL Ed25519 key, freshly generated or read from a PEM file, and signs archive
 * digests with it. Both constructors throw rather than leave the key null, so the other methods
 * use it unchecked, and the destructor frees it.
 */
#include "account/TestSigner.h"

#include "core/Base64.h"

#include <cstdio>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>
#include <vector>

namespace zemblaro::testing {

TestSigner::TestSigner()
{
    m_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!m_key)
        throw std::runtime_error("no Ed25519 key");
}

TestSigner::TestSigner(const std::filesystem::path& privateKeyPem)
{
    if (std::FILE* in = std::fopen(privateKeyPem.c_str(), "re")) {
        m_key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
        std::fclose(in);
    }
    // Still null both when the file did not open and when it held no readable key.
    if (!m_key)
        throw std::runtime_error("cannot read the key " + privateKeyPem.string());
}

TestSigner::~TestSigner()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key));
}

PublicKey TestSigner::publicKey() const
{
    PublicKey key{};
    std::size_t length = key.size();
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(m_key), key.data(), &length);
    return key;
}

std::string TestSigner::sign(std::string_view digestHex) const
{
    std::vector<unsigned char> digest;
    // Two hex digits make one byte, so "0aff" gives 10 and 255; an odd last digit is ignored.
    for (std::size_t i = 0; i + 1 < digestHex.size(); i += 2)
        digest.push_back(static_cast<unsigned char>(std::stoi(std::string(digestHex.substr(i, 2)), nullptr, 16)));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    // No digest is named because Ed25519 does its own hashing and signs the message in one call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(m_key));
    EVP_DigestSign(ctx, signature, &length, digest.data(), digest.size());
    EVP_MD_CTX_free(ctx);
    return base64Encode(std::string_view(reinterpret_cast<const char*>(signature), length));
}

}  // namespace zemblaro::testing
