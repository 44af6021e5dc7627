// A batch of sites: rows of cells in, outcomes out in input order. Rows run
// on the worker pool with a bounded window in flight, so memory stays flat
// however many rows come; a row that cannot be read, used or estimated
// becomes an outcome holding its error (placed by source, line and column)
// and the batch goes on.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <string>

#include "application/results.h"
#include "application/site_input.h"
#include "application/site_runs.h"
#include "kelvor/engine.h"
#include "text/csv.h"

namespace kelvor::app {

// One row of the batch: where it came from and how it ended. `text` and
// `rendered` are the caller's, for rendering the outcome on the worker that
// ran it (as text, or as whatever else its output takes).
struct BatchItem {
  std::size_t index = 0;  // 0 for the first row, in input order
  std::size_t line = 0;   // the row's line in its source
  SiteOutcome outcome;
  std::string text;
  std::any rendered;
  // The row's request and database while `prepare` and `deliver` run (the
  // row's slot holds them); null for a row that could not be read or used.
  const SiteRequest* request = nullptr;
  const kelvor::Database* database = nullptr;
};

// The next row of the source: a row, a row that could not be read (its
// fault), or the end. A source that fails as a whole throws CsvError.
using RowSource =
    std::function<detail::CsvReader::Next(detail::CsvRow& row, detail::CsvRowFault& fault)>;
// The database a row's units need. A null return, with `refusal` given the
// error, makes the row an error row; an exception stops the batch.
using DatabaseFor = std::function<const kelvor::Database*(Units units, SiteOutcome& refusal)>;

struct BatchHooks {
  // On a worker thread, once the row's outcome is known (may render it into
  // item.text and drop the rest).
  std::function<void(BatchItem&)> prepare;
  // On the calling thread, in input order.
  std::function<void(BatchItem&)> deliver;
  // On the calling thread, about every tenth of a second: rows delivered.
  std::function<void(std::size_t delivered)> progress;
};

struct BatchCounts {
  std::size_t rows = 0;
  std::size_t failed = 0;
};

// Rows in flight per worker: enough that a slow site does not idle the
// others, few enough that memory stays flat however long the input is.
constexpr std::size_t ROWS_IN_FLIGHT_PER_THREAD = 64;

// Runs every row of `rows` (whose header is `table`, columns `cols`) with
// the run's defaults on `threads` workers (0: one per core; never more than
// `known_rows` when the number of rows is known).
BatchCounts run_batch(const detail::CsvTable& table, const SiteColumns& cols, const RowSource& rows,
                      const RunDefaults& run, const DatabaseFor& database, int threads, const BatchHooks& hooks,
                      std::size_t known_rows = 0);

// One row run on the calling thread exactly as a batch runs it (a single
// site needs no pool).
SiteOutcome run_row(const detail::CsvTable& table, const detail::CsvRow& row, const SiteColumns& cols,
                    const RunDefaults& run, const DatabaseFor& database);

// The rows of a table held in memory, in order.
RowSource rows_of(const detail::CsvTable& table);

}  // namespace kelvor::app
