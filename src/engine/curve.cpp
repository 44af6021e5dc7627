// Checks of a result's frequency curve as a whole.
#include <string>

#include "kelvor/engine.h"

namespace kelvor {

// Compares neighbouring intervals only, so estimates of 100, 90 and 95 give one warning, for the
// 90.
std::vector<Warning> curve_warnings(const Result& r) {
  std::vector<Warning> out;
  for (std::size_t k = 1; k < r.intervals.size(); ++k) {
    const IntervalResult& lo = r.intervals[k - 1];
    const IntervalResult& hi = r.intervals[k];
    // A pair with a final equation missing on either side is passed over, so an unfinished curve
    // is judged on its complete neighbours.
    if (!lo.final_fit || !hi.final_fit || hi.estimate > lo.estimate) continue;
    const std::string relation = hi.estimate == lo.estimate ? " equals the " : " is below the ";
    Warning w;
    w.stage = "curve";
    w.message = "the " + std::to_string(hi.T) + "-year estimate" + relation + std::to_string(lo.T) +
                "-year estimate: the frequency curve does not rise with T";
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace kelvor
