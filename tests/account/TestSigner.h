#pragma once

#include "account/ArchiveCheck.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace zemblaro::testing {

// A fresh Ed25519 key pair that signs archive digests the way a release is signed.
class TestSigner
{
public:
    TestSigner();
    // The key in a PEM file (the committed test key); throws when it cannot be read.
    explicit TestSigner(const std::filesystem::path& privateKeyPem);
    ~TestSigner();
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    PublicKey publicKey() const;
    // Base64 of the signature over the raw bytes of the hex digest.
    std::string sign(std::string_view digestHex) const;

private:
    void* m_key = nullptr;
};

}  // namespace zemblaro::testing
