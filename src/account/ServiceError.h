#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zemblaro {

// Which service raised an error: the sign-in requests and local sign-in checks, device
// registration and sync, or remote work.
enum class ServiceErrorDomain
{
    auth,
    device,
    trigger,
};

// The error of a service request: the text callers show or log, and the HTTP status of the
// answer that failed (also a 2xx status for an envelope failure), 0 when no answer arrived or
// nothing was sent. The message never holds a token, header or request body; a text taken from
// an answer is capped and free of control characters.
struct ServiceError
{
    ServiceErrorDomain domain = ServiceErrorDomain::auth;
    std::string message;
    int statusCode = 0;

    bool operator==(const ServiceError&) const = default;
};

// A value or the error that stood in its way.
template <typename T> class ServiceResult
{
public:
    ServiceResult(T value)
        : m_state(std::move(value))
    {}

    ServiceResult(ServiceError error)
        : m_state(std::move(error))
    {}

    bool ok() const { return std::holds_alternative<T>(m_state); }

    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<T>(m_state); }

    T& value() & { return std::get<T>(m_state); }

    T&& value() && { return std::get<T>(std::move(m_state)); }

    const ServiceError& error() const { return std::get<ServiceError>(m_state); }

private:
    std::variant<T, ServiceError> m_state;
};

// The success of an operation that yields nothing.
struct Done
{
    bool operator==(const Done&) const = default;
};

}  // namespace zemblaro
