/*
 * Gives scripts the functions `http`, `log` and `random` by adding them to a host registry. Each
 * one reads its arguments through the shared helpers and answers with a completion; text that
 * cannot be converted is thrown back into the script. `http` builds a request, has the session run
 * it on the run thread and turns the outcome, even a bad URL, into one kind of response object.
 * `random` only draws an integer and leaves the arithmetic to `scriptRandom`, whose result depends
 * on nothing but its arguments.
 */
#include "core/Unicode.h"
#include "engine/AutomationRunner.h"
#include "script/HttpClient.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "script/ScriptValues.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace zemblaro {

namespace {

constexpr const char* logPrefix = "📜 ";
constexpr const char* stoppedError = "stopped";
constexpr double defaultHttpTimeoutSeconds = 30;
// 2^53: a double holds every integer up to this exactly, so dividing a draw by it loses nothing.
constexpr std::uint64_t randomSteps = std::uint64_t{1} << 53;

// Only a to z change, whatever the locale: "get" becomes "GET", and the bytes of a UTF-8 character
// stay as they are.
std::string asciiUppercased(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool isPresent(const js::Value& value)
{
    return !value.isEmpty() && !value.isUndefined() && !value.isNull();
}

// A header value that is no text in its printed form: a boolean as 1 or 0, anything else as its
// string form.
std::string headerText(const js::Value& value)
{
    // Tested before the string form, which would give "true" or "false".
    if (value.isBoolean())
        return value.toBoolean() ? "1" : "0";
    return value.toString().value_or(std::string());
}

js::Value responseObject(const js::Context& context, const ScriptHttpResponse& response)
{
    js::Value result = context.object();
    // Needs both an empty error and a 2xx status: 204 is ok, 304 is not, nor is a 200 that carries
    // an error.
    const bool ok = response.error.empty() && response.status >= 200 && response.status <= 299;
    js::Value headers = context.object();
    for (const auto& [name, value] : response.headers)
        headers.setProperty(name, context.string(value));
    // A body that is not valid UTF-8 reaches the script as an empty string, while `ok` and
    // `status` keep their values.
    const bool textBody = unicode::isValidUtf8(response.body);
    result.setProperty("ok", context.boolean(ok));
    result.setProperty("status", context.number(static_cast<double>(response.status)));
    result.setProperty("headers", headers);
    result.setProperty("body", context.string(textBody ? response.body : std::string()));
    result.setProperty("error", context.string(response.error));
    return result;
}

ScriptHttpResponse failedResponse(std::string error)
{
    ScriptHttpResponse response;
    response.error = std::move(error);
    return response;
}

js::Completion httpFunction(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)
{
    if (auto stopped = session.stopCheck(context))
        return *stopped;
    js::Value conversionError;
    auto method = textArgument(context, args, 0, &conversionError);
    if (!method)
        return js::Completion::throwing(conversionError);
    auto url = textArgument(context, args, 1, &conversionError);
    if (!url)
        return js::Completion::throwing(conversionError);
    // A rejected URL is not thrown: the script gets a response object with the error text, and no
    // request is sent.
    if (auto error = httpURLError(*url))
        return js::Completion::returning(responseObject(context, failedResponse(*error)));

    ScriptHttpRequest request;
    request.method = asciiUppercased(*method);
    request.url = *url;
    request.timeoutSeconds = defaultHttpTimeoutSeconds;
    const js::Value options = argumentAt(args, 2);
    if (options.isObject()) {
        // Only a number replaces the default: "5" as a string leaves 30 seconds.
        if (js::Value timeout = options.property("timeout"); timeout.isNumber())
            request.timeoutSeconds = timeout.toNumber();
        // Headers are read before the body, because the content type check below searches them.
        if (auto entries = scriptOptionEntries(options.property("headers"))) {
            for (const auto& [name, value] : *entries)
                request.headers.emplace_back(name, headerText(value));
        }
        js::Value body = options.property("body");
        if (isPresent(body)) {
            // A string is sent as written; other values go as JSON, so {a: 1} becomes {"a":1}. If
            // there is no JSON text, the request keeps no body.
            if (body.isString()) {
                request.body = body.toString().value_or(std::string());
            } else if (auto json = context.jsonText(body)) {
                request.body = std::move(*json);
                // Compared in lower case, so a script's own "content-type" is kept and no second
                // one is added.
                const bool hasContentType
                    = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& h) {
                          return unicode::lowercased(h.first) == "content-type";
                      });
                if (!hasContentType)
                    request.headers.emplace_back("Content-Type", "application/json");
            }
        }
    }

    // The lambda holds `request` by reference, so it must not run once this function has returned.
    const ScriptHttpResponse response = session.runOnRunThread<ScriptHttpResponse>(
        [&request](std::stop_token stop) { return sendHttpRequest(request, stop); }, failedResponse(stoppedError));
    return js::Completion::returning(responseObject(context, response));
}

js::Completion logFunction(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)
{
    js::Value conversionError;
    auto message = textArgument(context, args, 0, &conversionError);
    if (!message)
        return js::Completion::throwing(conversionError);
    session.runner().log(logPrefix + *message);
    return js::Completion::returning(context.undefined());
}

// One generator for each thread, so draws need no lock. The distribution includes both ends:
// `randomSteps` itself can come up, which makes the upper bound reachable.
std::uint64_t drawRandomInteger()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::uint64_t> distribution(0, randomSteps);
    return distribution(generator);
}

js::Completion randomFunction(ScriptSession&, js::Context& context, const std::vector<js::Value>& args)
{
    return js::Completion::returning(
        context.number(scriptRandom(numberArgument(args, 0), numberArgument(args, 1), drawRandomInteger())));
}

}  // namespace

// Maps `k` steps out of 2^53 onto the interval, whose ends may come in either order: for a = 10, b
// = 0 and k = 2^52, t is 0.5 and the result 5. A NaN or infinite end gives NaN.
double scriptRandom(double a, double b, std::uint64_t k)
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return std::nan("");
    const double lower = std::min(a, b);
    const double upper = std::max(a, b);
    // Answers the bound itself rather than a computed value that rounding could shift.
    if (k >= randomSteps)
        return upper;
    const double t = static_cast<double>(k) / static_cast<double>(randomSteps);
    const double span = upper - lower;
    // An interval wider than the largest double is split so that nothing overflows.
    const double value = std::isfinite(span) ? lower + span * t : lower * (1 - t) + upper * t;
    // Rounding may carry the value slightly past an end. Clamping requires lower <= upper, which
    // the min and max above ensure.
    return std::clamp(value, lower, upper);
}

void addUtilityFunctions(ScriptHostRegistry& registry)
{
    registry.add("http", httpFunction);
    registry.add("log", logFunction);
    registry.add("random", randomFunction);
}

}  // namespace zemblaro
