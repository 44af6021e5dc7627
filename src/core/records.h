// Shared records of one run.
//
// The whole state of a run lives in seven named records and in the run driver's
// working storage. Every array has a fixed capacity; nothing is allocated during
// a run. Matrices are stored column by column and addressed from 1 through
// `at`, with the leading dimension travelling beside the array.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int MAX_ROWS = 700;      // station rows (the database holds 664)
constexpr int MAX_POOL = 50;       // pool stations
constexpr int MAX_VARS = 10;       // regression variables (at most 4 used)
constexpr int N_INTERVALS = 6;     // recurrence intervals 2..100 years
constexpr int N_LABELS = 8;        // candidate-variable labels
constexpr int N_COLUMNS = 18;      // station-table columns
constexpr int LABEL_LEN = 8;
constexpr int SITE_NAME_LEN = 30;

// Element (i, j), 1-based, of a column-major matrix with leading dimension ld.
inline float& at(float* m, int ld, int i, int j) { return m[(i - 1) + (j - 1) * ld]; }
inline float at(const float* m, int ld, int i, int j) { return m[(i - 1) + (j - 1) * ld]; }

// A fixed-length text field seen whole, trailing blanks included.
template <std::size_t N>
inline std::string_view text_of(const char (&field)[N]) { return std::string_view(field, N); }

// Regression matrices.
struct XX1_record {
  float x_matrix[MAX_POOL * MAX_VARS];        // ld 50: 1.0, log A, log SL, log SH
  float xt_matrix[MAX_VARS * MAX_POOL];       // ld 10: transpose of the active columns
  float beta_cov[MAX_VARS * MAX_VARS];        // ld 10: (X' L^-1 X)^-1 of the last fit
  float lambda_matrix[MAX_POOL * MAX_POOL];   // ld 50: GLS error covariance
};

// Coefficients, quantiles and site values.
struct XX2_record {
  float beta[MAX_VARS];
  float z_quantile[N_INTERVALS];  // standard normal quantiles of 1 - 1/T
  float site_area;                // run units, > 0 after the dialogue
  float site_slope;               // run units, <= 0 means unknown
};

// Dependent variable and GLS work vectors.
struct XY1_record {
  float pool_station_id[MAX_POOL];
  float y_vector[MAX_POOL];
  float lambda_inverse[MAX_POOL * MAX_POOL];  // ld 50
  float residual[MAX_POOL];
  float residual_row[MAX_POOL];
  float weighted_ssr;
};

// Labels.
struct YY1_record {
  char var_label[N_LABELS][LABEL_LEN];
  char model_label[N_LABELS][LABEL_LEN];
  char t_label[N_INTERVALS][LABEL_LEN];
};

// Fit scalars and counts.
struct YY2_record {
  float gamma2;
  float mean_sd_squared;
  int32_t n_model_vars;
  int32_t n_stations;
  float sum_samp_var;
  float sum_samp_cov;
};

struct YY3_record {
  char site_name[SITE_NAME_LEN];
};

// Station table and pool geometry.
struct ZZ_record {
  float station_table[MAX_ROWS * N_COLUMNS];  // ld 700
  float samp_var[MAX_POOL];
  float x_site[MAX_VARS];
  float rho_matrix[MAX_POOL * MAX_POOL];      // ld 50: correlation below, miles above
  float pool_lat[MAX_POOL];
  float pool_long[MAX_POOL];
};

// Working storage of the run driver, passed by reference to the procedures.
struct RunStorage {
  float mcon[MAX_ROWS * MAX_ROWS];  // ld 700: concurrent years of record
  int32_t n_read;
  float char_sd[3];                 // sd of log area, log slope, log shape
  float site_latitude_dms[3];
  float site_longitude_dms[3];
  float site_lat;
  float site_long;
  float site_shape;
  char unit_code;                   // 'E' or 'M'
  int32_t criterion;
  int32_t n_regressors;             // 2 or 4
  float proximity_bound;
  float corr_theta;
  float corr_alpha;
  float distance[MAX_ROWS];
  float dist_mean;
  float dist_sd;
  float similarity[MAX_ROWS];
  int32_t rank_index[MAX_ROWS];
  int32_t t_index;
  int32_t step;
};

extern XX1_record XX1;
extern XX2_record XX2;
extern XY1_record XY1;
extern YY1_record YY1;
extern YY2_record YY2;
extern YY3_record YY3;
extern ZZ_record ZZ;
extern RunStorage RUN;

// Recurrence intervals in years, in processing order.
extern const int32_t recurintarray[N_INTERVALS];

// Returns every record and the driver storage to the state at process start
// (zeros, NUL texts, the initialised labels and quantiles). Tests use it to
// start each case afresh.
void reset_records();
