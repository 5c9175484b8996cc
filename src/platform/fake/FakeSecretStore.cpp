/*
 * Keeps secrets in a map keyed by service and account. The four store operations each take the
 * lock and pass through begin(), which records the call and may supply the answer in place of the
 * work. The test's own accessors, such as putItem() and item(), skip begin(): they leave no record
 * and work even while the store is unavailable.
 */
#include "platform/fake/FakeSecretStore.h"

namespace zemblaro {

// The caller must already hold m_mutex, which is not recursive, so locking here would deadlock.
// Unavailability wins over a forced status, and the call is recorded in either case.
std::optional<SecretStatus>
FakeSecretStore::begin(Operation operation, const std::string& service, const std::string& account)
{
    m_calls.push_back(Call{operation, service, account});
    if (!m_available)
        return SecretStatus::unavailable;
    auto it = m_forced.find(operation);
    if (it != m_forced.end())
        return it->second;
    return std::nullopt;
}

SecretLookup FakeSecretStore::find(const std::string& service, const std::string& account)
{
    std::lock_guard lock(m_mutex);
    // A forced status comes with empty data, even when it is success and the item exists.
    if (auto forced = begin(Operation::find, service, account))
        return SecretLookup{*forced, {}};
    auto it = m_items.find({service, account});
    if (it == m_items.end())
        return SecretLookup{SecretStatus::itemNotFound, {}};
    return SecretLookup{SecretStatus::success, it->second};
}

SecretStatus FakeSecretStore::update(const std::string& service, const std::string& account, std::string_view data)
{
    std::lock_guard lock(m_mutex);
    if (auto forced = begin(Operation::update, service, account))
        return *forced;
    // Updating never creates an item; a missing one is reported and the map stays as it was.
    auto it = m_items.find({service, account});
    if (it == m_items.end())
        return SecretStatus::itemNotFound;
    it->second = std::string(data);
    return SecretStatus::success;
}

SecretStatus FakeSecretStore::add(const std::string& service, const std::string& account, std::string_view data)
{
    std::lock_guard lock(m_mutex);
    if (auto forced = begin(Operation::add, service, account))
        return *forced;
    // emplace leaves an existing entry untouched, so a refused add keeps the old data.
    auto [it, inserted] = m_items.emplace(ItemKey{service, account}, std::string(data));
    // Like a real keychain, adding an item that exists is refused.
    return inserted ? SecretStatus::success : SecretStatus::failed;
}

SecretStatus FakeSecretStore::remove(const std::string& service, const std::string& account)
{
    std::lock_guard lock(m_mutex);
    if (auto forced = begin(Operation::remove, service, account))
        return *forced;
    return m_items.erase({service, account}) > 0 ? SecretStatus::success : SecretStatus::itemNotFound;
}

void FakeSecretStore::setAvailable(bool available)
{
    std::lock_guard lock(m_mutex);
    m_available = available;
}

void FakeSecretStore::forceStatus(Operation operation, std::optional<SecretStatus> status)
{
    std::lock_guard lock(m_mutex);
    if (status)
        m_forced[operation] = *status;
    else
        m_forced.erase(operation);
}

// Creates the item or overwrites it, where add() would refuse an existing one.
void FakeSecretStore::putItem(const std::string& service, const std::string& account, std::string data)
{
    std::lock_guard lock(m_mutex);
    m_items[{service, account}] = std::move(data);
}

std::optional<std::string> FakeSecretStore::item(const std::string& service, const std::string& account) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_items.find({service, account});
    if (it == m_items.end())
        return std::nullopt;
    return it->second;
}

std::size_t FakeSecretStore::itemCount() const
{
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

std::vector<FakeSecretStore::Call> FakeSecretStore::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

// Forgets the record only; items, forced statuses and availability stay as set.
void FakeSecretStore::clearCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

}  // namespace zemblaro
