// A station database drawn from a known regional model, for checking what a
// validation reports against what the model implies.
//
//   gen_model_data DIR [STATIONS [SEED [GAMMA [SIGMA [MIN_YEARS MAX_YEARS]]]]]
//
// Every station i gets a drainage area A_i (log10 uniform on 0.5..3.5), a
// model error d_i ~ N(0, GAMMA^2) and a record of n_i years (uniform on
// MIN_YEARS..MAX_YEARS) of annual peaks whose log10 is normal with mean
// mu_i = 1.8 + 0.7 log10 A_i + d_i and standard deviation SIGMA. The file holds
// each station's at-site fit m_i + s_i z_T (sample mean and standard deviation
// of its logs), so log10 QT = (1.8 + SIGMA z_T) + 0.7 log10 A + d_i + sampling
// error, whose variance is close to SIGMA^2 (1 + z_T^2 / 2) / n_i. Records
// never overlap (no concurrent years), so the sampling errors are independent.
// Slope and shape are drawn but play no part in the floods. Defaults: 150
// stations, seed 1, GAMMA 0.15, SIGMA 0.25, 15..60 years.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 8) {
    std::fprintf(stderr, "usage: gen_model_data DIR [STATIONS [SEED [GAMMA [SIGMA [MIN_YEARS MAX_YEARS]]]]]\n");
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
  std::vector<int> years(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Anywhere in the Morva box, 41-45 N and 97-105 W, to the whole second.
    const long lat = 41L * 3600 + 60 + static_cast<long>(rng.uniform() * (4 * 3600 - 120));
    const long lon = 97L * 3600 + 60 + static_cast<long>(rng.uniform() * (8 * 3600 - 120));
    const int yrs = min_years + static_cast<int>(rng.uniform() * (max_years - min_years + 1));
    years[static_cast<std::size_t>(i)] = yrs;
    const double log_a = 0.5 + 3.0 * rng.uniform();
    const double log_slope = 1.5 * rng.uniform(), log_shape = 0.1 + 0.7 * rng.uniform();
    const double mu = 1.8 + 0.7 * log_a + gamma * rng.normal();
    double sum = 0.0, sum2 = 0.0;
    std::vector<double> x(static_cast<std::size_t>(yrs));
    for (double& v : x) {
      v = mu + sigma * rng.normal();
      sum += v;
    }
    const double m = sum / yrs;
    for (double v : x) sum2 += (v - m) * (v - m);
    const double s = std::sqrt(sum2 / (yrs - 1));
    std::fprintf(db, "%8d%4ld%4ld%4ld%5ld%4ld%4ld%6d%9.5f%9.5f%9.5f%9.5f%9.5f", 1000100 + 100 * i, lat / 3600,
                 lat / 60 % 60, lat % 60, lon / 3600, lon / 60 % 60, lon % 60, yrs, log_a, 1.3, 0.4, log_slope,
                 log_shape);
    for (double z : Z_T) std::fprintf(db, "%9.5f", m + s * z);
    std::fputs("  1.600  2.700  3.500\n", db);
  }
  // Lower triangle, 20 fields a line, each row on new lines: the record
  // lengths on the diagonal, no concurrent years elsewhere.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      std::fprintf(rec, "%4d", j == i ? years[static_cast<std::size_t>(i)] : 0);
      if ((j + 1) % 20 == 0 || j == i) std::fputc('\n', rec);
    }
  }
  const bool ok = std::fclose(db) == 0 && std::fclose(rec) == 0;
  return ok ? 0 : 1;
}
