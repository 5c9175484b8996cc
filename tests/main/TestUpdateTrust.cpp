#include "main/UpdateTrust.h"

// Linked into the update tests' build of the program only: the committed test key signs their
// releases, and their HTTPS server's certificate comes from the committed test CA.
namespace zemblaro {

UpdateTrust updateTrust()
{
    return {publicKeyFromHex(ZEMBLARO_TEST_UPDATE_KEY), ZEMBLARO_TEST_UPDATE_CA};
}

}  // namespace zemblaro
