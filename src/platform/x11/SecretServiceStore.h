#pragma once

#include "platform/SecretStore.h"

namespace zemblaro {

// The desktop's Secret Service (gnome-keyring, KWallet) over the session bus, through libsecret.
// Items use the schema "org.zemblaro.GenericPassword" with the attributes "service" and
// "account"; new items go to the default collection with the label "Zemblaro: " + account.
// Without a reachable service every call answers unavailable. A locked collection is unlocked
// through the service, which may ask the user.
class SecretServiceStore : public SecretStore
{
public:
    SecretLookup find(const std::string& service, const std::string& account) override;
    SecretStatus update(const std::string& service, const std::string& account, std::string_view data) override;
    SecretStatus add(const std::string& service, const std::string& account, std::string_view data) override;
    SecretStatus remove(const std::string& service, const std::string& account) override;
};

// Whether a Secret Service answers on the session bus (one that can be started through the bus
// is started). Blocks while it starts; any thread.
bool secretServiceReachable();

}  // namespace zemblaro
