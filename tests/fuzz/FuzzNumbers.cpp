// The text forms (plan, curve, saved-target file) share one reading of white
// space and numbers. This target holds that reader against the C library's
// strtod in the classic locale, checks that the plan and curve readers really
// read their numbers through it, and that the plan's flags (whole numbers read
// the C way) agree with it wherever a flag is a plain integer.
#include "analysis/Curves.h"
#include "analysis/Plan.h"
#include "analysis/TextNumbers.h"
#include "tests/fuzz/FuzzChecks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

using fuzz_checks::require;
namespace text = corvanel::text;

namespace
{
bool sameNumber (double a, double b)
{
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b);
    return std::memcmp (&a, &b, sizeof (a)) == 0;
}

// Where the number proper starts: after white space and one sign.
std::string_view afterSign (std::string_view piece)
{
    size_t i = 0;
    while (i < piece.size() && text::isSpace (piece[i]))
        ++i;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-'))
        ++i;
    return piece.substr (i);
}

// Digits that no fraction or exponent continues: the only numbers a flag and the number reader both see whole.
bool isPlainInteger (std::string_view piece)
{
    const auto rest = afterSign (piece);
    const auto digits = std::min (rest.find_first_not_of ("0123456789"), rest.size());
    return digits > 0 && (digits == rest.size() || (rest[digits] != '.' && rest[digits] != 'e' && rest[digits] != 'E'));
}

void checkPiece (std::string_view piece)
{
    const double value = text::readLeadingNumber (piece);

    // strtod also reads hexadecimal numbers, which no text form has.
    const auto rest = afterSign (piece);
    if (!(rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')))
    {
        const std::string terminated (piece);
        require (sameNumber (value, std::strtod (terminated.c_str(), nullptr)), "the number reader agrees with strtod");
    }

    if (piece.find_first_of (",;|") != std::string_view::npos)
        return;

    // The plan and the curve read their numbers through the shared reader, clamped or skipped as documented.
    const auto plan = corvanel::planFromString ("|||" + std::string (piece));
    if (std::isfinite (value))
        require (plan.lowCutHz == (float) std::clamp (value, 0.0, 300.0), "the plan reads the low cut as the number");
    const auto curve = corvanel::curveFromString (std::string (piece) + ",1", "Fuzz");
    const bool usable =
        std::isfinite (value) && std::abs (value) <= (double) std::numeric_limits<float>::max() && (float) value > 0.0f;
    require (curve.points.size() == (usable ? 1u : 0u), "the curve keeps a point exactly when the number is usable");
    if (usable)
        require (curve.points[0].first == (float) value, "the curve reads the frequency as the number");

    // A flag is a whole number read the C way: for a plain integer it is on exactly when the number is not 0.
    if (isPlainInteger (piece))
    {
        const bool on = corvanel::planFromString (std::string (piece) + ",1000,0,1").eq[0].on;
        require (on == (value != 0.0), "a plain integer flag agrees with the number reader");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);

    for (const char c : bytes)
        require (text::isSpace (c) == (std::isspace ((unsigned char) c) != 0), "white space as the C locale has it");

    // Every place a reader may start: the text and each piece after a separator, at most 64 of them.
    checkPiece (bytes);
    int pieces = 1;
    for (std::size_t i = 0; i < bytes.size() && pieces < 64; ++i)
        if (std::strchr (",;|\r\n", bytes[i]) != nullptr && bytes[i] != '\0')
        {
            checkPiece (bytes.substr (i + 1));
            ++pieces;
        }

    const auto body = text::trimmed (bytes);
    require (body.empty() || (!text::isSpace (body.front()) && !text::isSpace (body.back())), "trimmed ends");
    return 0;
}
