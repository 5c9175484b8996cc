#pragma once

#include "core/Constants.h"
#include "platform/SecretStore.h"

#include <optional>
#include <string>

namespace zemblaro {

// The application's keychain items: generic passwords under one service (the keychain service
// text), one item per account name. None of these operations raise or log; they report by their
// result. Safe from any thread when the store is. The store must outlive the keychain.
class Keychain
{
public:
    explicit Keychain(SecretStore& store, std::string service = Constants::keychainService());

    // The stored text, or nothing (no item, any failure, data that is not UTF-8).
    std::optional<std::string> read(const std::string& account) const;
    // Stores `value` (an absent value deletes the item instead); true on success. An existing
    // item is updated in place; a new one is added only when there was none.
    bool save(const std::optional<std::string>& value, const std::string& account) const;
    // Deletes the item; true when no item is left (also when there was none).
    bool deleteItem(const std::string& account) const;

    const std::string& service() const { return m_service; }

private:
    SecretStore& m_store;
    std::string m_service;
};

}  // namespace zemblaro
