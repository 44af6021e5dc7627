// The rule that frames the reports: a blank and 70 hyphens.
#pragma once

#include "text/channels.h"

// Writes the rule to a channel, laid out as 1X,70A with one "-" per item.
void write_rule(kelvor::detail::OutChannel& ch);
