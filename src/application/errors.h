// The two ways a front end's request can go wrong before or during its work,
// as exceptions every front end maps to its own reply (an exit status, a
// Python exception class, an HTTP status).
#pragma once

#include <stdexcept>

namespace kelvor::app {

// The request or its values are wrong (an option, a folder without a
// database, an output that would overwrite an input): nothing was done.
struct RequestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The work itself failed (a file that cannot be written, a database that
// cannot be loaded for another reason than its contents).
struct WorkFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace kelvor::app
