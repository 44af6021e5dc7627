// The pictures of a site's estimate: the frequency curve and the pool map as
// SVG, and the one-page HTML report, drawn from the engine's result. Every
// front end draws them here, so that each shows the same drawing.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "application/results.h"
#include "kelvor/engine.h"

namespace kelvor::app {

// What the HTML report lists under the run's options, name and value.
using ShownOptions = std::vector<std::pair<std::string, std::string>>;

// The run's options as the report shows them: the units, pool, criterion,
// regressors and variables of the result, the stations left out as given
// (`exclude_text`, shown when the run left any out), the data (`data`: a
// folder, or words for a caller that must not show a path), and the gage.
ShownOptions report_options(const SiteOutcome& o, const std::string& exclude_text, const std::string& data);

// Each picture of an outcome that holds a result; `db` is the database the
// request ran on (the pictures' pool rows come from it).
std::string curve_svg(const SiteOutcome& o, const kelvor::Database& db);
std::string map_svg(const SiteOutcome& o, const kelvor::Database& db);
std::string report_html(const SiteOutcome& o, const kelvor::Database& db, const ShownOptions& options);

}  // namespace kelvor::app
