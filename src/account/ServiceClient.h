#pragma once

#include "account/HttpClient.h"
#include "account/ServiceError.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// Where the authorised requests get their token, and the one refresh after a 401. The sign-in
// session implements it. Both calls block and are made off the main thread.
class AccessTokenSource
{
public:
    virtual ~AccessTokenSource() = default;

    // The current access token (possibly empty), or the "Not logged in." error.
    virtual ServiceResult<std::string> accessToken() = 0;
    // Refreshes the tokens once for every concurrent caller; success means a newer token is in
    // place for the next accessToken().
    virtual ServiceResult<Done> refreshTokens() = 0;
};

// The texts of the request layer's own failures.
namespace ServiceTexts {
inline constexpr std::string_view kRequestFailed = "Request failed.";
inline constexpr std::string_view kNotLoggedIn = "Not logged in.";
// The client's descriptions of answers it cannot accept.
inline constexpr std::string_view kStatusPrefix = "The server answered with status ";
inline constexpr std::string_view kEmptyAnswer = "The server answered with an empty body.";
}  // namespace ServiceTexts

// The common form of every request to the maker's web service: the JSON headers and body, the
// bearer rule, how an answer is judged and which message a failure carries. One client is one
// HTTP session with its own time-outs; each service owns one for the life of the process.
//
// All calls block (up to the resource time-out, twice around a refresh) and must run off the main
// thread; callers that need the answer on the main thread use ServiceTasks. Nothing here logs:
// tokens, headers and bodies never reach a log line, and texts taken from an answer are capped,
// free of control characters, and never repeat the token or a secret field that was sent.
class ServiceClient
{
public:
    using Json = nlohmann::json;

    explicit ServiceClient(HttpTimeouts timeouts = {});

    // The sign-in form: the envelope answer {"resultCode", "message", "resultData"} is checked;
    // the bearer header is sent only when a token is given. Never refreshes. Answers the whole
    // JSON object (an empty object for a body that is not a JSON object).
    ServiceResult<Json> request(const std::string& url,
                                std::string_view method,
                                const std::optional<Json>& body,
                                const std::optional<std::string>& bearer) const;

    // The authorised form of device sync and remote work: always carries the current access
    // token; answers the body's JSON object or array unchanged (an empty object otherwise).
    // Failures carry `domain`; with `bearer` true, a 401 leads to one refresh and one resend.
    // An error of the token lookup or of the refresh reaches the caller unchanged.
    ServiceResult<Json> send(ServiceErrorDomain domain,
                             const std::string& url,
                             std::string_view method,
                             const std::optional<Json>& body,
                             bool bearer,
                             AccessTokenSource& tokens) const;

    // The authorised form with a body of its own (for example a multipart upload): the same token
    // and refresh rule, the given content type, and failures that carry the client's description
    // only. Answers the raw reply.
    ServiceResult<HttpResponse> sendBytes(ServiceErrorDomain domain,
                                          const std::string& url,
                                          std::string_view method,
                                          const std::string& contentType,
                                          const std::string& body,
                                          bool bearer,
                                          AccessTokenSource& tokens) const;

    // Ends every exchange under way at once (status 0); for shutdown.
    void abortAll() { m_http.abortAll(); }

    HttpClient& http() { return m_http; }

    // The helpers of the rules above, public for the services built on this client.
    static bool isAcceptedStatus(int status);
    // The client's description of why an answer was not accepted.
    static std::string clientDescription(const HttpResponse& response);
    // Parses an answer's body: a value nested deeper than a fixed bound, or any parse error,
    // gives nothing.
    static std::optional<Json> parseBody(std::string_view body);
    // The failure message of the sign-in requests: the body's non-empty "message", else the
    // body as UTF-8 text, else the client's description.
    static std::string authFailureMessage(const HttpResponse& response);
    // The failure message of the remote requests: the body's non-empty "message", else a
    // non-empty array of texts under "message" joined with single spaces, else the client's
    // description.
    static std::string remoteFailureMessage(const HttpResponse& response);
    // A text taken from an answer, made safe to show and log: every run of control characters
    // becomes one space, invalid UTF-8 becomes U+FFFD, and it is cut to a bounded length.
    static std::string sanitizedText(std::string_view text);

    static constexpr std::size_t kMaxMessageBytes = 500;
    static constexpr std::size_t kMaxResponseBytes = 16 * 1024 * 1024;

private:
    HttpResponse perform(const std::string& url,
                         std::string_view method,
                         const std::string& contentType,
                         const std::optional<std::string>& body,
                         const std::optional<std::string>& bearer) const;

    HttpClient m_http;
};

}  // namespace zemblaro
