// The plan reader, the curve reader and the target-file reader each grew their
// own white-space test, word test and number reader. They are meant to read
// the same text the same way; this target runs them on the same bytes and
// stops at the first difference.
#include "analysis/Curves.h"
#include "analysis/Plan.h"
#include "library/TargetLibrary.h"
#include "tests/fuzz/FuzzChecks.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

using fuzz_checks::require;

namespace
{
bool sameNumber (double a, double b)
{
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b);
    return std::memcmp (&a, &b, sizeof (a)) == 0;
}

// Every place a reader may start: the text and each piece after a separator the formats use, at most 64 of them.
template <typename Visit>
void forEachPiece (std::string_view text, Visit visit)
{
    visit (text);
    int pieces = 1;
    for (std::size_t i = 0; i < text.size() && pieces < 64; ++i)
        if (text[i] == ',' || text[i] == ';' || text[i] == '|' || text[i] == '\n' || text[i] == '\r')
        {
            visit (text.substr (i + 1));
            ++pieces;
        }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    namespace plan = corvanel::plan_text;
    namespace curve = corvanel::curve_text;
    namespace target = corvanel::target_text;
    const std::string_view text (reinterpret_cast<const char*> (data), size);

    for (const char c : text)
    {
        require (plan::isWhiteSpace (c) == curve::isWhiteSpace (c), "plan and curve agree on white space");
        require (plan::isWhiteSpace (c) == target::isWhiteSpace (c), "plan and target file agree on white space");
    }

    forEachPiece (text,
                  [] (std::string_view piece)
                  {
                      for (const std::string_view word : { "nan", "inf" })
                          require (plan::startsWithWord (piece, word) == curve::startsWithWord (piece, word),
                                   "plan and curve agree on nan and inf");
                      require (sameNumber (plan::number (piece), curve::number (piece)),
                               "plan and curve read the same number");
                  });

    // The plan skips a byte-order mark before trimming; without one both trim the same white space.
    if (text.substr (0, 3) != "\xEF\xBB\xBF")
        require (plan::bodyOf (text) == target::trimmedOf (text), "plan and target file trim the same white space");
    return 0;
}
