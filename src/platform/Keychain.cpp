/*
 * Turns the store's status codes into plain results: text or nothing for a read, true or false for
 * a write. The service is fixed at construction, so callers pass just the account.
 */
#include "platform/Keychain.h"

#include "core/Unicode.h"

namespace zemblaro {

Keychain::Keychain(SecretStore& store, std::string service)
    : m_store(store)
    , m_service(std::move(service))
{}

std::optional<std::string> Keychain::read(const std::string& account) const
{
    SecretLookup found = m_store.find(m_service, account);
    if (found.status != SecretStatus::success || !unicode::isValidUtf8(found.data))
        return std::nullopt;
    return std::move(found.data);
}

bool Keychain::save(const std::optional<std::string>& value, const std::string& account) const
{
    if (!value)
        return deleteItem(account);
    // Updating first means add runs only after the store has said the item is missing; an
    // unreachable or refusing store gives false without an add.
    switch (m_store.update(m_service, account, *value)) {
    case SecretStatus::success:
        return true;
    case SecretStatus::itemNotFound:
        return m_store.add(m_service, account, *value) == SecretStatus::success;
    case SecretStatus::unavailable:
    case SecretStatus::failed:
        break;
    }
    return false;
}

bool Keychain::deleteItem(const std::string& account) const
{
    SecretStatus status = m_store.remove(m_service, account);
    return status == SecretStatus::success || status == SecretStatus::itemNotFound;
}

}  // namespace zemblaro
