/*
 * Replaces each {…} in a text with a stored variable or, failing that, with the value of an
 * arithmetic expression over numbers and variables. The text is scanned once from left to right,
 * and a placeholder that yields neither is copied through unchanged. Expressions are read by
 * recursive descent: sums call products, products call factors, and a factor calls back into sums
 * for parentheses. All of them advance one shared position, and an empty result at any level ends
 * the whole evaluation.
 */
#include "stores/Placeholders.h"

#include "core/NumberText.h"
#include "core/Unicode.h"
#include "stores/VariableStore.h"

#include <cmath>
#include <optional>
#include <unicode/uchar.h>
#include <vector>

namespace zemblaro {

namespace {

// Deeper expressions are left unchanged instead of exhausting the stack.
constexpr int kMaxNesting = 200;

// Good for one evaluate() call, as the position is never reset. It keeps a reference to the store,
// which must outlive it.
class ArithmeticEvaluator
{
public:
    enum class EvalError
    {
        syntax,
        badVariable
    };

    // The text is split into user-visible characters, so a letter with a combining accent counts
    // as one unit and is never cut in half.
    ArithmeticEvaluator(std::string_view text, const VariableStore& store)
        : m_chars(unicode::graphemeClusters(text))
        , m_store(store)
    {}

    // The value of the whole text, or nothing when it is no expression or names no number.
    std::optional<double> evaluate()
    {
        auto value = parseExpression();
        if (!value)
            return std::nullopt;
        skipSpaces();
        // Anything left over means the text is no expression: "2 3" stops after the 2 and gives
        // nothing.
        if (m_pos != m_chars.size())
            return std::nullopt;
        return value;
    }

private:
    using Result = std::optional<double>;  // nothing: failed (syntax or bad variable)

    bool atEnd() const { return m_pos >= m_chars.size(); }

    const std::string& current() const { return m_chars[m_pos]; }

    bool isChar(char c) const { return !atEnd() && current().size() == 1 && current()[0] == c; }

    void skipSpaces()
    {
        while (isChar(' ') || isChar('\t'))
            ++m_pos;
    }

    static char32_t firstScalar(const std::string& cluster)
    {
        auto scalars = unicode::codePoints(cluster);
        return scalars.empty() ? 0 : scalars.front();
    }

    // Wider than 0 to 9: a character such as ½ also counts, and parseDecimal then decides whether
    // the collected run is a number.
    static bool isNumeric(const std::string& cluster)
    {
        return u_getIntPropertyValue(static_cast<UChar32>(firstScalar(cluster)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    }

    static bool isLetter(const std::string& cluster)
    {
        return u_hasBinaryProperty(static_cast<UChar32>(firstScalar(cluster)), UCHAR_ALPHABETIC);
    }

    // The loop folds each operand into the value at once, so operators group from the left: 10 - 4
    // - 3 is 3, not 9.
    Result parseExpression()
    {
        auto value = parseTerm();
        while (value) {
            skipSpaces();
            if (isChar('+')) {
                ++m_pos;
                auto rhs = parseTerm();
                value = rhs ? Result(*value + *rhs) : std::nullopt;
            } else if (isChar('-')) {
                ++m_pos;
                auto rhs = parseTerm();
                value = rhs ? Result(*value - *rhs) : std::nullopt;
            } else {
                break;
            }
        }
        return value;
    }

    // Products are finished before parseExpression sees the next sign, so 2 + 3 * 4 is 14.
    // Dividing by zero is no failure: 1 / 0 gives infinity, which formatNumber writes as "inf".
    Result parseTerm()
    {
        auto value = parseFactor();
        while (value) {
            skipSpaces();
            if (isChar('*')) {
                ++m_pos;
                auto rhs = parseFactor();
                value = rhs ? Result(*value * *rhs) : std::nullopt;
            } else if (isChar('/')) {
                ++m_pos;
                auto rhs = parseFactor();
                value = rhs ? Result(*value / *rhs) : std::nullopt;
            } else {
                break;
            }
        }
        return value;
    }

    Result parseFactor()
    {
        // The destructor lowers the depth on every return path, so only nested factors add up, not
        // neighbouring ones. Each sign and each parenthesis costs one level: ((1)) reaches depth
        // 3.
        struct Depth
        {
            int& depth;

            explicit Depth(int& d)
                : depth(++d)
            {}

            ~Depth() { --depth; }
        } depth(m_depth);

        if (m_depth > kMaxNesting)
            return fail(EvalError::syntax);

        skipSpaces();
        if (atEnd())
            return fail(EvalError::syntax);
        if (isChar('+')) {
            ++m_pos;
            return parseFactor();
        }
        if (isChar('-')) {
            ++m_pos;
            auto value = parseFactor();
            return value ? Result(-*value) : std::nullopt;
        }
        if (isChar('(')) {
            ++m_pos;
            auto value = parseExpression();
            if (!value)
                return value;
            skipSpaces();
            if (!isChar(')'))
                return fail(EvalError::syntax);
            ++m_pos;
            return value;
        }
        // Numbers are tried first, so a variable used in an expression cannot begin with a digit,
        // though it may contain one later.
        if (isChar('.') || isNumeric(current()))
            return parseNumber();
        if (isChar('_') || isLetter(current()))
            return parseVariable();
        return fail(EvalError::syntax);
    }

    Result parseNumber()
    {
        // Takes the longest run of digits and dots and leaves its validity to parseDecimal.
        // Exponents are not read: in 1e3 the run ends at the 1, and the rest makes evaluate()
        // fail.
        std::string run;
        while (!atEnd() && (isChar('.') || isNumeric(current())))
            run += m_chars[m_pos++];
        auto value = parseDecimal(run);
        return value ? value : fail(EvalError::syntax);
    }

    Result parseVariable()
    {
        std::string name;
        while (!atEnd() && (isChar('_') || isLetter(current()) || isNumeric(current())))
            name += m_chars[m_pos++];
        auto text = m_store.valueForKey(name);
        if (!text)
            return fail(EvalError::badVariable);
        // The stored text must itself be a number. It is not evaluated as an expression, so
        // variables that mention each other cannot cause a loop.
        auto value = parseDecimal(unicode::trimmed(*text));
        return value ? value : fail(EvalError::badVariable);
    }

    Result fail(EvalError error)
    {
        m_error = error;
        return std::nullopt;
    }

    std::vector<std::string> m_chars;
    std::size_t m_pos = 0;
    const VariableStore& m_store;
    int m_depth = 0;
    std::optional<EvalError> m_error;
};

}  // namespace

std::string substitutePlaceholders(std::string_view text, const VariableStore& store)
{
    if (text.find('{') == std::string_view::npos)
        return std::string(text);
    // Braces are ASCII, so scanning the UTF-8 bytes never splits a character.
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) {
            result.append(text.substr(pos));
            break;
        }
        result.append(text.substr(pos, open - pos));
        // The first closing brace ends the placeholder and an inner opening brace means nothing
        // special: "{a{b}" looks up "a{b".
        std::size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) {
            result.append(text.substr(open));
            break;
        }
        std::string_view inner = text.substr(open + 1, close - open - 1);
        std::string key = unicode::trimmed(inner);
        std::optional<std::string> replacement;
        if (!key.empty()) {
            // The whole key is tried as a variable name first, so a variable called "a-b" wins
            // over subtracting b from a.
            replacement = store.valueForKey(key);
            if (!replacement) {
                if (auto value = ArithmeticEvaluator(key, store).evaluate())
                    replacement = formatNumber(*value);
            }
        }
        if (replacement)
            result += *replacement;
        else
            result.append(text.substr(open, close - open + 1));
        // Scanning goes on after the closing brace, so braces inside an inserted value are not
        // expanded again.
        pos = close + 1;
    }
    return result;
}

std::string formatNumber(double value)
{
    // Below 1e15 a double holds every whole number exactly, so the integer form loses no digits.
    if (std::isfinite(value) && value == std::round(value) && std::fabs(value) < 1e15) {
        // Zero is handled apart because an integer has no negative zero: the expression -0 gives
        // "-0".
        if (value == 0)
            return std::signbit(value) ? "-0" : "0";
        return integerText(*truncatedInteger(value));
    }
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    return roundTripText(value);
}

}  // namespace zemblaro
