#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// What a secret-store call came to. itemNotFound is told apart from every failure, because the
// keychain's save and delete treat a missing item as a normal case.
enum class SecretStatus
{
    success,
    itemNotFound,
    unavailable,  // no secret service could be reached; nothing was read or written
    failed,       // the service answered with an error (locked, refused, broken reply)
};

struct SecretLookup
{
    SecretStatus status = SecretStatus::failed;
    std::string data;  // the item's bytes when status is success
};

// The desktop's store of generic-password items, each found by its service and account. Backends
// never fall back to a file: when the store cannot be reached, every call answers unavailable and
// nothing is written anywhere. Calls may block on the store's daemon; they are safe from any
// thread. Backends never log item data.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // The data of one item of `service` and `account`.
    virtual SecretLookup find(const std::string& service, const std::string& account) = 0;
    // Replaces the data of the existing items; itemNotFound when there is none (nothing is added).
    virtual SecretStatus update(const std::string& service, const std::string& account, std::string_view data) = 0;
    // Adds a new item.
    virtual SecretStatus add(const std::string& service, const std::string& account, std::string_view data) = 0;
    // Deletes the items; itemNotFound when there was none.
    virtual SecretStatus remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace zemblaro
