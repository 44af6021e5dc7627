# Point layers: sites from an sf layer in any coordinate system, results as
# a layer of the same points with the fields of each T side by side.

test_that("an sf layer in a projected system gives the estimates of its longitudes and latitudes", {
  skip_if_not_installed("sf")
  db <- db_english()
  sites <- data.frame(id = c("a", "b", "far"), lon = c(-101.0833, -99.51806, -60), lat = c(43.2083, 42.80278, 43),
                      area = c(125.5, 48.2, 30), shape = c(2.75, 3.1, NA), slope = c(12.5, 21, NA))
  # The bundled data's positions are NAD83 (EPSG:4269).
  geo <- sf::st_as_sf(sites, coords = c("lon", "lat"), crs = 4269)
  # UTM zone 14 N: metres, far from the geographic values.
  utm <- sf::st_transform(geo, 32614)
  out <- quietly(batch(db, utm, threads = 2))
  expect_s3_class(out, "sf")
  expect_identical(nrow(out), 3L)
  expect_identical(sf::st_crs(out), sf::st_crs(utm))
  expect_equal(sf::st_coordinates(out), sf::st_coordinates(utm))
  long <- quietly(batch(db, sites, threads = 2))
  for (T in c(2L, 100L)) {
    want <- long[long$T %in% T, ]
    # A round trip through UTM moves a position by about 1e-9 degrees, which
    # may move its 32-bit value by one unit (4e-6 degrees): the estimates
    # agree within 1e-5 of themselves.
    expect_equal(out[[paste0("estimate_", T)]][1:2], want$estimate, tolerance = 1e-5)
    expect_equal(out[[paste0("upper90_", T)]][1:2], want$upper90, tolerance = 1e-5)
  }
  # The site far outside the stations' extent stays a row with its error.
  expect_identical(out$error_code, c("", "", "position"))
  expect_match(out$error[3], "^row 3")
  expect_true(is.na(out$estimate_100[3]))
  expect_true(all(c("se_percent_2", "lower50_100", "gamma2_25") %in% names(out)))
  expect_equal(out$lon, sites$lon, tolerance = 1e-9)
  expect_equal(out$lat, sites$lat, tolerance = 1e-9)
})

test_that("points are moved into the coordinate system the database's folder states", {
  skip_if_not_installed("sf")
  dir <- tempfile("kelvor-db")
  dir.create(dir)
  file.copy(file.path(data_dir(), c("mv664.dat", "rec664.txt")), dir)
  # A geographic system whose prime meridian lies 2 degrees east: the same
  # points have longitudes 2 degrees smaller in it.
  writeLines("+proj=longlat +ellps=GRS80 +pm=2 +no_defs", file.path(dir, "crs.txt"))
  db <- load_database(dir)
  sites <- data.frame(id = c("a", "b"), lon = c(-99.0833, -97.51806), lat = c(43.2083, 42.80278),
                      area = c(125.5, 48.2))
  layer <- sf::st_as_sf(sites, coords = c("lon", "lat"), crs = 4269)
  out <- quietly(batch(db, layer, threads = 1))
  expect_equal(out$lon, sites$lon - 2, tolerance = 1e-9)
  expect_equal(out$lat, sites$lat, tolerance = 1e-7)
  moved <- transform(sites, lon = lon - 2)
  want <- quietly(batch(db, moved, threads = 1))
  expect_equal(out$estimate_100, want$estimate[want$T == 100], tolerance = 1e-6)
  # A crs.txt that is not a file is refused as the database's fault.
  unlink(file.path(dir, "crs.txt"))
  dir.create(file.path(dir, "crs.txt"))
  expect_error(batch(db, layer), class = "kelvor_data_error")
})

test_that("a layer that is not points, or has no coordinate system, is refused", {
  skip_if_not_installed("sf")
  db <- db_english()
  pts <- sf::st_sf(id = "a", area = 10, geometry = sf::st_sfc(sf::st_point(c(-101, 43))))
  expect_error(batch(db, pts), class = "kelvor_position_error")
  line <- sf::st_sf(id = "a", area = 10,
                    geometry = sf::st_sfc(sf::st_linestring(rbind(c(-101, 43), c(-100, 43))), crs = 4326))
  expect_error(batch(db, line), class = "kelvor_options_error")
})
