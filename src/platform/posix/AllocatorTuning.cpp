#include "platform/posix/AllocatorTuning.h"

#include <malloc.h>

namespace zemblaro {

void AllocatorTuning::apply()
{
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptTopBytes));
}

}  // namespace zemblaro
