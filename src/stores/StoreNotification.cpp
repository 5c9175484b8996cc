/*
 * Wraps a change's originator in a user info map and posts it through the default
 * NotificationCenter.
 */
#include "stores/StoreNotification.h"

#include "core/NotificationCenter.h"

#include <any>
#include <map>
#include <string>

namespace zemblaro::storenote {

void postChange(const char* name, const void* sender, const char* originatorKey, const void* originator)
{
    std::map<std::string, std::any> info;
    // The std::any holds a const void*, so any_cast must name exactly that type.
    if (originator)
        info.emplace(originatorKey, originator);
    NotificationCenter::defaultCenter().post(name, sender, std::move(info));
}

}  // namespace zemblaro::storenote
