// Arbitrary bytes as plan text and as curve text: the readers must never
// crash, must give numbers the audio path can use, and must agree with the
// writers.
#include "analysis/Curves.h"
#include "analysis/Plan.h"
#include "tests/fuzz/FuzzChecks.h"

#include <cstddef>
#include <cstdint>
#include <string>

using fuzz_checks::require;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);

    const auto plan = corvanel::planFromString (text);
    fuzz_checks::checkPlan (plan);
    (void) corvanel::isEmptyPlan (plan);

    // What the state stores must read back as the same plan.
    const auto written = corvanel::planToString (plan);
    const auto reread = corvanel::planFromString (written);
    fuzz_checks::checkPlan (reread);
    require (corvanel::plansEqual (reread, plan), "plan text round trip");

    const auto curve = corvanel::curveFromString (text, "Fuzz");
    fuzz_checks::checkCurve (curve);
    require (curve.name == "Fuzz", "curve keeps its name");

    // The first write rounds to two decimals (and may drop a point whose
    // frequency rounds to 0); from then on writing and reading must agree.
    const auto once = corvanel::curveToString (corvanel::curveFromString (corvanel::curveToString (curve), "Fuzz"));
    const auto twice = corvanel::curveToString (corvanel::curveFromString (once, "Fuzz"));
    require (once == twice, "curve text round trip");
    return 0;
}
