// Units of a run: the database is converted on load, and the site is described in them.
#pragma once

enum class Units { english, metric };
