# Point layers: sites from an sf layer, results as a layer of the same points.

.batch_sf <- function(db, sites, threads, run, pairs = "") {
  if (!requireNamespace("sf", quietly = TRUE)) {
    kelvor_abort("options", "input", "an sf layer needs the sf package")
  }
  geometry <- sf::st_geometry(sites)
  types <- unique(as.character(sf::st_geometry_type(geometry)))
  if (!identical(types, "POINT")) {
    kelvor_abort("options", "input",
                 paste0("the sites layer holds ", paste(types, collapse = ", "), " geometries; sites are points"))
  }
  if (is.na(sf::st_crs(sites))) {
    kelvor_abort("position", "input", "the sites layer has no coordinate system: set one with sf::st_set_crs()")
  }
  if (any(sf::st_is_empty(geometry))) {
    kelvor_abort("position", "input",
                 paste0("the sites layer has an empty point at row ", which(sf::st_is_empty(geometry))[1L]))
  }
  # The database's own coordinate system (its folder's crs.txt, else NAD83
  # for the bundled data), in which the engine measures distances.
  crs <- .stop_on_failure(.kv_crs(db$ptr))$crs
  xy <- sf::st_coordinates(sf::st_transform(geometry, sf::st_crs(crs)))
  table <- sf::st_drop_geometry(sites)
  table <- table[, !tolower(names(table)) %in% c("lat", "lon"), drop = FALSE]
  table$lat <- xy[, "Y"]
  table$lon <- xy[, "X"]
  if (!"id" %in% tolower(names(table))) table$id <- as.character(seq_len(nrow(table)))
  long <- .batch_rows(db, table, threads, run, pairs = pairs)
  wide <- .wide(long$frame, long$site, nrow(sites))
  # The position each site was estimated at, in the database's system.
  wide <- cbind(wide[1L], lat = xy[, "Y"], lon = xy[, "X"], wide[-1L])
  .with_pairs(sf::st_sf(wide, geometry = geometry), long$pairs)
}

# One row per site: the per-T fields side by side (estimate_2 ... upper50_100),
# the site's own fields once.
.wide <- function(long, site, n) {
  once <- intersect(c("id", "units", "n_stations", "criterion", "outside_extent", "error", "error_code"),
                    names(long))
  per_t <- setdiff(names(long), c(once, "T", "warning", "gage", "near_gage"))
  out <- long[match(seq_len(n), site), once, drop = FALSE]
  for (T in .kv_intervals()) {
    rows <- long[!is.na(long$T) & long$T == T, , drop = FALSE]
    at <- match(seq_len(n), site[!is.na(long$T) & long$T == T])
    for (f in per_t) out[[paste0(f, "_", T)]] <- rows[[f]][at]
  }
  out$warning <- vapply(split(long$warning, factor(site, levels = seq_len(n))), function(w) paste(unique(w[w != ""]), collapse = "; "), "")
  row.names(out) <- NULL
  out
}
