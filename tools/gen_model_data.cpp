// A station database drawn from a known regional model, for checking what a
// validation reports against what the model implies.
//
//   gen_model_data DIR [STATIONS [SEED [GAMMA [SIGMA [MIN_YEARS MAX_YEARS]]]]]
//                  [--overlap] [--bias B]
//
// Every station i gets a drainage area A_i (log10 uniform on 0.5..3.5), a
// model error d_i ~ N(0, GAMMA^2) and a record of n_i years (uniform on
// MIN_YEARS..MAX_YEARS) of annual peaks whose log10 is normal with mean
// mu_i = 1.8 + 0.7 log10 A_i + d_i and standard deviation SIGMA. The file holds
// each station's at-site fit m_i + s_i z_T (sample mean and standard deviation
// of its logs), so log10 QT = (1.8 + SIGMA z_T) + 0.7 log10 A + d_i + sampling
// error, whose variance is close to SIGMA^2 (1 + z_T^2 / 2) / n_i. Without
// --overlap records never overlap (no concurrent years), so the sampling
// errors are independent. With it every record is a span of the years
// 1901-2000, and the standardised peaks of one year correlate between
// stations d miles apart as the regression program's model says, 0.983^(d /
// (0.0025 d + 1)), so that neighbours share sampling error as its sampling
// covariance assumes. --bias B adds B to mu_i of every fifth station (rows
// 1, 6, 11, ...): a regional effect no regressor explains. Slope and shape
// are drawn but play no part in the floods. Defaults: 150 stations, seed 1,
// GAMMA 0.15, SIGMA 0.25, 15..60 years.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// splitmix64: small, and the same numbers on every machine.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double normal() {  // Marsaglia's polar method, one value per call
    for (;;) {
      const double u = 2.0 * uniform() - 1.0, v = 2.0 * uniform() - 1.0, q = u * u + v * v;
      if (q > 0.0 && q < 1.0) return u * std::sqrt(-2.0 * std::log(q) / q);
    }
  }
};

// The normal quantiles of 1 - 1/T the program's covariance model uses.
const double Z_T[6] = {0.0, 0.84162, 1.28155, 1.75069, 2.05375, 2.32635};

double arg(int argc, char** argv, int i, double fallback) { return argc > i ? std::atof(argv[i]) : fallback; }

// Miles between two points: the ellipsoidal plane approximation on Clarke
// 1866 the program measures distance with.
double miles(double lat1, double lat2, double lon1, double lon2) {
  const double rad = 0.017453292519943295, e2 = 0.00676866, a = 6378206.0;
  const double p1 = lat1 * rad, p2 = lat2 * rad, dphi = std::fabs(p1 - p2), dlam = std::fabs(lon1 - lon2) * rad;
  const double pm = (p1 + p2) / 2.0, s = std::sin(pm), w = 1.0 - e2 * s * s;
  const double A = dphi * dphi * (1.0 - e2) * (1.0 - e2) / (w * w), B = std::cos(pm) * std::cos(pm) * dlam * dlam;
  return std::sqrt(A + B) * a / std::sqrt(w) * 0.6213712 / 1000.0;
}

}  // namespace

int main(int argc_in, char** argv) {
  // Flags after the positional arguments.
  bool overlap = false;
  double bias = 0.0;
  int argc = argc_in;
  for (int k = 2; k < argc_in; ++k) {
    const std::string a = argv[k];
    if (a.rfind("--", 0) != 0) continue;
    if (argc == argc_in) argc = k;
    if (a == "--overlap") {
      overlap = true;
    } else if (a == "--bias" && k + 1 < argc_in) {
      bias = std::atof(argv[++k]);
    } else {
      std::fprintf(stderr, "gen_model_data: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (argc < 2 || argc > 8) {
    std::fprintf(stderr,
                 "usage: gen_model_data DIR [STATIONS [SEED [GAMMA [SIGMA [MIN_YEARS MAX_YEARS]]]]] [--overlap] "
                 "[--bias B]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int n = static_cast<int>(arg(argc, argv, 2, 150));
  Rng rng{static_cast<uint64_t>(arg(argc, argv, 3, 1))};
  const double gamma = arg(argc, argv, 4, 0.15), sigma = arg(argc, argv, 5, 0.25);
  const int min_years = static_cast<int>(arg(argc, argv, 6, 15)), max_years = static_cast<int>(arg(argc, argv, 7, 60));
  if (n < 21 || n > 664 || !(gamma >= 0.0) || !(sigma > 0.0) || min_years < 3 || max_years < min_years) {
    std::fprintf(stderr, "gen_model_data: 21..664 stations, GAMMA >= 0, SIGMA > 0, 3 <= MIN_YEARS <= MAX_YEARS\n");
    return 2;
  }

  std::FILE* db = std::fopen((dir + "/mv664.dat").c_str(), "wb");
  std::FILE* rec = std::fopen((dir + "/rec664.txt").c_str(), "wb");
  if (!db || !rec) {
    std::fprintf(stderr, "gen_model_data: cannot create the files in %s\n", dir.c_str());
    return 1;
  }
  std::fputs(" STATION LAT MIN SEC LONG MIN SEC EQYRS   LOGCDA   LOGMAP  LOGP224 LOGSLOPE LOGSHAPE"
             "    LOGQ2    LOGQ5   LOGQ10   LOGQ25   LOGQ50  LOGQ100     C2    C25   C100\n",
             db);
  constexpr int FIRST = 1901, LAST = 2000;
  if (overlap && max_years > LAST - FIRST + 1) {
    std::fprintf(stderr, "gen_model_data: with --overlap records are at most %d years\n", LAST - FIRST + 1);
    return 2;
  }
  struct Station {
    long lat = 0, lon = 0;  // whole seconds
    int years = 0, first = 0;
    double log_a = 0, log_slope = 0, log_shape = 0, mu = 0;
  };
  std::vector<Station> st(static_cast<std::size_t>(n));
  std::vector<std::vector<double>> z(static_cast<std::size_t>(n));  // standardised annual peaks
  for (int i = 0; i < n; ++i) {
    Station& t = st[static_cast<std::size_t>(i)];
    // Anywhere in the Morva box, 41-45 N and 97-105 W, to the whole second.
    t.lat = 41L * 3600 + 60 + static_cast<long>(rng.uniform() * (4 * 3600 - 120));
    t.lon = 97L * 3600 + 60 + static_cast<long>(rng.uniform() * (8 * 3600 - 120));
    t.years = min_years + static_cast<int>(rng.uniform() * (max_years - min_years + 1));
    t.log_a = 0.5 + 3.0 * rng.uniform();
    t.log_slope = 1.5 * rng.uniform();
    t.log_shape = 0.1 + 0.7 * rng.uniform();
    t.mu = 1.8 + 0.7 * t.log_a + gamma * rng.normal() + (i % 5 == 0 ? bias : 0.0);
    t.first = overlap ? FIRST + static_cast<int>(rng.uniform() * (LAST - FIRST + 2 - t.years)) : 0;
    if (!overlap)  // independent peaks, drawn station by station
      for (int y = 0; y < t.years; ++y) z[static_cast<std::size_t>(i)].push_back(rng.normal());
  }
  // Overlapping records: the standardised peaks of a year correlate between
  // stations through the Cholesky factor of the model's correlations.
  if (overlap) {
    const std::size_t m = static_cast<std::size_t>(n);
    std::vector<double> L(m * m, 0.0);
    auto deg = [](long sec) { return static_cast<double>(sec) / 3600.0; };
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j <= i; ++j) {
        const double d = miles(deg(st[i].lat), deg(st[j].lat), deg(st[i].lon), deg(st[j].lon));
        double v = i == j ? 1.0 : std::pow(0.983, d / (0.0025 * d + 1.0));
        for (std::size_t k = 0; k < j; ++k) v -= L[i * m + k] * L[j * m + k];
        L[i * m + j] = i == j ? std::sqrt(v) : v / L[j * m + j];
      }
    std::vector<double> w(m);
    for (int y = FIRST; y <= LAST; ++y) {
      for (double& v : w) v = rng.normal();
      for (std::size_t i = 0; i < m; ++i) {
        if (y < st[i].first || y >= st[i].first + st[i].years) continue;
        double v = 0.0;
        for (std::size_t k = 0; k <= i; ++k) v += L[i * m + k] * w[k];
        z[i].push_back(v);
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    const Station& t = st[static_cast<std::size_t>(i)];
    double sum = 0.0, sum2 = 0.0;
    std::vector<double> x;
    for (double v : z[static_cast<std::size_t>(i)]) {
      x.push_back(t.mu + sigma * v);
      sum += x.back();
    }
    const double m = sum / t.years;
    for (double v : x) sum2 += (v - m) * (v - m);
    const double s = std::sqrt(sum2 / (t.years - 1));
    std::fprintf(db, "%8d%4ld%4ld%4ld%5ld%4ld%4ld%6d%9.5f%9.5f%9.5f%9.5f%9.5f", 1000100 + 100 * i, t.lat / 3600,
                 t.lat / 60 % 60, t.lat % 60, t.lon / 3600, t.lon / 60 % 60, t.lon % 60, t.years, t.log_a, 1.3, 0.4,
                 t.log_slope, t.log_shape);
    for (double zt : Z_T) std::fprintf(db, "%9.5f", m + s * zt);
    std::fputs("  1.600  2.700  3.500\n", db);
  }
  // Lower triangle, 20 fields a line, each row on new lines: the record
  // lengths on the diagonal, the years two records share elsewhere.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      const Station &a = st[static_cast<std::size_t>(i)], &b = st[static_cast<std::size_t>(j)];
      int both = 0;
      if (i == j) {
        both = a.years;
      } else if (overlap) {
        const int lo = std::max(a.first, b.first), hi = std::min(a.first + a.years, b.first + b.years);
        both = std::max(0, hi - lo);
      }
      std::fprintf(rec, "%4d", both);
      if ((j + 1) % 20 == 0 || j == i) std::fputc('\n', rec);
    }
  }
  const bool ok = std::fclose(db) == 0 && std::fclose(rec) == 0;
  return ok ? 0 : 1;
}
