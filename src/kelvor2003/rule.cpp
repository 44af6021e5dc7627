/*
 * Keeps one static list of 70 hyphen items, built on first call.
 */
#include "kelvor2003/rule.h"

#include <vector>

#include "text/textfmt.h"

using namespace kelvor::detail;

void write_rule(OutChannel& ch) {
  static const std::vector<Value> dashes(70, Value("-"));
  write_laid(ch, "1X,70A", dashes.data(), dashes.size());
}
