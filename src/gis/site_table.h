// A site layer read as a batch's sites table: the attributes as its columns
// (under the names a mapping gives them), the position from each feature's
// point, and the feature's number as the id when no attribute gives one.
// Every front end reads a layer through this, so that a file gives the same
// sites wherever it is read.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "application/site_runs.h"
#include "gis/gis.h"
#include "text/csv.h"

namespace kelvor::gis {

struct LayerTable {
  detail::CsvTable table;         // the header (the rows come from the features)
  kelvor::app::SiteColumns cols;
  bool own_id = false;            // the id is the feature's number
};

// `mapped`: lower-case attribute name -> the sites table's column it stands
// for. An attribute called lat or lon, or one whose column another stands
// for, stands aside. Throws CsvError when the columns cannot make a site.
LayerTable layer_table(const std::vector<LayerField>& fields, const std::map<std::string, std::string>& mapped,
                       const std::string& source);

// A feature as a row of that table; bad_row with `fault` for a feature
// without a usable point.
detail::CsvReader::Next feature_row(const LayerTable& t, const SiteFeature& f, detail::CsvRow& row,
                                    detail::CsvRowFault& fault);

// A batch's message about "SOURCE, line N" placed by the feature instead: a
// layer has no lines.
void name_feature(std::string& message, const std::string& source, std::size_t number);

}  // namespace kelvor::gis
