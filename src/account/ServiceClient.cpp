/*
 * Sends requests over one HTTP client and turns each answer into either JSON, a raw reply or an
 * error with a displayable message. The three public request forms share one exchange routine and
 * one test of failure; they differ in how they obtain the token, whether they retry after a 401
 * and how they word an error. Message text from an answer is first decoded and cleaned, then
 * searched for the secrets that were sent. The token source is asked anew before each attempt,
 * which is how a refreshed token reaches the resend.
 */
#include "account/ServiceClient.h"

#include "core/JsonDepth.h"

#include <utility>
#include <vector>

namespace zemblaro {

namespace {

constexpr std::string_view kJsonContentType = "application/json";
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kReplacement = "\uFFFD";

// Decodes one UTF-8 sequence at `i`; answers the code point and advances `i`, or answers
// nothing for an invalid sequence (advancing one byte).
std::optional<char32_t> decodeOne(std::string_view text, std::size_t& i)
{
    // The cast to unsigned keeps bytes from 0x80 up positive where char is signed, so the
    // comparisons and masks below hold.
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(text[k]);
    };
    // The caller must pass an index inside the text, as the lead byte is read without a bounds
    // check.
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        ++i;
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
    // from reading past the end.
    if (i + length > text.size()) {
        ++i;
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 80 A6 starts as 0x2, becomes 0x80 and ends as
        // 0x2026.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // A value that would fit a shorter form is refused, so C0 80 does not pass as U+0000. The next
    // test also refuses surrogates and values above U+10FFFF.
    const bool overlong = (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += length;
    return cp;
}

bool isControl(char32_t cp)
{
    // Besides the C0 and C1 ranges and DEL, this counts the Unicode line and paragraph separators,
    // which can also break a line.
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

bool isValidUtf8Text(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // This tests whether a code point was decoded, not its value, so a zero byte counts as
        // valid text.
        if (!decodeOne(text, i))
            return false;
    }
    return true;
}

std::string encode(const nlohmann::json& value)
{
    // The output is compact and keeps non-ASCII characters as they are. The replace handler
    // substitutes U+FFFD for invalid UTF-8, where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A non-empty "message" text of a JSON object body.
std::optional<std::string> messageText(const std::optional<nlohmann::json>& parsed)
{
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto it = parsed->find("message");
    if (it == parsed->end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

constexpr std::string_view kRedacted = "[redacted]";
// Body fields that carry a secret; an answer that echoes one back never carries it further.
constexpr std::string_view kSecretFields[] = {"accessToken", "refreshToken", "credential", "otp"};

// Collects the texts to hide from an error message: the bearer token and the listed fields at the
// top level of the body. Empty values are left out because an empty search text matches at every
// position, and the replacing loop in redacted would never end.
std::vector<std::string> secretsOf(const std::optional<nlohmann::json>& body, const std::optional<std::string>& bearer)
{
    std::vector<std::string> secrets;
    if (bearer && !bearer->empty())
        secrets.push_back(*bearer);
    if (body && body->is_object()) {
        for (auto field : kSecretFields) {
            auto it = body->find(field);
            if (it != body->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                secrets.push_back(it->get<std::string>());
        }
    }
    return secrets;
}

std::string redacted(std::string message, const std::vector<std::string>& secrets)
{
    for (const auto& secret : secrets) {
        // The search resumes after the inserted marker, so a secret that happens to occur inside
        // the marker, such as "red", is not replaced again and again.
        for (auto at = message.find(secret); at != std::string::npos; at = message.find(secret, at + kRedacted.size()))
            message.replace(at, secret.size(), kRedacted);
    }
    return message;
}

}  // namespace

ServiceClient::ServiceClient(HttpTimeouts timeouts)
    : m_http(timeouts)
{}

bool ServiceClient::isAcceptedStatus(int status)
{
    return status >= 200 && status <= 299;
}

std::string ServiceClient::clientDescription(const HttpResponse& response)
{
    if (!response.received())
        return response.errorDescription;
    // An accepted status is described as an empty answer, because isFailure rejects such a status
    // only when the body is missing.
    if (isAcceptedStatus(response.status))
        return std::string(ServiceTexts::kEmptyAnswer);
    return std::string(ServiceTexts::kStatusPrefix) + std::to_string(response.status) + ".";
}

std::optional<nlohmann::json> ServiceClient::parseBody(std::string_view body)
{
    // A hostile answer nested too deep would overflow the stack of the recursive parser.
    auto parsed = parseBoundedJson<nlohmann::json>(body);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::string ServiceClient::sanitizedText(std::string_view text)
{
    std::string out;
    bool lastWasControl = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const auto cp = decodeOne(text, i);
        // An invalid byte gives one replacement character, and decoding goes on at the byte after
        // it.
        std::string_view piece = cp ? text.substr(start, i - start) : kReplacement;
        if (cp && isControl(*cp)) {
            // Only the first control character of a run yields a space: "a\r\n\tb" becomes "a b".
            // An ordinary space is not a control character, so spaces already there are kept.
            if (!lastWasControl)
                piece = " ";
            else
                piece = {};
            lastWasControl = true;
        } else {
            lastWasControl = false;
        }
        // The limit is tested before a whole piece is added, so the cut never splits a character.
        // The ellipsis comes on top of the limit: with 499 bytes held, a two-byte character is
        // dropped and the result is 502 bytes long.
        if (out.size() + piece.size() > kMaxMessageBytes) {
            out += kEllipsis;
            return out;
        }
        out += piece;
    }
    return out;
}

std::string ServiceClient::authFailureMessage(const HttpResponse& response)
{
    if (!response.received() || response.body.empty())
        return clientDescription(response);
    if (auto message = messageText(parseBody(response.body)))
        return sanitizedText(*message);
    // This is reached when the body has no usable "message"; a plain text or HTML body is then
    // shown itself, cleaned and cut. A body with any invalid UTF-8 falls through to the status
    // description.
    if (isValidUtf8Text(response.body))
        return sanitizedText(response.body);
    return clientDescription(response);
}

std::string ServiceClient::remoteFailureMessage(const HttpResponse& response)
{
    if (!response.received() || response.body.empty())
        return clientDescription(response);
    // The parsed body is kept because both the text form and the array form of "message" are
    // looked up in it.
    const auto parsed = parseBody(response.body);
    if (auto message = messageText(parsed))
        return sanitizedText(*message);
    if (parsed && parsed->is_object()) {
        auto it = parsed->find("message");
        if (it != parsed->end() && it->is_array() && !it->empty()) {
            std::string joined;
            bool allTexts = true;
            bool first = true;
            for (const auto& piece : *it) {
                // One element that is not a text rejects the whole array, so a partial message is
                // never shown: ["a", "b"] gives "a b", but ["a", 1] gives the status description.
                if (!piece.is_string()) {
                    allTexts = false;
                    break;
                }
                if (!first)
                    joined += " ";
                first = false;
                joined += piece.get<std::string>();
            }
            if (allTexts)
                return sanitizedText(joined);
        }
    }
    return clientDescription(response);
}

HttpResponse ServiceClient::perform(const std::string& url,
                                    std::string_view method,
                                    const std::string& contentType,
                                    const std::optional<std::string>& body,
                                    const std::optional<std::string>& bearer) const
{
    HttpRequest request;
    request.method = std::string(method);
    request.url = url;
    request.headers.emplace_back("Content-Type", contentType);
    if (bearer)
        request.headers.emplace_back("Authorization", "Bearer " + *bearer);
    if (body) {
        request.body = *body;
        // The flag tells a present but empty body from no body at all.
        request.hasBody = true;
    }
    request.maxResponseBytes = kMaxResponseBytes;
    return m_http.perform(request);
}

namespace {

bool isFailure(const HttpResponse& response)
{
    if (!ServiceClient::isAcceptedStatus(response.status))
        return true;
    // An empty body counts as a failure except with 204 and 205, the statuses that by definition
    // carry no content.
    return response.body.empty() && response.status != 204 && response.status != 205;
}

}  // namespace

ServiceResult<nlohmann::json> ServiceClient::request(const std::string& url,
                                                     std::string_view method,
                                                     const std::optional<Json>& body,
                                                     const std::optional<std::string>& bearer) const
{
    std::optional<std::string> encoded;
    if (body)
        encoded = encode(*body);
    const HttpResponse response = perform(url, method, std::string(kJsonContentType), encoded, bearer);
    const auto secrets = secretsOf(body, bearer);
    // The status is judged before the envelope, so the result code below is read only from
    // accepted answers.
    if (isFailure(response))
        return ServiceError{ServiceErrorDomain::auth, redacted(authFailureMessage(response), secrets), response.status};
    auto parsed = parseBody(response.body);
    // An accepted answer that is not an object becomes an empty one, so the lookups below need no
    // further check.
    Json object = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
    auto code = object.find("resultCode");
    // Only a non-zero integer marks a refusal; a missing code or one of another type passes as
    // success. The type test must come before get, which throws on a type that does not fit. An
    // error returned here carries an accepted HTTP status such as 200.
    if (code != object.end() && code->is_number_integer() && code->get<std::int64_t>() != 0) {
        auto message = object.find("message");
        std::string text = message != object.end() && message->is_string() ? sanitizedText(message->get<std::string>())
                                                                           : std::string(ServiceTexts::kRequestFailed);
        return ServiceError{ServiceErrorDomain::auth, redacted(std::move(text), secrets), response.status};
    }
    return object;
}

ServiceResult<nlohmann::json> ServiceClient::send(ServiceErrorDomain domain,
                                                  const std::string& url,
                                                  std::string_view method,
                                                  const std::optional<Json>& body,
                                                  bool bearer,
                                                  AccessTokenSource& tokens) const
{
    std::optional<std::string> encoded;
    if (body)
        encoded = encode(*body);
    // The loop runs at most twice. The first pass may refresh only if `bearer` is true, and the
    // step after a continue clears the permission, so a second 401 is returned as an ordinary
    // error. The token is sent in either case.
    for (bool mayRefresh = bearer;; mayRefresh = false) {
        auto token = tokens.accessToken();
        if (!token)
            return token.error();
        const HttpResponse response = perform(url, method, std::string(kJsonContentType), encoded, token.value());
        if (!isFailure(response)) {
            auto parsed = parseBody(response.body);
            // A scalar such as 5, or a body that does not parse, is answered as an empty object
            // rather than as an error.
            if (parsed && (parsed->is_object() || parsed->is_array()))
                return std::move(*parsed);
            return Json::object();
        }
        if (response.status == 401 && mayRefresh) {
            auto refreshed = tokens.refreshTokens();
            if (!refreshed)
                return refreshed.error();
            continue;
        }
        // The secrets are taken from the token of this very attempt, which after a refresh may
        // differ from the first one.
        return ServiceError{
            domain, redacted(remoteFailureMessage(response), secretsOf(body, token.value())), response.status};
    }
}

ServiceResult<HttpResponse> ServiceClient::sendBytes(ServiceErrorDomain domain,
                                                     const std::string& url,
                                                     std::string_view method,
                                                     const std::string& contentType,
                                                     const std::string& body,
                                                     bool bearer,
                                                     AccessTokenSource& tokens) const
{
    // The same two-pass rule as in send; the body is only read, so the resend carries the same
    // bytes.
    for (bool mayRefresh = bearer;; mayRefresh = false) {
        auto token = tokens.accessToken();
        if (!token)
            return token.error();
        HttpResponse response = perform(url, method, contentType, body, token.value());
        if (!isFailure(response))
            return response;
        if (response.status == 401 && mayRefresh) {
            auto refreshed = tokens.refreshTokens();
            if (!refreshed)
                return refreshed.error();
            continue;
        }
        // The body is opaque here, so the token is the only secret to look for.
        return ServiceError{domain, redacted(clientDescription(response), {token.value()}), response.status};
    }
}

}  // namespace zemblaro
