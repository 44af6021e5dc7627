// The engine's side of the public Database: built from, and read as, the
// loaded station data. Front ends and tests below the public boundary use it
// to wrap data they built themselves.
#pragma once

#include <memory>

#include "database/station_data.h"
#include "kelvor/engine.h"

namespace kelvor {

// With the data, what every estimate's checks read of all its stations,
// found once: a site's checks then cost the same for any database size.
struct Database::Impl {
  explicit Impl(std::shared_ptr<const detail::StationData> d);
  std::shared_ptr<const detail::StationData> data;
  Extent extent;
  float lo[3], hi[3];  // least and greatest log area, log slope, log shape
};

struct DatabaseAccess {
  static Database make(std::shared_ptr<const detail::StationData> data) {
    return Database(std::make_shared<const Database::Impl>(std::move(data)));
  }
  static const detail::StationData& data(const Database& db) { return *db.impl_->data; }
  static const Database::Impl& impl(const Database& db) { return *db.impl_; }
};

}  // namespace kelvor
