#pragma once

#include "account/ArchiveCheck.h"

#include <optional>
#include <string>

namespace zemblaro {

// Whom the self-update trusts: the key that must sign a release archive, and the certificates the
// download's TLS connection is checked against (empty: the system's). The program is linked with
// exactly one definition of updateTrust(); the shipped one answers the key built in and the
// system's certificates, and nothing read from the environment or a file can change either.
struct UpdateTrust
{
    std::optional<PublicKey> publicKey;
    std::string certificates;
};

UpdateTrust updateTrust();

}  // namespace zemblaro
