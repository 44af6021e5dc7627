// Every number a result holds, as bits, for tests that hold one estimate to
// another to the last bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kelvor/engine.h"

// Every float the result holds, in a fixed order, as bits; a stop as its message.
inline std::vector<uint32_t> bits_of(const kelvor::Result& r) {
  std::vector<uint32_t> out;
  auto put = [&out](float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    out.push_back(b);
  };
  auto put_fit = [&put](const kelvor::Fit& f) {
    put(f.gamma2);
    for (const kelvor::Coefficient& c : f.coefficients) {
      put(c.beta);
      put(c.std_error);
      put(c.t_ratio);
      put(c.p_value);
    }
  };
  out.push_back(r.error ? 1u : 0u);
  for (const kelvor::PoolStation& p : r.pool) {
    out.push_back(static_cast<uint32_t>(p.row));
    put(p.station);
    put(p.similarity);
    put(p.distance);
  }
  for (const kelvor::IntervalResult& iv : r.intervals) {
    for (float v : {iv.log_estimate, iv.estimate, iv.percent_error, iv.var_prediction, iv.var_sampling}) put(v);
    for (const kelvor::Limit& l : iv.limits) {
      put(l.upper);
      put(l.lower);
    }
    for (const kelvor::Fit& f : iv.steps) put_fit(f);
    out.push_back(static_cast<uint32_t>(iv.warnings.size()));
    if (!iv.final_fit) continue;
    const kelvor::FinalFit& ff = *iv.final_fit;
    put_fit(ff.fit);
    for (const kelvor::StationFit& s : ff.stations)
      for (float v : {s.predicted, s.std_residual, s.leverage, s.cooks_d, s.sampling_variance, s.samp_var}) put(v);
    for (float v : {ff.avg_sampling_variance, ff.equation_variance, ff.press_n, ff.avg_cross_correlation}) put(v);
  }
  return out;
}
