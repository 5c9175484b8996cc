#include "main/UpdateTrust.h"

namespace zemblaro {

UpdateTrust updateTrust()
{
    return {builtInPublicKey(), {}};
}

}  // namespace zemblaro
