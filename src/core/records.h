// The state of one estimate.
//
// One estimate's whole working state lives in a RunState: the site, six named
// records and the working storage of the run, owned by the caller and passed to every
// stage. The station database is not part of it: it is an immutable value
// (database/station_data.h) that many estimates share. Every array has a fixed
// capacity; nothing is allocated during an estimate. Matrices are stored
// column by column and addressed from 1 through `at`, with the leading
// dimension travelling beside the array.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/constants.h"
#include "core/units.h"
#include "numerics/kernels.h"
#include "numerics/matrix.h"
#include "text/diagnostics.h"

namespace kelvor::detail {

constexpr int MAX_ROWS = 700;      // station rows (the database holds 664)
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

// Regression matrices.
struct XX1_record {
  float x_matrix[MAX_POOL * MAX_VARS];        // ld 50: 1.0, log A, log SL, log SH
  float xt_matrix[MAX_VARS * MAX_POOL];       // ld 10: transpose of the active columns
  float beta_cov[MAX_VARS * MAX_VARS];        // ld 10: (X' L^-1 X)^-1 of the last fit
  float lambda_matrix[MAX_POOL * MAX_POOL];   // ld 50: GLS error covariance
};

// Coefficients and quantiles.
struct XX2_record {
  float beta[MAX_VARS];
  float z_quantile[N_INTERVALS];  // standard normal quantiles of 1 - 1/T
};

// Dependent variable and GLS work vectors.
struct XY1_record {
  float y_vector[MAX_POOL];
  float lambda_inverse[MAX_POOL * MAX_POOL];  // ld 50
  float residual[MAX_POOL];
  float residual_row[MAX_POOL];
  float weighted_ssr;
};


// Fit scalars and counts.
struct YY2_record {
  float gamma2;
  int32_t n_model_vars;
};

// Regression vector at the site.
struct ZZ_record {
  float x_site[MAX_VARS];
};

// The labels of the report: fixed texts the report prints beside the numbers,
// apart from the arithmetic because nothing computed reads them.
struct ReportLabels {
  char var_label[N_LABELS][LABEL_LEN];    // the candidate variables, "log(A)  " first
  char model_label[N_LABELS][LABEL_LEN];  // the variables of the current model, in its order
  char t_label[N_INTERVALS][LABEL_LEN];   // the recurrence intervals, "   2-   " first
};

// The selection: how near and how alike every database station is to the
// site, and the order that makes the pool. Kept together because one stage
// (select_stations) writes all of it from the site, the criterion and the
// database, and everything after reads only the ranking.
struct SelectionRecord {
  int32_t n_read;                 // stations in the database, the length of the arrays below
  Units units;                    // of the database and the site; distances in km when metric
  int32_t criterion;              // 1 nearest in the area window, 2 A, SL, SH and distance, 3 A and distance
  float proximity_bound;          // criterion 1: the log-area half-width
  float char_sd[3];               // sd of log area, log slope, log shape over the database
  float distance[MAX_ROWS];       // site to each station, by database row
  float dist_mean;                // of distance, over the database
  float dist_sd;
  float similarity[MAX_ROWS];     // smaller is more alike, by database row
  int32_t rank_index[MAX_ROWS];   // database rows, most alike first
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

// Working storage of the run (the concurrent-record matrix is in the database).
struct RunStorage {
  int32_t n_regressors;             // 2 or 4
  int32_t t_index;
  int32_t step;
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
  XX1_record XX1;
  XX2_record XX2;
  XY1_record XY1;
  YY2_record YY2;
  ZZ_record ZZ;
  RunStorage RUN;
  ReportLabels labels;
  GlsWork gls;
  KernelWork kernels;
  DiagnosticLog log;  // warnings of the stages, in order

  // Zeros, NUL texts, and the initialised labels and quantiles.
  RunState();
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;
};

}  // namespace kelvor::detail
