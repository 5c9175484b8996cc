#pragma once

#include "platform/SecretStore.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zemblaro {

// An in-memory secret store for tests. It records every call it was asked, in order, and can be
// made unreachable or told to answer one operation with a given status.
class FakeSecretStore : public SecretStore
{
public:
    enum class Operation
    {
        find,
        update,
        add,
        remove
    };

    struct Call
    {
        Operation operation;
        std::string service;
        std::string account;
        bool operator==(const Call&) const = default;
    };

    SecretLookup find(const std::string& service, const std::string& account) override;
    SecretStatus update(const std::string& service, const std::string& account, std::string_view data) override;
    SecretStatus add(const std::string& service, const std::string& account, std::string_view data) override;
    SecretStatus remove(const std::string& service, const std::string& account) override;

    // Unreachable: every call answers unavailable and changes nothing.
    void setAvailable(bool available);
    // Every later call of `operation` answers `status` and changes nothing, until it is reset
    // with nothing.
    void forceStatus(Operation operation, std::optional<SecretStatus> status);

    // Puts raw bytes in place, as another program might have written them.
    void putItem(const std::string& service, const std::string& account, std::string data);
    std::optional<std::string> item(const std::string& service, const std::string& account) const;
    std::size_t itemCount() const;
    std::vector<Call> calls() const;
    void clearCalls();

private:
    using ItemKey = std::pair<std::string, std::string>;

    // Records the call; answers the status to give instead of doing the work, if any.
    std::optional<SecretStatus> begin(Operation operation, const std::string& service, const std::string& account);

    mutable std::mutex m_mutex;
    std::map<ItemKey, std::string> m_items;
    std::vector<Call> m_calls;
    std::map<Operation, SecretStatus> m_forced;
    bool m_available = true;
};

}  // namespace zemblaro
