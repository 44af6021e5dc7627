// The state of one estimate.
//
// One estimate's whole working state lives in a RunState, owned by the caller
// and passed to every stage. It is grouped by job, in the order an estimate
// fills it: the site, the selection that ranks the database's stations, the
// pool of the chosen stations, the regression fitted over them, and the
// labels of the report. The station database is not part of it: it is an
// immutable value (database/station_data.h) that many estimates share. Every
// array has a fixed capacity but the selection's per-station ones, which take
// the database's size when the run starts; nothing is allocated during an
// estimate. Matrices are stored column by column and addressed from 1 through
// `at`, with the leading dimension travelling beside the array.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/constants.h"
#include "core/units.h"
#include "numerics/kernels.h"
#include "numerics/matrix.h"
#include "text/diagnostics.h"

namespace kelvor::detail {

constexpr int MAX_ROWS = 700;      // station rows the interactive program reads (the database holds 664)
constexpr int MAX_VARS = 10;       // regression variables (at most 4 used)
using kelvor::N_INTERVALS;         // recurrence intervals 2..100 years
constexpr int N_LABELS = 8;        // candidate-variable labels
constexpr int LABEL_LEN = 8;

// The ungaged site, in the run's units: every value the stages read of it.
struct SiteRecord {
  char name[SITE_NAME_LEN];  // identifier, blank-padded, for the reports
  float latitude_dms[3];     // as the dialogue read them
  float longitude_dms[3];
  float lat;                 // decimal degrees
  float lon_west;            // decimal degrees west, positive
  float area;                // > 0 after the dialogue
  float slope;               // <= 0 means unknown
  float shape;               // <= 0 means unknown
};

// The selection: how near and how alike every database station is to the
// site, and the order that makes the pool. Kept together because its inputs
// (criterion, bound, units, the database's spreads) serve select_stations
// alone, which fills the rest, and everything after reads only the ranking.
struct SelectionRecord {
  int32_t n_read;                 // stations in the database, the length of the arrays below
  Units units;                    // of the database and the site; distances in km when metric
  int32_t criterion;              // 1 nearest in the area window, 2 A, SL, SH and distance, 3 A and distance
  float proximity_bound;          // criterion 1: the log-area half-width
  float char_sd[3];               // sd of log area, log slope, log shape over the database
  // The per-station arrays point into the run state's storage, sized to the
  // database by RunState::size_selection (at least MAX_ROWS entries).
  float* distance;                // site to each station, by database row
  float dist_mean;                // of distance, over the database
  float dist_sd;
  float* similarity;              // smaller is more alike, by database row
  int32_t* rank_index;            // database rows, most alike first
};

// The pool: the stations the regression is fitted over, where they are, how
// their floods correlate, and the sampling error of their flood estimates.
// Kept apart from the regression because it is what the stations bring
// before any model is chosen: stepwise elimination never changes it. Entries
// run in pool order, 1..n_stations, rank_index of the selection.
struct PoolRecord {
  int32_t n_stations;                      // the pool size, at most MAX_POOL
  float station_id[MAX_POOL];              // station numbers, as the table holds them
  float lat[MAX_POOL];                     // decimal degrees
  float lon_west[MAX_POOL];                // decimal degrees west, positive
  float corr_theta;                        // the correlation model of concurrent floods
  float corr_alpha;
  float rho_matrix[MAX_POOL * MAX_POOL];   // ld 50: correlation below, miles above
  float mean_sd_squared;                   // squared regional sd of log flows
  float samp_var[MAX_POOL];                // sampling variance at the current interval
  float sum_samp_var;                      // their total, and that of the covariances
  float sum_samp_cov;
};

// The regression: the GLS fit of one interval's model over the pool, from
// the design matrix to the fit's residuals. Kept together because stepwise
// elimination rewrites all of it at each step, and the reports read a fit
// from here alone.
struct RegressionRecord {
  int32_t t_index;                            // the interval being fitted, 1..N_INTERVALS
  int32_t n_regressors;                       // candidate variables with the constant: 2 or 4
  int32_t step;                               // of the stepwise elimination, the last fit's
  int32_t n_model_vars;                       // variables of the current model, p
  float z_quantile[N_INTERVALS];              // standard normal quantiles of 1 - 1/T
  float x_matrix[MAX_POOL * MAX_VARS];        // ld 50: 1.0, log A, log SL, log SH
  float xt_matrix[MAX_VARS * MAX_POOL];       // ld 10: transpose of the active columns
  float x_site[MAX_VARS];                     // the same variables at the site
  float y_vector[MAX_POOL];                   // log10 of each pool station's T-year flow
  float lambda_matrix[MAX_POOL * MAX_POOL];   // ld 50: GLS error covariance
  float lambda_inverse[MAX_POOL * MAX_POOL];  // ld 50
  float beta[MAX_VARS];
  float beta_cov[MAX_VARS * MAX_VARS];        // ld 10: (X' L^-1 X)^-1 of the last fit
  float residual[MAX_POOL];                   // y - X beta
  float residual_row[MAX_POOL];               // the same as a row, the left factor of e' L^-1
  float weighted_ssr;                         // e' L^-1 e
  float gamma2;                               // model-error variance
};

// The labels of the report: fixed texts the report prints beside the numbers,
// apart from the arithmetic because nothing computed reads them.
struct ReportLabels {
  char var_label[N_LABELS][LABEL_LEN];    // the candidate variables, "log(A)  " first
  char model_label[N_LABELS][LABEL_LEN];  // the variables of the current model, in its order
  char t_label[N_INTERVALS][LABEL_LEN];   // the recurrence intervals, "   2-   " first
};

// Work arrays of the GLS fit: A is X' L^-1 and then (X' L^-1 X)^-1 X', H is
// (X' L^-1 X)^-1 X' L^-1 (both p x N), G is X' L^-1 X, R is e' L^-1.
struct GlsWork {
  float a[MAX_VARS * MAX_POOL];
  float h[MAX_VARS * MAX_POOL];
  float g[MAX_VARS * MAX_VARS];
  float r[MAX_POOL];
};

struct RunState {
  SiteRecord site;
  SelectionRecord selection;
  PoolRecord pool;
  RegressionRecord regression;
  ReportLabels labels;
  GlsWork gls;
  KernelWork kernels;
  DiagnosticLog log;  // warnings of the stages, in order

  // Zeros, NUL texts, and the initialised labels and quantiles; the
  // selection's arrays hold MAX_ROWS entries.
  RunState();

  // The records of another interval fitted beside `first`, as one lane of
  // the engine's lockstep: the site, the pool's size, the regressors, the
  // labels and the quantiles are `first`'s; the selection's arrays are
  // `first`'s, read only (the fits read the ranking, never write it). The
  // pool's correlations stay in `first` (build_covariance with its rho), and
  // so does the kernels' work (wls_after_inverse with its kernels): this
  // state's are not for use. The design, covariance and fit arrays are left
  // unwritten: an interval's set-up and fits write every entry they read, and
  // a page a lane never needs is never touched.
  struct Lane {};
  RunState(const RunState& first, Lane);

  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // Gives the selection's per-station arrays room for `rows` stations (a
  // database's size; never less than MAX_ROWS); arrays that grow start as zeros.
  void size_selection(int32_t rows);

 private:
  std::vector<float> station_reals_;   // distance, then similarity
  std::vector<int32_t> station_rows_;  // rank_index
};

}  // namespace kelvor::detail
