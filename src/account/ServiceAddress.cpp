#include "account/ServiceAddress.h"

#include "core/AppLogger.h"

#include <mutex>

namespace zemblaro {

namespace {

struct AddressState
{
    std::mutex mutex;
    std::string address{ServiceAddress::kProductionAddress};
};

AddressState& state()
{
    static AddressState s;
    return s;
}

}  // namespace

std::string ServiceAddress::baseAddress()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.address;
}

void ServiceAddress::setBaseAddress(std::string address)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.address = std::move(address);
}

void ServiceAddress::selectServer()
{
    setBaseAddress(std::string(kProductionAddress));
    AppLogger::shared().log(std::string(kSelectedLogPrefix) + std::string(kProductionAddress));
}

std::string trimmingTrailingSlashes(std::string_view text)
{
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return std::string(text);
}

std::string serviceURL(std::string_view path)
{
    return trimmingTrailingSlashes(ServiceAddress::baseAddress()) + std::string(path);
}

std::string serviceURL(std::string_view prefix, std::string_view path)
{
    return serviceURL(prefix) + std::string(path);
}

}  // namespace zemblaro
