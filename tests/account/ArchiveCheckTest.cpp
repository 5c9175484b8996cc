/*
 * Exercises four functions over hex digests and keys: hashing a file, comparing two digests,
 * checking a signature over a digest and reading a public key. Accepted inputs stand beside near
 * misses that differ in one respect. The digests are fixed text, while the signatures come from
 * signers created inside the test. No test relies on another, so their order is free.
 */
#include "account/ArchiveCheck.h"

#include "support/TempDir.h"

#include "account/TestSigner.h"

#include <gtest/gtest.h>

namespace zemblaro {
namespace {

using zemblaro::testing::TempDir;
using zemblaro::testing::writeFile;

TEST(Sha256HexTest, DigestsFilesAcrossChunkBoundaries)
{
    TempDir dir;

    struct Row
    {
        std::string bytes;
        const char* digest;
    };

    const std::vector<Row> rows = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // One byte past a whole chunk, and exactly two chunks.
        {std::string(1024 * 1024 + 1, 'a'), "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a"},
        {std::string(2 * 1024 * 1024, 'a'), "5256ec18f11624025905d057d6befb03d77b243511ac5f77ed5e0221ce6d84b5"},
    };
    for (const Row& row : rows) {
        writeFile(dir.path() / "f", row.bytes);
        const auto digest = sha256Hex(dir.path() / "f");
        ASSERT_TRUE(digest);
        // The size is printed on failure because the content can run to 2,097,152 characters.
        EXPECT_EQ(*digest, row.digest) << row.bytes.size();
    }
    std::string error;
    // Given an error pointer, which the calls above leave out, a failed read must fill it in as
    // well as return nothing.
    EXPECT_FALSE(sha256Hex(dir.path() / "missing", &error));
    EXPECT_FALSE(error.empty());
}

TEST(DigestsMatchTest, IgnoresCaseButNotSpaces)
{
    const std::string computed = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_TRUE(digestsMatch(computed, computed));
    EXPECT_TRUE(digestsMatch(computed, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(digestsMatch(computed, computed + " "));
    EXPECT_FALSE(digestsMatch(computed, computed + "\n"));
    // A space in place of the first digit keeps the length at 64, so a length check alone would
    // not refuse it, unlike the 65 characters of the two cases above.
    EXPECT_FALSE(digestsMatch(computed, " " + computed.substr(1)));
    EXPECT_FALSE(digestsMatch(computed, ""));
}

TEST(SignatureMatchesTest, AcceptsOnlyTheKeysOwnSignatureOverTheDigest)
{
    testing::TestSigner signer;
    testing::TestSigner stranger;
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string other = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::string signature = signer.sign(digest);

    EXPECT_TRUE(signatureMatches(signer.publicKey(), digest, signature));
    // Upper-case hex is the same digest.
    EXPECT_TRUE(signatureMatches(
        signer.publicKey(), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", signature));
    EXPECT_FALSE(signatureMatches(signer.publicKey(), other, signature));
    EXPECT_FALSE(signatureMatches(stranger.publicKey(), digest, signature));
    EXPECT_FALSE(signatureMatches(signer.publicKey(), digest, stranger.sign(digest)));
    EXPECT_FALSE(signatureMatches(signer.publicKey(), digest, ""));
    EXPECT_FALSE(signatureMatches(signer.publicKey(), digest, "not base64!"));
    EXPECT_FALSE(signatureMatches(signer.publicKey(), digest, signature.substr(0, 40)));
    // The signature is genuine here, so the refusal has to come from the digest text, which is not
    // hex.
    EXPECT_FALSE(signatureMatches(signer.publicKey(), "zz", signature));
}

TEST(PublicKeyFromHexTest, ReadsExactly32Bytes)
{
    EXPECT_TRUE(publicKeyFromHex(std::string(64, 'a')));
    EXPECT_TRUE(publicKeyFromHex(std::string(64, 'F')));
    EXPECT_FALSE(publicKeyFromHex(""));
    // Even counts that split into 31 and 33 whole bytes: only the length can rule them out.
    EXPECT_FALSE(publicKeyFromHex(std::string(62, 'a')));
    EXPECT_FALSE(publicKeyFromHex(std::string(66, 'a')));
    // The right length with the bad digit last, so the check has to reach the end.
    EXPECT_FALSE(publicKeyFromHex(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace zemblaro
