// Every field of a result as one string, for tests that hold one way of
// computing an estimate to another: two results are the same to the last bit
// and the last character when their strings are equal. Reals are their bytes,
// or, `readable`, their exact hexadecimal values, to show where two differ.
// Every NaN counts as one: which operand's NaN a sum or product passes on,
// and so its sign, is the compiler's choice of operand order, and no report
// shows it (a figure that is no number fails the site, or prints as stars).
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "kelvor/engine.h"

namespace result_text {

struct Out {
  std::string s;
  bool readable;
  Out& operator<<(const std::string& t) { s += t; return *this; }
  Out& operator<<(const char* t) { s += t; return *this; }
  Out& operator<<(char c) { s += c; return *this; }
  Out& operator<<(long long v) { s += std::to_string(v); return *this; }
  Out& operator<<(int v) { s += std::to_string(v); return *this; }
  Out& operator<<(bool v) { s += v ? '1' : '0'; return *this; }
  template <typename Real>
  void real(Real v) {
    if (std::isnan(v)) {
      s += " NaN";
      return;
    }
    if (!readable) {
      s.append(reinterpret_cast<const char*>(&v), sizeof v);
      return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, " %a", static_cast<double>(v));
    s += buf;
  }
};

}  // namespace result_text

inline std::string every_field(const kelvor::Result& r, bool readable = false) {
  result_text::Out o{std::string(), readable};
  auto fit = [&o](const kelvor::Fit& f) {
    o << "fit " << f.step << ' ' << f.is_final;
    o.real(f.gamma2);
    for (const kelvor::Coefficient& c : f.coefficients) {
      o << " [" << c.label << ']';
      for (float v : {c.beta, c.std_error, c.t_ratio, c.p_value}) o.real(v);
    }
    o << '\n';
  };
  o << "units " << static_cast<int>(r.units) << " regressors " << r.n_regressors << '\n';
  for (const kelvor::Warning& w : r.warnings)
    o << "site warning " << static_cast<int>(w.code) << ' ' << w.stage << ": " << w.message << '\n';
  for (const kelvor::PoolStation& p : r.pool) {
    o << "pool " << p.row << ' ' << p.station;
    o.real(p.similarity);
    o.real(p.distance);
    o << '\n';
  }
  for (const kelvor::IntervalResult& t : r.intervals) {
    o << "T " << t.T << " hint " << t.hint << " outside " << t.outside_range;
    for (float v : {t.log_estimate, t.estimate, t.percent_error, t.var_prediction, t.var_sampling}) o.real(v);
    for (const kelvor::Limit& l : t.limits)
      for (float v : {l.level, l.upper, l.lower}) o.real(v);
    o << "\nweights";
    for (double w : t.weights) o.real(w);
    o << '\n';
    for (const kelvor::Fit& f : t.steps) fit(f);
    for (const kelvor::Warning& w : t.warnings)
      o << "warning " << static_cast<int>(w.code) << ' ' << w.stage << ": " << w.message << '\n';
    if (!t.final_fit) continue;
    const kelvor::FinalFit& ff = *t.final_fit;
    fit(ff.fit);
    for (float v : {ff.avg_sampling_variance, ff.max_sampling_variance, ff.equation_variance, ff.equation_percent,
                    ff.avg_time_sampling_variance, ff.avg_sampling_covariance, ff.press_n, ff.avg_cross_correlation,
                    ff.max_leverage})
      o.real(v);
    o << '\n';
    for (const kelvor::StationFit& s : ff.stations) {
      o << "station" << (s.high ? " high" : "");
      for (float v : {s.station, s.observed, s.predicted, s.std_residual, s.leverage, s.cooks_d, s.sampling_variance,
                      s.samp_var})
        o.real(v);
      o << '\n';
    }
    const kelvor::FitProblem& p = ff.problem;
    o << "problem " << p.n << ' ' << p.p;
    for (const auto* v : {&p.design, &p.response, &p.sampling_covariance, &p.site})
      for (float x : *v) o.real(x);
    o << '\n';
  }
  if (r.error)
    o << "error " << static_cast<int>(r.error->code) << ' ' << r.error->stage << ": " << r.error->message << '\n';
  return o.s;
}
