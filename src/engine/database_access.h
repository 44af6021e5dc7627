// The engine's side of the public Database: built from, and read as, the
// loaded station data. Front ends and tests below the public boundary use it
// to wrap data they built themselves.
#pragma once

#include <memory>

#include "database/station_data.h"
#include "kelvor/engine.h"

namespace kelvor {

struct Database::Impl {
  std::shared_ptr<const detail::StationData> data;
};

struct DatabaseAccess {
  static Database make(std::shared_ptr<const detail::StationData> data) {
    return Database(std::make_shared<const Database::Impl>(Database::Impl{std::move(data)}));
  }
  static const detail::StationData& data(const Database& db) { return *db.impl_->data; }
};

}  // namespace kelvor
