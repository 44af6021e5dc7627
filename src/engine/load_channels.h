// Loading from data files a front end has already opened and read ahead
// (see open_station_files), with the outcome load_database gives.
#pragma once

#include "kelvor/engine.h"
#include "text/channels.h"

namespace engine {

kelvor::LoadOutcome load_from_channels(InChannel& stations, InChannel& concurrent, kelvor::Units units);

}  // namespace engine
