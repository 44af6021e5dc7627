// Placeholder: replaced when this stage is built.
#include "report/station_listing.h"
void copy_documentation() {}
void write_station_listing() {}
