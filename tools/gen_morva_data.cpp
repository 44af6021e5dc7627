// Generator of the bundled synthetic Morva station data: mv664.dat (station
// database) and rec664.txt (concurrent years of record, lower triangle).
//
//   gen_morva_data <output-directory> [--truth FILE] [--flood-seed N] [--nested]
//                  [--pairs FILE]
//
// --truth also writes, as CSV, each station's true distribution: the log10
// T-year peaks of the log-Pearson III law its annual peaks were drawn from
// (T = 2..100, English units), and its mean, standard deviation and skew of
// the logs; then the record length and the moments of the station's own fit
// (the curve its six stored quantiles lie on). The database files are the
// same with or without it.
//
// --flood-seed N draws other flood years (and so other fitted quantiles) for
// the same stations: positions, characteristics, true distributions and
// record spans stay those of the bundled data. A replicate data set, for
// measuring what the programs promise over many data sets; the bundled
// data's own flood seed is 20030664.
//
// --nested makes gages on one stream share what lies upstream of them: the
// part of each station's true mean, standard deviation and skew that the
// basin characteristics do not explain, and the station's own part of each
// year's flood, are drawn for pieces of the drainage network and summed over
// the pieces above the gage (weighted by their area), so that nearby gages
// on a stream have correlated regression residuals, as real ones do.
// --pairs FILE writes the station pairs one upstream of the other on the
// same stream with an area ratio of 0.5 or more: upstream,downstream,area_ratio.
//
// Morva is fictional. Its box is 41-45 degrees north, 97-105 degrees west
// (west longitudes positive). Six river networks (a hand-laid main stem each,
// random tributaries and sub-tributaries) carry 664 gages. Every station gets
// a span of calendar years, synthetic annual peaks for those years (spatially
// correlated from year to year, like real floods), and a log-Pearson type III
// fit of its own sample; the fitted log10 T-year peaks are what the file holds.
// So the sampling error of each station shrinks with its record length and is
// correlated between nearby stations with overlapping records, the situation
// the regression program models.
//
// The output must be the same bytes on every machine: one home-made PRNG
// (xoshiro256** seeded by splitmix64), home-made normal and gamma draws, and
// home-made log/exp/sin/cos built from + - * / and sqrt only (all correctly
// rounded in IEEE arithmetic), so no library approximation enters. Numbers
// are printed by integer rounding, not by printf.
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Deterministic elementary functions (double, only exact or IEEE-rounded ops).

constexpr double LN2 = 0.69314718055994530942;
constexpr double LN10 = 2.30258509299404568402;
constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 6.28318530717958647693;

// Natural logarithm of x > 0: frexp splits off the exponent exactly, the
// mantissa goes through the atanh series 2 * sum t^(2k+1) / (2k+1).
double d_log(double x) {
  int e = 0;
  double m = std::frexp(x, &e);  // exact: x = m * 2^e, m in [0.5, 1)
  if (m < 0.70710678118654752440) {
    m = m * 2.0;
    e = e - 1;
  }
  double t = (m - 1.0) / (m + 1.0);  // |t| <= 0.1716
  double t2 = t * t;
  double term = t;
  double sum = t;
  for (int k = 3; k <= 41; k += 2) {
    term = term * t2;
    sum = sum + term / k;
  }
  return 2.0 * sum + e * LN2;
}

double d_log10(double x) { return d_log(x) / LN10; }

// e^x: x = k ln2 + r with |r| <= ln2/2, Taylor series of e^r, exact ldexp.
double d_exp(double x) {
  double k = std::floor(x / LN2 + 0.5);
  double r = x - k * LN2;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 24; ++n) {
    term = term * r / n;
    sum = sum + term;
  }
  return std::ldexp(sum, (int)k);
}

double d_pow(double a, double b) { return d_exp(b * d_log(a)); }
double d_pow10(double b) { return d_exp(b * LN10); }

// Cosine and sine: reduce to [-pi, pi], then Taylor series.
double reduce_angle(double x) { return x - std::floor(x / TWO_PI + 0.5) * TWO_PI; }

double d_cos(double x) {
  double r = reduce_angle(x);
  double r2 = r * r;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 20; ++n) {
    term = -term * r2 / ((2 * n - 1) * (2 * n));
    sum = sum + term;
  }
  return sum;
}

double d_sin(double x) { return d_cos(x - PI / 2.0); }

// ---------------------------------------------------------------------------
// Random numbers.

uint64_t splitmix64(uint64_t& s) {
  s += 0x9E3779B97F4A7C15ULL;
  uint64_t z = s;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// xoshiro256**; one independent stream per purpose, so that retuning one part
// of the model does not reshuffle the draws of the others.
struct Rng {
  uint64_t s[4];
  Rng(uint64_t seed, uint64_t stream) {
    uint64_t x = seed ^ (stream * 0xD1B54A32D192ED03ULL);
    for (auto& w : s) w = splitmix64(x);
  }
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t next() {
    uint64_t r = rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return r;
  }
  // Uniform on [0, 1) with 53 random bits.
  double uniform() { return (double)(next() >> 11) * (1.0 / 9007199254740992.0); }
  double uniform(double a, double b) { return a + (b - a) * uniform(); }
  // Standard normal, Marsaglia's polar method (second value dropped to keep
  // the stream free of hidden state).
  double normal() {
    for (;;) {
      double u = 2.0 * uniform() - 1.0;
      double v = 2.0 * uniform() - 1.0;
      double q = u * u + v * v;
      if (q > 0.0 && q < 1.0) return u * std::sqrt(-2.0 * d_log(q) / q);
    }
  }
  // Gamma with shape k >= 1 and unit scale, Marsaglia and Tsang.
  double gamma(double k) {
    double d = k - 1.0 / 3.0;
    double c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
      double x = normal();
      double v = 1.0 + c * x;
      if (v <= 0.0) continue;
      v = v * v * v;
      double u = uniform();
      if (u > 0.0 && d_log(u) < 0.5 * x * x + d - d * v + d * d_log(v)) return d * v;
    }
  }
};

constexpr uint64_t SEED = 20030664;  // the one seed of the bundled data set
enum Stream : uint64_t { S_RIVERS = 1, S_STATIONS, S_BASINS, S_FIELDS, S_YEARS, S_RECORDS, S_NESTED };

// ---------------------------------------------------------------------------
// Geography: a flat map of Morva in miles, x east from 105 W, y north from 41 N.

constexpr double LAT_S = 41.0, LAT_N = 45.0;   // the Morva box
constexpr double LON_E = 97.0, LON_W = 105.0;  // west longitudes, positive
constexpr double MI_PER_DEG_LAT = 69.05;
constexpr double MI_PER_DEG_LON = 50.57;       // 69.17 mi x cos(43 deg)
constexpr double EDGE = 0.02;                  // degrees kept clear of the border

struct Pt {
  double x, y;
};

Pt to_xy(double lat, double lon) {
  return {(LON_W - lon) * MI_PER_DEG_LON, (lat - LAT_S) * MI_PER_DEG_LAT};
}
double lat_of(const Pt& p) { return LAT_S + p.y / MI_PER_DEG_LAT; }
double lon_of(const Pt& p) { return LON_W - p.x / MI_PER_DEG_LON; }

// A smooth stationary random field of unit variance: a sum of cosines with
// random directions and phases. Wavelengths between lo and hi miles.
struct Field {
  std::vector<double> kx, ky, ph;
  double value(const Pt& p) const {
    double s = 0.0;
    for (std::size_t m = 0; m < kx.size(); ++m) s += d_cos(kx[m] * p.x + ky[m] * p.y + ph[m]);
    return s * std::sqrt(2.0 / (double)kx.size());
  }
};

Field smooth_field(Rng& r, int modes, double lo, double hi) {
  Field f;
  for (int m = 0; m < modes; ++m) {
    double k = TWO_PI / r.uniform(lo, hi);
    double a = r.uniform(0.0, TWO_PI);
    f.kx.push_back(k * d_cos(a));
    f.ky.push_back(k * d_sin(a));
    f.ph.push_back(r.uniform(0.0, TWO_PI));
  }
  return f;
}

// A field whose correlation is close to exp(-d / scale): wave numbers drawn
// from the matching 2-D spectrum, |k| = sqrt(1/(1-u)^2 - 1) / scale.
Field exponential_field(Rng& r, int modes, double scale) {
  Field f;
  for (int m = 0; m < modes; ++m) {
    double u = r.uniform();
    double w = 1.0 / (1.0 - u);
    double k = std::sqrt(w * w - 1.0) / scale;
    double a = r.uniform(0.0, TWO_PI);
    f.kx.push_back(k * d_cos(a));
    f.ky.push_back(k * d_sin(a));
    f.ph.push_back(r.uniform(0.0, TWO_PI));
  }
  return f;
}

// ---------------------------------------------------------------------------
// River networks.

struct Network {
  const char* name;
  int code;                 // leading digits of the station numbers
  double band_s, band_n;    // latitudes the network keeps to
  double lon_e, lon_w;      // longitudes the network keeps to
  double inflow;            // square miles entering across the border
  std::vector<std::pair<double, double>> stem;  // main stem, lat/long, source first
};

const std::vector<Network>& networks() {
  static const std::vector<Network> n = {
      {"Tamsk River", 6, 44.12, 44.98, 97.02, 104.98, 1800.0,
       {{44.78, 104.98}, {44.55, 103.2}, {44.64, 101.5}, {44.45, 99.8}, {44.55, 98.4}, {44.38, 97.15}}},
      {"Velna River", 7, 43.30, 44.12, 97.02, 104.98, 0.0,
       {{43.85, 104.75}, {43.68, 103.0}, {43.80, 101.2}, {43.55, 99.6}, {43.64, 98.2}, {43.46, 97.10}}},
      {"Orsha River", 8, 42.42, 43.30, 97.02, 104.98, 900.0,
       {{42.95, 104.98}, {42.80, 103.3}, {42.90, 101.6}, {42.70, 100.0}, {42.80, 98.6}, {42.62, 97.20}}},
      {"Brisk River", 9, 41.72, 42.42, 97.02, 104.98, 0.0,
       {{42.12, 104.60}, {41.95, 102.9}, {42.06, 101.0}, {41.90, 99.3}, {42.00, 97.9}, {41.86, 97.10}}},
      {"Kalda River", 10, 41.02, 41.72, 97.02, 102.90, 0.0,
       {{41.42, 102.70}, {41.30, 101.4}, {41.46, 100.1}, {41.30, 98.6}, {41.22, 97.15}}},
      {"Dvor River", 11, 41.02, 41.72, 102.90, 104.98, 0.0,
       {{41.66, 104.90}, {41.50, 104.2}, {41.36, 103.6}, {41.12, 103.15}, {41.03, 103.05}}},
  };
  return n;
}

struct Stem {
  int network = 0;
  int depth = 0;                         // 0 main stem, 1 tributary, 2 sub-tributary...
  std::vector<Pt> pts;                   // source first, mouth last
  std::vector<double> arc;               // miles from the source
  double hack = 1.0;                     // area = hack * (s / 1.4)^(1/0.6) (Hack's law)
  double inflow = 0.0;                   // area entering at the source
  std::vector<std::pair<double, int>> junctions;  // (arc, tributary stem), by arc
  double length() const { return arc.back(); }
};

std::vector<Stem> g_stems;

bool inside_network(const Network& n, const Pt& p) {
  double la = lat_of(p), lo = lon_of(p);
  return la >= n.band_s && la <= n.band_n && lo >= n.lon_e && lo <= n.lon_w &&
         la >= LAT_S + EDGE && la <= LAT_N - EDGE && lo >= LON_E + EDGE && lo <= LON_W - EDGE;
}

void finish_arcs(Stem& s) {
  s.arc.assign(s.pts.size(), 0.0);
  for (std::size_t i = 1; i < s.pts.size(); ++i) {
    double dx = s.pts[i].x - s.pts[i - 1].x, dy = s.pts[i].y - s.pts[i - 1].y;
    s.arc[i] = s.arc[i - 1] + std::sqrt(dx * dx + dy * dy);
  }
}

Pt point_at(const Stem& s, double a) {
  std::size_t i = 1;
  while (i + 1 < s.pts.size() && s.arc[i] < a) ++i;
  double seg = s.arc[i] - s.arc[i - 1];
  double f = seg > 0.0 ? (a - s.arc[i - 1]) / seg : 0.0;
  if (f < 0.0) f = 0.0;
  if (f > 1.0) f = 1.0;
  return {s.pts[i - 1].x + f * (s.pts[i].x - s.pts[i - 1].x),
          s.pts[i - 1].y + f * (s.pts[i].y - s.pts[i - 1].y)};
}

// Unit vector pointing downstream at arc a.
Pt tangent_at(const Stem& s, double a) {
  Pt p = point_at(s, a - 1.0), q = point_at(s, a + 1.0);
  double dx = q.x - p.x, dy = q.y - p.y, n = std::sqrt(dx * dx + dy * dy);
  return {dx / n, dy / n};
}

// Drainage area at arc a: inflow, the stem's own Hack's-law area and every
// tributary that has joined at or above a.
double total_area(int id);
double area_at(const Stem& s, double a) {
  double own = s.hack * d_pow(a / 1.4, 1.0 / 0.6);
  double sum = s.inflow + own;
  for (const auto& j : s.junctions)
    if (j.first <= a) sum += total_area(j.second);
  return sum;
}
double total_area(int id) { return area_at(g_stems[id], g_stems[id].length()); }

constexpr double STEP = 2.0;  // miles between stem vertices

// A tributary walked upstream from the junction at arc a of stem parent; at
// the edge of its network's band it turns parallel to the parent, and it stops
// where even that would leave the band. Returns -1 when too short.
int grow_tributary(Rng& r, int parent, double a, double want_len) {
  const Stem& par = g_stems[parent];
  const Network& net = networks()[par.network];
  Pt mouth = point_at(par, a);
  Pt down = tangent_at(par, a);
  // Upstream heading: the parent's upstream direction turned 35-80 degrees to
  // one side, built with rotations so that only d_cos/d_sin enter.
  double side = r.uniform() < 0.5 ? -1.0 : 1.0;
  double turn = side * r.uniform(35.0, 80.0) * PI / 180.0;
  double hx = -down.x * d_cos(turn) - -down.y * d_sin(turn);
  double hy = -down.x * d_sin(turn) + -down.y * d_cos(turn);
  std::vector<Pt> walk{mouth};
  double wiggle = 0.0, len = 0.0;
  while (len + STEP <= want_len) {
    wiggle = 0.85 * wiggle + 0.12 * r.normal();
    double cx = hx * d_cos(wiggle) - hy * d_sin(wiggle);
    double cy = hx * d_sin(wiggle) + hy * d_cos(wiggle);
    Pt nxt{walk.back().x + STEP * cx, walk.back().y + STEP * cy};
    if (!inside_network(net, nxt)) {
      // At the edge of the band the stream turns to run parallel to its parent.
      hx = -down.x;
      hy = -down.y;
      wiggle = 0.0;
      nxt = {walk.back().x + STEP * hx, walk.back().y + STEP * hy};
      if (!inside_network(net, nxt)) break;
    }
    walk.push_back(nxt);
    len += STEP;
  }
  if (len < 6.0) return -1;
  Stem t;
  t.network = par.network;
  t.depth = par.depth + 1;
  t.pts.assign(walk.rbegin(), walk.rend());
  t.hack = d_pow10(0.12 * r.normal());
  finish_arcs(t);
  g_stems.push_back(t);
  return (int)g_stems.size() - 1;
}

// Tributaries of stem id and, recursively, theirs.
void branch(Rng& r, int id) {
  double len = g_stems[id].length();
  int depth = g_stems[id].depth;
  int count;
  if (depth == 0)
    count = 10 + (int)(r.uniform() * 5.0);
  else if (depth < 3 && len >= 20.0)
    count = (int)(len / 25.0) + (r.uniform() < 0.5 ? 1 : 0);
  else
    count = 0;
  std::vector<std::pair<double, int>> js;
  for (int c = 0; c < count; ++c) {
    double a = r.uniform(0.08, 0.95) * len;
    double want = depth == 0 ? len * r.uniform(0.08, 0.35) : len * r.uniform(0.2, 0.5);
    int t = grow_tributary(r, id, a, want);
    if (t < 0) continue;
    js.push_back({a, t});
    branch(r, t);
  }
  for (std::size_t i = 1; i < js.size(); ++i)  // insertion sort by arc
    for (std::size_t k = i; k > 0 && js[k].first < js[k - 1].first; --k) std::swap(js[k], js[k - 1]);
  g_stems[id].junctions = js;
}

// The main stem through the network's waypoints, every STEP miles, with a
// gentle meander of a few miles across the line.
int lay_main_stem(Rng& r, int n) {
  const Network& net = networks()[n];
  Stem s;
  s.network = n;
  s.inflow = net.inflow;
  s.hack = d_pow10(0.08 * r.normal());
  double off = 0.0;
  for (std::size_t w = 0; w + 1 < net.stem.size(); ++w) {
    Pt a = to_xy(net.stem[w].first, net.stem[w].second);
    Pt b = to_xy(net.stem[w + 1].first, net.stem[w + 1].second);
    double dx = b.x - a.x, dy = b.y - a.y, d = std::sqrt(dx * dx + dy * dy);
    int steps = (int)(d / STEP) + 1;
    for (int k = (w == 0 ? 0 : 1); k <= steps; ++k) {
      double f = (double)k / steps;
      off = 0.9 * off + 0.8 * r.normal();
      if (off > 6.0) off = 6.0;
      if (off < -6.0) off = -6.0;
      double taper = (k == 0 && w == 0) || (k == steps && w + 2 == net.stem.size()) ? 0.0 : 1.0;
      Pt p{a.x + f * dx - taper * off * dy / d, a.y + f * dy + taper * off * dx / d};
      double la = lat_of(p), lo = lon_of(p);
      if (la < LAT_S + EDGE) p.y = EDGE * MI_PER_DEG_LAT;
      if (la > LAT_N - EDGE) p.y = (LAT_N - LAT_S - EDGE) * MI_PER_DEG_LAT;
      if (lo > LON_W - EDGE) p.x = EDGE * MI_PER_DEG_LON;
      if (lo < LON_E + EDGE) p.x = (LON_W - LON_E - EDGE) * MI_PER_DEG_LON;
      s.pts.push_back(p);
    }
  }
  finish_arcs(s);
  g_stems.push_back(s);
  return (int)g_stems.size() - 1;
}

// ---------------------------------------------------------------------------
// Stations.

constexpr int N_STATIONS = 664;  // of the bundled data set; --stations asks for another count
constexpr int FIRST_YEAR = 1896, LAST_YEAR = 2000;
const double Z_T[6] = {0.0, 0.841621, 1.281552, 1.750686, 2.053749, 2.326348};  // 1 - 1/T

struct Station {
  int stem = 0;
  double arc = 0.0;
  Pt at{};
  int number = 0;
  int lat_d = 0, lat_m = 0, lat_s = 0, lon_d = 0, lon_m = 0, lon_s = 0;
  double area = 0, slope = 0, shape = 0, map = 0, p224 = 0, c2 = 0, c25 = 0, c100 = 0;
  double mu = 0, sigma = 0, skew = 0;  // true log-Pearson III parameters
  double fit_mean = 0, fit_sd = 0, fit_skew = 0;  // of the station's own fit, weighted skew
  int first = 0, last = 0, eq_years = 0;
  double logq[6] = {0, 0, 0, 0, 0, 0};
  int years() const { return last - first + 1; }
};

// Frequency factor of the Pearson type III distribution with skew g at the
// standard normal quantile z (Wilson-Hilferty); increasing in z for |g| <= 1.
double freq_factor(double g, double z) {
  if (g > -1e-6 && g < 1e-6) return z;
  double b = 1.0 + g * z / 6.0 - g * g / 36.0;
  return 2.0 / g * (b * b * b - 1.0);
}

double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Stations placed on the stems: the stem by a weight of its length, the spot
// by a drainage area drawn between the stem's head and mouth, leaning to the
// larger areas as real gaging networks do.
// Stations of one stem stay 1.5 miles apart, closer in proportion to the
// square root of the count beyond the bundled 664, so that any count finds
// room on the same rivers.
std::vector<Station> place_stations(Rng& r, int count) {
  const double apart = count <= N_STATIONS ? 1.5 : 1.5 * std::sqrt((double)N_STATIONS / (double)count);
  std::vector<double> weight(g_stems.size());
  double total = 0.0;
  for (std::size_t i = 0; i < g_stems.size(); ++i) {
    weight[i] = d_pow(g_stems[i].length(), 0.8) * (g_stems[i].depth == 0 ? 3.0 : 1.0);
    total += weight[i];
  }
  std::vector<Station> st;
  st.reserve((std::size_t)count);
  while ((int)st.size() < count) {
    double u = r.uniform() * total;
    std::size_t id = 0;
    while (id + 1 < g_stems.size() && u >= weight[id]) u -= weight[id++];
    const Stem& s = g_stems[id];
    double lo = d_log10(area_at(s, 0.5)), hi = d_log10(area_at(s, s.length() - 0.5));
    double want = lo + (hi - lo) * d_pow(r.uniform(), 0.6);
    double a0 = 0.5, a1 = s.length() - 0.5;  // bisection: area grows with arc
    for (int it = 0; it < 60; ++it) {
      double m = 0.5 * (a0 + a1);
      if (d_log10(area_at(s, m)) < want) a0 = m; else a1 = m;
    }
    double a = a1;
    bool crowded = false;
    for (const auto& o : st)
      if (o.stem == (int)id && std::fabs(o.arc - a) < apart) crowded = true;
    if (crowded) continue;
    Station n;
    n.stem = (int)id;
    n.arc = a;
    n.at = point_at(s, a);
    st.push_back(n);
  }
  return st;
}

// Downstream order of a stem: its stations by arc, each tributary's stations
// (recursively) before the stations below its junction.
void downstream_order(int id, const std::vector<Station>& st, std::vector<int>& out) {
  std::vector<int> here;
  for (std::size_t i = 0; i < st.size(); ++i)
    if (st[i].stem == id) here.push_back((int)i);
  for (std::size_t i = 1; i < here.size(); ++i)
    for (std::size_t k = i; k > 0 && st[here[k]].arc < st[here[k - 1]].arc; --k)
      std::swap(here[k], here[k - 1]);
  std::size_t h = 0;
  for (const auto& j : g_stems[id].junctions) {
    while (h < here.size() && st[here[h]].arc < j.first) out.push_back(here[h++]);
    downstream_order(j.second, st, out);
  }
  while (h < here.size()) out.push_back(here[h++]);
}

// The drainage network cut into pieces: each stem's inflow, then its own
// Hack's-law area in lengths of PIECE miles. A station's upstream pieces are
// those of its stem above it (the one it lies in, in part) and every piece of
// the tributaries that join above it; each with its area as weight.
constexpr double PIECE = 4.0;

struct Pieces {
  std::vector<std::vector<int>> of_stem;  // piece ids, source first (the inflow's first)
  int count = 0;
};

Pieces cut_network() {
  Pieces p;
  p.of_stem.resize(g_stems.size());
  for (std::size_t id = 0; id < g_stems.size(); ++id) {
    const Stem& s = g_stems[id];
    if (s.inflow > 0.0) p.of_stem[id].push_back(p.count++);
    for (double a = 0.0; a < s.length(); a += PIECE) p.of_stem[id].push_back(p.count++);
  }
  return p;
}

double own_area(const Stem& s, double a) { return s.hack * d_pow(a / 1.4, 1.0 / 0.6); }

void add_upstream(const Pieces& p, int id, double arc, std::vector<std::pair<int, double>>& out) {
  const Stem& s = g_stems[id];
  std::size_t k = 0;
  if (s.inflow > 0.0) out.push_back({p.of_stem[id][k++], s.inflow});
  for (double a = 0.0; a < s.length() && a < arc; a += PIECE, ++k) {
    double b = a + PIECE < arc ? a + PIECE : arc;
    out.push_back({p.of_stem[id][k], own_area(s, b) - own_area(s, a)});
  }
  for (const auto& j : s.junctions)
    if (j.first <= arc) add_upstream(p, j.second, g_stems[j.second].length(), out);
}

// Weights of a station's upstream pieces scaled to unit sum of squares, so
// that a sum of independent unit normals over them is a unit normal.
std::vector<std::pair<int, double>> upstream_weights(const Pieces& p, int stem, double arc) {
  std::vector<std::pair<int, double>> w;
  add_upstream(p, stem, arc, w);
  double ss = 0.0;
  for (const auto& x : w) ss += x.second * x.second;
  double scale = 1.0 / std::sqrt(ss);
  for (auto& x : w) x.second *= scale;
  return w;
}

double nested_draw(const std::vector<std::pair<int, double>>& w, const std::vector<double>& e) {
  double v = 0.0;
  for (const auto& x : w) v += x.second * e[x.first];
  return v;
}

// Whether station a lies upstream of station b on the same stream.
bool flows_into(int stem_a, double arc_a, int stem_b, double arc_b) {
  if (stem_a == stem_b) return arc_a < arc_b;
  for (const auto& j : g_stems[stem_b].junctions)
    if (j.first <= arc_b && flows_into(stem_a, arc_a, j.second, g_stems[j.second].length() + 1.0)) return true;
  return false;
}

// Degrees, minutes and seconds of an angle, rounded to the whole second.
void to_dms(double deg, int& d, int& m, int& s) {
  long total = (long)std::floor(deg * 3600.0 + 0.5);
  d = (int)(total / 3600);
  m = (int)(total / 60 % 60);
  s = (int)(total % 60);
}

// ---------------------------------------------------------------------------
// Output formatting by integer rounding.

// v with `dec` decimals, right-aligned in `width` columns.
std::string fixed(double v, int dec, int width) {
  double scale = 1.0;
  for (int i = 0; i < dec; ++i) scale *= 10.0;
  long long q = std::llround(v * scale);
  bool neg = q < 0;
  if (neg) q = -q;
  std::string digits = std::to_string(q);
  while ((int)digits.size() <= dec) digits = "0" + digits;
  std::string t = digits.substr(0, digits.size() - dec);
  if (dec > 0) t += "." + digits.substr(digits.size() - dec);
  if (neg && q != 0) t = "-" + t;
  while ((int)t.size() < width) t = " " + t;
  return t;
}

std::string whole(long long v, int width) {
  std::string t = std::to_string(v);
  while ((int)t.size() < width) t = " " + t;
  return t;
}

// Value as the file will hold it, so that checks see the printed numbers.
double printed(double v, int dec) {
  double scale = 1.0;
  for (int i = 0; i < dec; ++i) scale *= 10.0;
  return (double)std::llround(v * scale) / scale;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "gen_morva_data: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string truth_path, pairs_path;
  uint64_t flood_seed = SEED;
  bool nested = false, usage = argc < 2;
  int n_stations = N_STATIONS;
  for (int i = 2; i < argc && !usage; ++i) {
    std::string a = argv[i];
    if (a == "--nested") {
      nested = true;
    } else if (a == "--stations" && i + 1 < argc) {
      // 2 to 100,000 stations, whole decimal numbers only.
      const std::string v = argv[++i];
      long n = 0;
      for (char c : v) {
        if (c < '0' || c > '9' || n > 100000) {
          n = -1;
          break;
        }
        n = n * 10 + (c - '0');
      }
      if (v.empty() || n < 2 || n > 100000) usage = true;
      else n_stations = (int)n;
    } else if ((a == "--truth" || a == "--pairs" || a == "--flood-seed") && i + 1 < argc && argv[i + 1][0] != 0) {
      std::string v = argv[++i];
      if (a == "--truth") truth_path = v;
      else if (a == "--pairs") pairs_path = v;
      else {
        // Whole decimal numbers only: a seed that read as another would
        // silently give another data set.
        flood_seed = 0;
        for (char c : v) {
          if (c < '0' || c > '9' || flood_seed > (UINT64_MAX - 9) / 10) {
            usage = true;
            break;
          }
          flood_seed = flood_seed * 10 + (uint64_t)(c - '0');
        }
      }
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr,
                 "usage: gen_morva_data <output-directory> [--stations N] [--truth FILE] [--flood-seed N] "
                 "[--nested] [--pairs FILE]\n"
                 "  --stations N  N stations (2 to 100000) instead of the bundled 664\n");
    return 2;
  }
  const std::string dir = argv[1];

  // Rivers.
  Rng rivers(SEED, S_RIVERS);
  for (std::size_t n = 0; n < networks().size(); ++n) branch(rivers, lay_main_stem(rivers, (int)n));

  // Stations, numbered in downstream order within each network.
  Rng placing(SEED, S_STATIONS);
  std::vector<Station> raw = place_stations(placing, n_stations);
  std::vector<int> order;
  for (std::size_t n = 0; n < networks().size(); ++n) {
    std::vector<int> net;
    for (std::size_t id = 0; id < g_stems.size(); ++id)
      if (g_stems[id].network == (int)n && g_stems[id].depth == 0) downstream_order((int)id, raw, net);
    long spacing = 850000L / (long)(net.size() + 1) / 100L * 100L;
    if (spacing < 100) spacing = 850000L / (long)(net.size() + 1);  // a network of more than 8,500 gages
    for (std::size_t k = 0; k < net.size(); ++k)
      raw[net[k]].number = (int)(networks()[n].code * 1000000L + 100000L + (long)(k + 1) * spacing);
    order.insert(order.end(), net.begin(), net.end());
  }
  std::vector<Station> st;
  for (int i : order) st.push_back(raw[i]);

  // Basin characteristics and true flood parameters.
  Rng fields_rng(SEED, S_FIELDS);
  Field f_slope = smooth_field(fields_rng, 16, 60.0, 300.0);
  Field f_map = smooth_field(fields_rng, 16, 120.0, 500.0);
  Field f_p224 = smooth_field(fields_rng, 16, 120.0, 500.0);
  Field f_clim = smooth_field(fields_rng, 16, 150.0, 600.0);
  Field f_mu = smooth_field(fields_rng, 24, 60.0, 350.0);
  Field f_sigma = smooth_field(fields_rng, 16, 100.0, 400.0);
  Field f_skew = smooth_field(fields_rng, 16, 150.0, 500.0);
  Rng basins(SEED, S_BASINS);
  const double width_x = (LON_W - LON_E) * MI_PER_DEG_LON;
  // Nested: the unexplained parts of mu, sigma and skew from the pieces above
  // each gage (their own stream, so the other draws stay as they are).
  Pieces pieces;
  std::vector<std::vector<std::pair<int, double>>> upstream;
  std::vector<double> piece_mu, piece_sigma, piece_skew;
  Rng nest(SEED, S_NESTED);
  if (nested) {
    pieces = cut_network();
    for (const Station& s : st) upstream.push_back(upstream_weights(pieces, s.stem, s.arc));
    for (auto* v : {&piece_mu, &piece_sigma, &piece_skew})
      for (int k = 0; k < pieces.count; ++k) v->push_back(nest.normal());
  }
  for (Station& s : st) {
    const std::size_t i_st = (std::size_t)(&s - st.data());
    const Stem& stem = g_stems[s.stem];
    double west = 1.0 - 2.0 * s.at.x / width_x;  // +1 at the west border, -1 at the east
    s.area = area_at(stem, s.arc);
    double log_a = d_log10(s.area);
    // Stream slope falls with drainage area; steeper in the western uplands.
    double log_sl = 1.45 - 0.32 * log_a + 0.12 * west + 0.08 * f_slope.value(s.at) + 0.22 * basins.normal();
    s.slope = clamp(d_pow10(log_sl), 0.3, 250.0);
    // Shape factor L^2 / A from Hack's law, L = 1.4 A^0.6, with scatter.
    for (;;) {
      s.shape = 1.96 * d_pow(s.area, 0.2) * d_pow10(0.17 * basins.normal());
      if (s.shape >= 1.05 && s.shape <= 15.0) break;
    }
    // Basin precipitation at the basin's centroid, half a basin length upstream.
    double basin_len = std::sqrt(s.area * s.shape);
    Pt up = tangent_at(stem, s.arc);
    Pt centroid{s.at.x - 0.5 * basin_len * up.x, s.at.y - 0.5 * basin_len * up.y};
    if (centroid.x < 0.0) centroid.x = 0.0;
    double east_c = centroid.x / width_x;  // 0 west .. 1 east
    s.map = 14.5 + 16.0 * east_c + 1.8 * f_map.value(centroid) + 0.4 * basins.normal();
    s.p224 = 1.65 + 1.45 * east_c + 0.15 * f_p224.value(centroid) + 0.04 * basins.normal();
    double east = s.at.x / width_x;
    s.c2 = 1.25 + 0.9 * east + 0.15 * f_clim.value(s.at) + 0.04 * basins.normal();
    s.c25 = s.c2 + 0.95 + 0.45 * east + 0.10 * f_clim.value(s.at) + 0.04 * basins.normal();
    s.c100 = s.c25 + 0.70 + 0.30 * east + 0.06 * f_clim.value(s.at) + 0.04 * basins.normal();
    // True mean, standard deviation and skew of the log10 annual peaks.
    double log_sh = d_log10(s.shape), log_s = d_log10(s.slope);
    double e_mu = basins.normal();
    if (nested) e_mu = nested_draw(upstream[i_st], piece_mu);
    s.mu = 1.70 + 0.55 * log_a + 0.45 * log_s - 0.10 * log_sh + 1.2 * (d_log10(s.map) - d_log10(22.0)) +
           0.15 * f_mu.value(s.at) + 0.12 * e_mu;
    double e_sigma = basins.normal();
    if (nested) e_sigma = nested_draw(upstream[i_st], piece_sigma);
    s.sigma = clamp(0.30 - 0.03 * (log_a - 2.0) - 0.05 * (log_s - 0.8) - 0.04 * (log_sh - 0.7) +
                        0.04 * west + 0.03 * f_sigma.value(s.at) + 0.02 * e_sigma,
                    0.16, 0.50);
    double e_skew = basins.normal();
    if (nested) e_skew = nested_draw(upstream[i_st], piece_skew);
    s.skew = clamp(-0.15 + 0.10 * west + 0.15 * f_skew.value(s.at) + 0.05 * e_skew, -0.8, 0.6);
  }

  // Spans of record: longer on the larger rivers; most gages still running
  // in the last year, the others closed some time since 1960.
  Rng spans(SEED, S_RECORDS);
  for (Station& s : st) {
    double n = 8.0 + 13.0 * spans.gamma(1.7) + 5.0 * clamp(d_log10(s.area) - 2.0, 0.0, 3.0);
    int len = (int)clamp(std::floor(n), 8.0, 100.0);
    s.last = spans.uniform() < 0.6 ? LAST_YEAR : 1960 + (int)(spans.uniform() * 40.0);
    s.first = s.last - len + 1;
    if (s.first < FIRST_YEAR) s.first = FIRST_YEAR;
  }

  // Annual peaks year by year: a regional flood field of correlation about
  // 0.9 exp(-d / 70 mi) plus a station's own part; then each station's
  // log-Pearson III fit (moments of the logs, station skew weighted with the
  // generalized skew -0.1 of mean square error 0.302).
  Rng years(flood_seed, S_YEARS);
  Rng nested_years(flood_seed, S_NESTED);
  std::vector<std::vector<double>> peaks(st.size());
  std::vector<double> piece_year((std::size_t)pieces.count);
  for (int y = FIRST_YEAR; y <= LAST_YEAR; ++y) {
    Field f = exponential_field(years, 48, 70.0);
    if (nested)
      for (double& e : piece_year) e = nested_years.normal();
    for (std::size_t i = 0; i < st.size(); ++i) {
      double own = years.normal();
      if (nested) own = nested_draw(upstream[i], piece_year);
      double z = std::sqrt(0.9) * f.value(st[i].at) + std::sqrt(0.1) * own;
      if (y >= st[i].first && y <= st[i].last)
        peaks[i].push_back(st[i].mu + st[i].sigma * freq_factor(st[i].skew, z));
    }
  }
  for (std::size_t i = 0; i < st.size(); ++i) {
    Station& s = st[i];
    const std::vector<double>& x = peaks[i];
    double n = (double)x.size();
    double m = 0.0;
    for (double v : x) m += v;
    m /= n;
    double s2 = 0.0, s3 = 0.0;
    for (double v : x) {
      s2 += (v - m) * (v - m);
      s3 += (v - m) * (v - m) * (v - m);
    }
    double sd = std::sqrt(s2 / (n - 1.0));
    double g_station = n * s3 / ((n - 1.0) * (n - 2.0) * sd * sd * sd);
    double mse_station = 6.0 * (n - 2.0) / ((n + 1.0) * (n + 3.0));
    const double g_regional = -0.10, mse_regional = 0.302;
    double g = clamp((mse_regional * g_station + mse_station * g_regional) / (mse_regional + mse_station), -1.0,
                     1.0);
    for (int t = 0; t < 6; ++t) s.logq[t] = m + sd * freq_factor(g, Z_T[t]);
    s.fit_mean = m;
    s.fit_sd = sd;
    s.fit_skew = g;
    // Equivalent years: the record plus the worth of the regional skew.
    double w_regional = mse_station / (mse_station + mse_regional);
    s.eq_years = s.years() + (int)std::floor(0.5 * n * w_regional + 0.5);
  }

  // Coordinates to whole seconds.
  for (Station& s : st) {
    to_dms(lat_of(s.at), s.lat_d, s.lat_m, s.lat_s);
    to_dms(lon_of(s.at), s.lon_d, s.lon_m, s.lon_s);
  }

  // Checks of what goes into the files.
  for (std::size_t i = 0; i < st.size(); ++i) {
    const Station& s = st[i];
    for (std::size_t k = 0; k < i; ++k)
      if (st[k].number == s.number) return fail("duplicate station number");
    if (s.number <= 0 || s.number >= 16777216) return fail("station number out of range");
    double la = s.lat_d + s.lat_m / 60.0 + s.lat_s / 3600.0, lo = s.lon_d + s.lon_m / 60.0 + s.lon_s / 3600.0;
    if (la <= LAT_S || la >= LAT_N || lo <= LON_E || lo >= LON_W) return fail("station outside Morva");
    if (s.years() < 8 || s.eq_years < s.years()) return fail("record length");
    for (int t = 1; t < 6; ++t)
      if (!(printed(s.logq[t], 5) > printed(s.logq[t - 1], 5))) return fail("quantiles not increasing");
    double sbar = (printed(s.logq[5], 5) - printed(s.logq[0], 5)) / 2.32635;
    if (!(sbar > 0.02 && sbar < 1.0))
      return fail("implausible spread of quantiles at station " + std::to_string(s.number) + " (" +
                  fixed(sbar, 3, 0) + "): another flood seed");
  }

  // mv664.dat: a column header, then one line of 22 numbers per station.
  const std::string db_path = dir + "/mv664.dat";
  std::FILE* db = std::fopen(db_path.c_str(), "wb");
  if (!db) return fail("cannot create " + db_path);
  struct Col {
    const char* name;
    int width;
  };
  const Col cols[22] = {{"STATION", 8},  {"LAT", 4},     {"MIN", 4},     {"SEC", 4},      {"LONG", 5},
                        {"MIN", 4},      {"SEC", 4},     {"EQYRS", 6},   {"LOGCDA", 9},   {"LOGMAP", 9},
                        {"LOGP224", 9},  {"LOGSLOPE", 9}, {"LOGSHAPE", 9}, {"LOGQ2", 9},   {"LOGQ5", 9},
                        {"LOGQ10", 9},   {"LOGQ25", 9},  {"LOGQ50", 9},  {"LOGQ100", 9},  {"C2", 7},
                        {"C25", 7},      {"C100", 7}};
  std::string header;
  for (const Col& c : cols) {
    std::string n = c.name;
    while ((int)n.size() < c.width) n = " " + n;
    header += n;
  }
  if (header.size() > 160) return fail("header wider than 160 columns");
  std::fputs((header + "\n").c_str(), db);
  for (const Station& s : st) {
    std::string line = whole(s.number, 8) + whole(s.lat_d, 4) + whole(s.lat_m, 4) + whole(s.lat_s, 4) +
                       whole(s.lon_d, 5) + whole(s.lon_m, 4) + whole(s.lon_s, 4) + whole(s.eq_years, 6) +
                       fixed(d_log10(s.area), 5, 9) + fixed(d_log10(s.map), 5, 9) + fixed(d_log10(s.p224), 5, 9) +
                       fixed(d_log10(s.slope), 5, 9) + fixed(d_log10(s.shape), 5, 9);
    for (int t = 0; t < 6; ++t) line += fixed(s.logq[t], 5, 9);
    line += fixed(s.c2, 3, 7) + fixed(s.c25, 3, 7) + fixed(s.c100, 3, 7);
    std::fputs((line + "\n").c_str(), db);
  }
  std::fclose(db);

  // rec664.txt: row i holds the concurrent years with stations 1..i, 20 per line.
  const std::string rec_path = dir + "/rec664.txt";
  std::FILE* rec = std::fopen(rec_path.c_str(), "wb");
  if (!rec) return fail("cannot create " + rec_path);
  for (std::size_t i = 0; i < st.size(); ++i) {
    std::string line;
    for (std::size_t j = 0; j <= i; ++j) {
      int lo = st[i].first > st[j].first ? st[i].first : st[j].first;
      int hi = st[i].last < st[j].last ? st[i].last : st[j].last;
      int both = hi >= lo ? hi - lo + 1 : 0;
      line += whole(both, 4);
      if ((j + 1) % 20 == 0 || j == i) {
        std::fputs((line + "\n").c_str(), rec);
        line.clear();
      }
    }
  }
  std::fclose(rec);

  if (!truth_path.empty()) {
    std::FILE* tf = std::fopen(truth_path.c_str(), "wb");
    if (!tf) return fail("cannot create " + truth_path);
    std::string text =
        "station,true_log_q2,true_log_q5,true_log_q10,true_log_q25,true_log_q50,true_log_q100,mu,sigma,skew,"
        "years,fit_mean,fit_sd,fit_skew\n";
    for (const Station& s : st) {
      text += std::to_string(s.number);
      for (int t = 0; t < 6; ++t) text += "," + fixed(s.mu + s.sigma * freq_factor(s.skew, Z_T[t]), 9, 0);
      text += "," + fixed(s.mu, 9, 0) + "," + fixed(s.sigma, 9, 0) + "," + fixed(s.skew, 9, 0) + "," +
              std::to_string(s.years()) + "," + fixed(s.fit_mean, 9, 0) + "," + fixed(s.fit_sd, 9, 0) + "," +
              fixed(s.fit_skew, 9, 0) + "\n";
    }
    const bool ok = std::fputs(text.c_str(), tf) >= 0;
    if (std::fclose(tf) != 0 || !ok) return fail("cannot write " + truth_path);
  }

  if (!pairs_path.empty()) {
    std::FILE* pf = std::fopen(pairs_path.c_str(), "wb");
    if (!pf) return fail("cannot create " + pairs_path);
    std::string text = "upstream,downstream,area_ratio\n";
    for (const Station& a : st)
      for (const Station& b : st) {
        if (&a == &b || !flows_into(a.stem, a.arc, b.stem, b.arc)) continue;
        double ratio = a.area / b.area;
        if (ratio >= 0.5) text += std::to_string(a.number) + "," + std::to_string(b.number) + "," + fixed(ratio, 4, 0) + "\n";
      }
    const bool ok = std::fputs(text.c_str(), pf) >= 0;
    if (std::fclose(pf) != 0 || !ok) return fail("cannot write " + pairs_path);
  }

  // A short account on the console.
  std::printf("gen_morva_data: %zu stations, %zu stream segments, seed %llu\n", st.size(), g_stems.size(),
              (unsigned long long)SEED);
  return 0;
}
