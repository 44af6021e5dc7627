// The formulas of weighting and transfer, apart from any estimate: in double,
// as they combine figures the engine has already rounded.
#include <algorithm>
#include <cmath>

#include "kelvor/gaged.h"

namespace kelvor {

Combination combine_independent(double ys, double vs, double yr, double vr) {
  Combination c;
  c.weight_at_site = vr / (vs + vr);
  c.log_estimate = c.weight_at_site * ys + (1.0 - c.weight_at_site) * yr;
  c.variance = vs * vr / (vs + vr);
  return c;
}

std::optional<Combination> combine_correlated(double ys, double vs, double yr, double vr, double c) {
  const double d = vs + vr - 2.0 * c;
  if (!(d > 0.0)) return std::nullopt;
  Combination out;
  out.weight_at_site = (vr - c) / d;
  // A weight outside 0..1 extrapolates beyond both estimates: the covariance
  // exceeds the smaller variance, which the model's own figures should not give.
  if (!(out.weight_at_site >= 0.0 && out.weight_at_site <= 1.0)) return std::nullopt;
  out.log_estimate = out.weight_at_site * ys + (1.0 - out.weight_at_site) * yr;
  out.variance = (vs * vr - c * c) / d;
  return out;
}

double combination_variance(double a, double vs, double vr, double c) {
  return a * a * vs + (1.0 - a) * (1.0 - a) * vr + 2.0 * a * (1.0 - a) * c;
}

namespace {

bool in_transfer_range(double au, double ag) {
  // The bounds hold to a part in a million: the gage's area comes back from a
  // stored 32-bit logarithm, and a site of exactly half or one and a half its
  // published area must not fall out of the rule by that rounding (the rules
  // give the regional estimate at the bounds, so nothing jumps there).
  const double ratio = au / ag, slack = 1e-6;
  return ratio >= TRANSFER_RATIO_MIN * (1.0 - slack) && ratio <= TRANSFER_RATIO_MAX * (1.0 + slack);
}

}  // namespace

std::optional<double> weighted_transfer_factor(double gage_ratio, double au, double ag, double c) {
  if (!in_transfer_range(au, ag)) return std::nullopt;
  // The fade itself may dip a hair below 0 within the slack: the bound gives none of R.
  const double fade = std::max(0.0, 1.0 - 2.0 * std::fabs(au - ag) / ag);
  return std::pow(gage_ratio, c * fade);
}

std::optional<double> transfer_factor(double gage_ratio, double au, double ag) {
  if (!in_transfer_range(au, ag)) return std::nullopt;
  return gage_ratio - (2.0 * std::fabs(au - ag) / ag) * (gage_ratio - 1.0);
}

}  // namespace kelvor
