#pragma once

namespace zemblaro::storenote {

// Posts a store's change notification on the calling thread; a non-null `originator` (the object
// that made the change) goes into the user info under `originatorKey`.
void postChange(const char* name, const void* sender, const char* originatorKey, const void* originator);

}  // namespace zemblaro::storenote
