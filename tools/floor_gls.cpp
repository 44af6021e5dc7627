// The floor of a one-site run with its GLS: what floor_map does (map the data
// files and touch every page), plus exactly the GLS arithmetic of the run,
// every fit of the stepwise elimination and the final equation at all six
// intervals, on the library's kernels, and nothing else.
//
//   floor_gls --prepare STATE LAT_D LAT_M LAT_S LON_D LON_M LON_S AREA SHAPE SLOPE STATIONS CRITERION
//       loads the database of the working directory, forms the site's pool
//       and its six covariance problems as an estimate does, and writes them
//       to STATE (not timed; English units, all regressors);
//   floor_gls STATE
//       the timed floor: touches the data files, maps STATE and fits.
// STATE is this build's own memory image of the problems: it is read only if
// it is a regular file (no link followed) of exactly the size this build
// writes, beginning with its mark.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/records.h"
#include "database/station_data.h"
#include "engine/final_equation.h"
#include "floor_pages.h"
#include "gls/covariance.h"
#include "gls/stepwise.h"
#include "kelvor/engine.h"
#include "selection/selection.h"

using namespace kelvor::detail;

namespace {

constexpr char MARK[8] = {'k', 'f', 'l', 'o', 'o', 'r', 'g', '3'};

// One interval's problem: the records the fit reads, as they are before it
// (of the selection's per-station arrays, which point into the run state,
// the pool's places of the ranking).
struct Problem {
  SiteRecord site;
  SelectionRecord selection;
  int32_t pool_rows[MAX_POOL];
  PoolRecord pool;
  RegressionRecord regression;
  ReportLabels labels;
};

void save(const RunState& st, Problem& p) {
  p.site = st.site;
  p.selection = st.selection;
  p.selection.distance = p.selection.similarity = nullptr;
  p.selection.rank_index = nullptr;
  std::copy_n(st.selection.rank_index, MAX_POOL, p.pool_rows);
  p.pool = st.pool;
  p.regression = st.regression;
  p.labels = st.labels;
}

void restore(const Problem& p, RunState& st) {
  st.site = p.site;
  const SelectionRecord own = st.selection;
  st.selection = p.selection;
  st.selection.distance = own.distance;
  st.selection.similarity = own.similarity;
  st.selection.rank_index = own.rank_index;
  std::copy_n(p.pool_rows, MAX_POOL, st.selection.rank_index);
  st.pool = p.pool;
  st.regression = p.regression;
  st.labels = p.labels;
}

// The stepwise fits and the final equation, as the engine runs them.
float fit(RunState& st) {
  kelvor::IntervalResult interval;
  const std::vector<float> levels = kelvor::Options{}.levels;
  stepwise(st, [&](int32_t step) {
    if (step > FINAL_STEP_ABOVE) engine::final_equation(st, levels, interval);
  });
  return st.regression.gamma2;
}

int prepare(int argc, char** argv) {
  if (argc != 14) {
    std::fprintf(stderr, "usage: floor_gls --prepare STATE LAT_D LAT_M LAT_S LON_D LON_M LON_S AREA SHAPE SLOPE STATIONS CRITERION\n");
    return 2;
  }
  auto num = [&](int k) { return std::strtof(argv[k], nullptr); };
  int32_t read = 0;
  auto db = load_station_files(".", kelvor::Units::english, read);
  auto st = std::make_unique<RunState>();
  st->site.area = num(9);
  st->site.slope = num(11);
  st->site.shape = num(10);
  st->site.lat = kelvor::degrees_from_dms(num(3), num(4), num(5));
  st->site.lon_west = kelvor::degrees_from_dms(num(6), num(7), num(8));
  st->selection.units = kelvor::Units::english;
  st->selection.criterion = std::atoi(argv[13]);
  st->regression.n_regressors = 4;
  st->selection.proximity_bound = PROXIMITY_BOUND;
  st->pool.corr_alpha = CORR_ALPHA;
  st->pool.corr_theta = CORR_THETA;
  st->selection.n_read = db->n_read;
  for (int k = 0; k < 3; ++k) st->selection.char_sd[k] = db->char_sd[k];
  st->pool.n_stations = std::atoi(argv[12]);
  select_stations(*st, *db);
  std::vector<Problem> problems(kelvor::N_INTERVALS);
  for (st->regression.t_index = 1; st->regression.t_index <= kelvor::N_INTERVALS; ++st->regression.t_index) {
    setup_interval(*st, *db);
    if (st->regression.t_index == 1)
      dist_correlation(st->pool.n_stations, st->pool.corr_theta, st->pool.corr_alpha, st->pool.lat, st->pool.lon_west,
                       st->pool.rho_matrix);
    build_covariance(*st, *db);
    save(*st, problems[static_cast<size_t>(st->regression.t_index - 1)]);
    fit(*st);
  }
  std::FILE* out = std::fopen(argv[2], "wbx");
  if (out == nullptr) {
    std::fprintf(stderr, "floor_gls: cannot create %s (it must not exist)\n", argv[2]);
    return 1;
  }
  const bool ok = std::fwrite(MARK, sizeof MARK, 1, out) == 1 &&
                  std::fwrite(problems.data(), sizeof(Problem), problems.size(), out) == problems.size();
  if (std::fclose(out) != 0 || !ok) {
    std::fprintf(stderr, "floor_gls: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--prepare") == 0) {
    try {
      return prepare(argc, argv);
    } catch (const StopError& e) {
      std::fprintf(stderr, "floor_gls: %s: %s\n", e.info.stage.c_str(), e.info.message.c_str());
      return 1;
    }
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor_gls STATE   (or --prepare, see the source)\n");
    return 2;
  }
  const long touched = floor_pages::touch_data_files();
  if (touched < 0) {
    std::fprintf(stderr, "floor_gls: cannot map the data files of the working directory\n");
    return 1;
  }
  const floor_pages::Mapped state = floor_pages::map_file(argv[1]);
  const size_t expected = sizeof MARK + kelvor::N_INTERVALS * sizeof(Problem);
  if (!state.ok || state.size != expected || std::memcmp(state.bytes, MARK, sizeof MARK) != 0) {
    std::fprintf(stderr, "floor_gls: %s is not a state this build prepared\n", argv[1]);
    return 1;
  }
  auto st = std::make_unique<RunState>();
  auto p = std::make_unique<Problem>();
  double sum = 0.0;
  for (int t = 0; t < kelvor::N_INTERVALS; ++t) {
    std::memcpy(p.get(), state.bytes + sizeof MARK + static_cast<size_t>(t) * sizeof(Problem), sizeof(Problem));
    restore(*p, *st);
    sum += static_cast<double>(fit(*st));
  }
  std::printf("%ld %.9g\n", touched, sum);
  return 0;
}
