// Regression report of one recurrence interval.
#pragma once

#include <cstdint>

// Writes a step (step 1, 2, ...) or, for step > 98, the final equation with the
// site estimate, its errors and limits, to the FULL and SUMMARY outputs and the
// console. A final call replaces sum_samp_var and sum_samp_cov by averages.
void output(int32_t step, int32_t t_index, const float* x_matrix, const float* xt_matrix,
            const float* beta_cov, const float* lambda_inverse, const float* beta,
            const float* x_site, const float* y_vector, const float* samp_var,
            const float* pool_station_id, const char (*model_label)[8], const char (*t_label)[8],
            float site_area, float site_slope, float site_shape, float gamma2, float& sum_samp_var,
            float& sum_samp_cov, int32_t n_model_vars, int32_t n_stations, const char* site_name,
            char unit_code, int32_t criterion);
