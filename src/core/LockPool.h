#pragma once

#include <mutex>

namespace zemblaro {

// A fixed pool of locks shared by the many small objects that each need one for a few
// instructions at a time (observable values, actions, disposal bags). A library holds a dozen such
// objects per action and hundreds of thousands of actions; a mutex of its own for each would cost
// more memory than the values it guards.
//
// Rules for a holder, since unrelated objects share a lock: hold it only to copy or swap plain
// data, never while calling out, and never while taking another lock of the pool (destroy what
// was swapped out after letting go). The locks live for the whole process.
std::mutex& lockFor(const void* object);

}  // namespace zemblaro
