"""The service's API against the command line: the same documents byte for
byte, every endpoint and every refusal, each answer valid against the
OpenAPI document the service publishes."""
import csv
import io
import json
import os
import re

import pytest

from conftest import CLI, DATA, Server, cli

SOURCE = os.environ["KELVOR_SOURCE_DIR"]
LEAFLET = "/usr/share/javascript/leaflet"

# A site request and the same request on the command line.
SITES = [
    ({"id": "TALLOW CREEK", "lat": "43:12:30", "lon": "-101:05:00", "area": 125.5, "shape": 2.75, "slope": 12.5},
     ["--id", "TALLOW CREEK", "--lat", "43:12:30", "--lon", "-101:05:00", "--area", "125.5", "--shape", "2.75",
      "--slope", "12.5"]),
    ({"id": "Vell Brook", "lat": "42 48 10", "lon": "99:31:05W", "area": "48.2", "shape": "3.1", "slope": "21.0",
      "units": "metric", "stations": 25, "criterion": 1, "levels": [95, 80], "variables": "stepwise"},
     ["--id", "Vell Brook", "--lat", "42 48 10", "--lon", "99:31:05W", "--area", "48.2", "--shape", "3.1",
      "--slope", "21.0", "--units", "metric", "--stations", "25", "--criterion", "1", "--levels", "95,80",
      "--variables", "stepwise"]),
    ({"lat": 44.1, "lon": -103.25, "area": 310, "area_only": True, "exclude": [6135400, 6141300], "criterion": "3"},
     ["--lat", "44.1", "--lon", "-103.25", "--area", "310", "--area-only", "--exclude", "6135400,6141300",
      "--criterion", "3"]),
    ({"gage": 6135400}, ["--gage", "6135400"]),
    ({"gage": "6135400", "area": 131.2, "weighting": "covariance"},
     ["--gage", "6135400", "--area", "131.2", "--weighting", "covariance"]),
    ({"gage": 6135400, "regional_skew_mse": "inf"}, ["--gage", "6135400", "--regional-skew-mse", "inf"]),
    ({"gage": 6135400, "regional_skew_mse": 0.12}, ["--gage", "6135400", "--regional-skew-mse", "0.12"]),
    ({"id": "ASH FORK ABOVE GAGE", "near_gage": 6135400, "lat": "44:38:00", "lon": "-104:47:30", "area": 105,
      "shape": 2.5, "slope": 12.4},
     ["--near-gage", "6135400", "--id", "ASH FORK ABOVE GAGE", "--lat", "44:38:00", "--lon", "-104:47:30",
      "--area", "105", "--shape", "2.5", "--slope", "12.4"]),
    # A reviewer's pool and the transfer's other rule and weight.
    ({"lat": 44.1, "lon": -103.25, "area": 310, "include": [6141300, 6135400], "stations": 20},
     ["--lat", "44.1", "--lon", "-103.25", "--area", "310", "--include", "6141300,6135400", "--stations", "20"]),
    ({"near_gage": 6135400, "lat": "44:38:00", "lon": "-104:47:30", "area": 105, "transfer_rule": "area-ratio"},
     ["--near-gage", "6135400", "--lat", "44:38:00", "--lon", "-104:47:30", "--area", "105",
      "--transfer-rule", "area-ratio"]),
    ({"near_gage": 6135400, "lat": "44:38:00", "lon": "-104:47:30", "area": 105, "transfer_weight": 0.25,
      "include": "6141300", "regional_skew_mse": 0.2},
     ["--near-gage", "6135400", "--lat", "44:38:00", "--lon", "-104:47:30", "--area", "105",
      "--transfer-weight", "0.25", "--include", "6141300", "--regional-skew-mse", "0.2"]),
]


def post_json(server, path, doc, **headers):
    body = doc if isinstance(doc, (bytes, str)) else json.dumps(doc)
    return server.request("POST", path, body, {"Content-Type": "application/json", **headers})


@pytest.mark.parametrize("request_doc,args", SITES)
def test_estimate_is_the_command_lines_document(server, openapi, request_doc, args):
    status, headers, body = post_json(server, "/api/v1/estimate", request_doc)
    openapi.check("/api/v1/estimate", "POST", status, headers, body)
    assert status == 200, body
    assert body == cli("estimate", *args, "--format", "json").stdout
    status, headers, body = post_json(server, "/api/v1/estimate", dict(request_doc, format="csv"))
    openapi.check("/api/v1/estimate", "POST", status, headers, body)
    assert body == cli("estimate", *args, "--format", "csv").stdout


def test_pictures_are_the_command_lines(server, openapi, tmp_path):
    request_doc, args = SITES[0]
    query = "&".join("%s=%s" % (k, str(v).replace(" ", "%20").replace(":", "%3A")) for k, v in request_doc.items())
    status, headers, svg = server.request("GET", "/api/v1/curve.svg?" + query)
    openapi.check("/api/v1/curve.svg", "GET", status, headers, svg)
    cli("estimate", *args, "--svg-curve", str(tmp_path / "c.svg"), "-o", str(tmp_path / "e.txt"))
    assert svg == (tmp_path / "c.svg").read_bytes()
    status, headers, html = server.request("GET", "/api/v1/report.html?" + query)
    openapi.check("/api/v1/report.html", "GET", status, headers, html)
    cli("estimate", *args, "--html", str(tmp_path / "r.html"), "-o", str(tmp_path / "e.txt"))
    # The same page but for where the data came from: the service names no path.
    theirs = (tmp_path / "r.html").read_text()
    ours = html.decode()
    folder = _shown_folder(theirs)
    assert folder and folder not in ours and DATA not in ours and os.path.realpath(DATA) not in ours
    assert ours.replace("the server&#39;s database (664 stations)", "X").replace(
        "the server's database (664 stations)", "X") == theirs.replace(folder, "X")
    # A report has styles but no script, and its policy allows just that.
    assert headers["Content-Security-Policy"].startswith("default-src 'none'")


def test_diagnostics_are_the_command_lines(server, openapi, tmp_path):
    doc = {"gage": 6135400, "include": [6141300], "diagnostics": True}
    args = ["--gage", "6135400", "--include", "6141300", "--diagnostics"]
    status, headers, body = post_json(server, "/api/v1/estimate", doc)
    openapi.check("/api/v1/estimate", "POST", status, headers, body)
    assert status == 200, body
    assert body == cli("estimate", *args, "--format", "json").stdout
    assert all(len(t["diagnostics"]) == 30 for t in json.loads(body)["intervals"])
    # The report's tables, influential stations marked, as the command line draws them.
    status, headers, html = server.request("GET", "/api/v1/report.html?gage=6135400&include=6141300&diagnostics=yes")
    openapi.check("/api/v1/report.html", "GET", status, headers, html)
    cli("estimate", *args, "--html", str(tmp_path / "r.html"), "-o", str(tmp_path / "e.txt"))
    theirs = (tmp_path / "r.html").read_text()
    ours = html.decode().replace("the server&#39;s database (664 stations)", "X")
    assert "diagnostics100" in ours and ours == theirs.replace(_shown_folder(theirs), "X")
    _, _, plain = server.request("GET", "/api/v1/report.html?gage=6135400&include=6141300&diagnostics=no")
    assert b"diagnostics100" not in plain


def test_batch_takes_the_pool_and_transfer_options(server, openapi):
    path = os.path.join(SOURCE, "examples", "gages.csv")
    with open(path, "rb") as f:
        body = f.read()
    query = "include=6164900,6153100&transfer_rule=weighted&transfer_weight=0.8&regional_skew_mse=inf"
    status, headers, out = server.request("POST", "/api/v1/batch?" + query, body, {"Content-Type": "text/csv"})
    openapi.check("/api/v1/batch", "POST", status, headers, out)
    assert status == 200
    theirs = cli("batch", path, "--include", "6164900,6153100", "--transfer-rule", "weighted",
                 "--transfer-weight", "0.8", "--regional-skew-mse", "inf", check=False)
    assert out == theirs.stdout.replace(path.encode(), b"the batch")
    # The options reached the rows: other digits than the defaults give.
    assert out != server.request("POST", "/api/v1/batch", body, {"Content-Type": "text/csv"})[2]


def _shown_folder(html):
    start = html.index("<dt>Data folder</dt><dd>") + len("<dt>Data folder</dt><dd>")
    return html[start:html.index("</dd>", start)]


def test_a_script_in_the_site_name_stays_text(server):
    status, _, html = server.request("GET", "/api/v1/report.html?id=%3Cscript%3Ealert(1)%3C%2Fscript%3E"
                                            "&lat=43.2&lon=-101&area=100")
    assert status == 200
    assert b"<script" not in html and b"&lt;script&gt;alert(1)&lt;/script&gt;" in html
    status, _, svg = server.request("GET", "/api/v1/curve.svg?id=%3Cscript%3E&lat=43.2&lon=-101&area=100")
    assert status == 200 and b"<script" not in svg


def test_stations_are_the_exported_database(server, openapi):
    exported = list(csv.DictReader(io.StringIO(cli("export", "-o", "-").stdout.decode())))
    for units, area_key in (("english", "area_sqmi"), (None, "area_sqmi")):
        path = "/api/v1/stations" + ("?units=" + units if units else "")
        status, headers, body = server.request("GET", path)
        openapi.check("/api/v1/stations", "GET", status, headers, body)
        doc = json.loads(body)
        assert len(doc["features"]) == len(exported) == 664
        for f, row in zip(doc["features"], exported):
            p = f["properties"]
            lon, lat = f["geometry"]["coordinates"]
            assert p["station"] == int(row["station"])
            # Both carry the stored 32-bit values; 6 digits is what both must agree to.
            assert lat == pytest.approx(float(row["lat"]), rel=1e-6)
            assert lon == pytest.approx(float(row["lon"]), rel=1e-6)
            assert p["area"] == pytest.approx(float(row[area_key]), rel=1e-6)
            assert p["peaks"]["Q100"] == pytest.approx(float(row["q100"]), rel=1e-6)
        w, s, e, n = doc["bbox"]
        assert all(w <= f["geometry"]["coordinates"][0] <= e and s <= f["geometry"]["coordinates"][1] <= n
                   for f in doc["features"])
    status, headers, body = server.request("GET", "/api/v1/stations?units=metric")
    metric = json.loads(body)
    english = json.loads(server.request("GET", "/api/v1/stations")[2])
    ratio = metric["features"][0]["properties"]["area"] / english["features"][0]["properties"]["area"]
    assert ratio == pytest.approx(2.589988, rel=1e-6)


def test_health_version_and_the_document(server, openapi):
    for path in ("/api/v1/health", "/api/v1/version", "/api/v1/openapi.json"):
        status, headers, body = server.request("GET", path)
        assert status == 200
        openapi.check(path, "GET", status, headers, body)
    version = json.loads(server.request("GET", "/api/v1/version")[2])["version"]
    assert cli("--version").stdout.decode().strip() == "kelvor " + version
    assert json.loads(server.request("GET", "/api/v1/health")[2]) == {"status": "ok", "stations": 664}


@pytest.mark.parametrize("sites_file", ["sites.csv", "gages.csv"])
def test_batch_csv_is_the_command_lines(server, openapi, sites_file):
    path = os.path.join(SOURCE, "examples", sites_file)
    with open(path, "rb") as f:
        body = f.read()
    status, headers, out = server.request("POST", "/api/v1/batch", body, {"Content-Type": "text/csv"})
    openapi.check("/api/v1/batch", "POST", status, headers, out)
    assert status == 200
    theirs = cli("batch", path, check=False)
    # Error rows name their source: the file there, the request's body here.
    assert out == theirs.stdout.replace(path.encode(), b"the batch")
    assert int(headers["X-Kelvor-Sites"]) == body.count(b"\n") - 1 - body.count(b"\n\n")


def test_batch_geojson_carries_each_sites_document(server, openapi):
    sites = [{"id": "A", "lon": -101.0833, "lat": 43.2083, "area": 125.5, "shape": 2.75, "slope": 12.5},
             {"id": "B <b>", "lon": -99.5, "lat": 42.8, "area": 48.2, "stations": 25},
             {"id": "C", "lon": -99.5, "lat": 92.0, "area": 48.2}]
    collection = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [s["lon"], s["lat"]]},
         "properties": {k: v for k, v in s.items() if k not in ("lon", "lat")}} for s in sites]}
    status, headers, out = server.request("POST", "/api/v1/batch", json.dumps(collection),
                                          {"Content-Type": "application/geo+json"})
    openapi.check("/api/v1/batch", "POST", status, headers, out)
    assert status == 200
    features = json.loads(out)["features"]
    assert len(features) == 3
    for s, f in zip(sites[:2], features):
        args = ["--id", s["id"], "--lat", str(s["lat"]), "--lon", str(s["lon"]), "--area", str(s["area"])]
        for k in ("shape", "slope", "stations"):
            if k in s:
                args += ["--" + k, str(s[k])]
        assert f["properties"] == json.loads(cli("estimate", *args, "--format", "json").stdout)
        assert f["geometry"]["coordinates"] == pytest.approx([s["lon"], s["lat"]], abs=1e-5)
    assert "lat" in features[2]["properties"]["error"] and features[2]["geometry"] is None
    # The same collection answered as CSV is the command line's table of it.
    status, headers, out = server.request("POST", "/api/v1/batch?format=csv&levels=80", json.dumps(collection),
                                          {"Content-Type": "application/geo+json"})
    assert status == 200 and out.startswith(b"id,units,T,estimate,se_percent,var_prediction,var_sampling,lower80,")


def test_batch_geojson_is_the_command_lines_layer(server, openapi, tmp_path):
    """A GeoJSON body is read as `kelvor batch` reads the same file: the
    attributes as columns (an attribute called lat stands aside for the
    point), the feature's number as the id where no attribute gives one,
    and a feature without a usable point an error row naming the feature."""
    point = lambda lon, lat: {"type": "Point", "coordinates": [lon, lat]}  # noqa: E731
    collection = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": point(-101.0833, 43.2083),
         "properties": {"id": "A", "area": 125.5, "shape": 2.75, "slope": 12.5, "lat": 99}},
        {"type": "Feature", "geometry": point(-99.5, 42.8), "properties": {"area": "48.2", "stations": 25}},
        {"type": "Feature", "geometry": None, "properties": {"id": "NO POINT", "area": 10}},
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[-100, 43], [-100.1, 43.1]]},
         "properties": {"id": "A LINE", "area": 10}},
        {"type": "Feature", "geometry": point(-103.25, 44.1), "properties": {"id": "GAGED", "gage": 6135400}}]}
    path = tmp_path / "sites.geojson"
    path.write_text(json.dumps(collection))
    theirs = cli("batch", str(path), "--levels", "80", check=False)
    assert b"feature 3: " in theirs.stdout and b"feature 4: the geometry is a line" in theirs.stdout
    status, headers, out = server.request("POST", "/api/v1/batch?format=csv&levels=80", path.read_bytes(),
                                          {"Content-Type": "application/geo+json"})
    openapi.check("/api/v1/batch", "POST", status, headers, out)
    assert status == 200
    assert out == theirs.stdout.replace(str(path).encode(), b"the batch")
    assert headers["X-Kelvor-Sites"] == "5"


# Refusals: the request, then the status, the code and the field.
REFUSALS = [
    ("POST", "/api/v1/estimate", b'{"lat": 43.2,', {}, 400, "malformed_json", None),
    ("POST", "/api/v1/estimate", b"[1, 2]", {}, 400, "malformed_json", None),
    ("POST", "/api/v1/estimate", b"", {}, 400, "malformed_json", None),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": -101, "area": 100, "colour": "red"}, {}, 400,
     "unknown_field", "colour"),
    ("POST", "/api/v1/estimate", {"lon": -101, "area": 100}, {}, 400, "missing_field", "lat"),
    ("POST", "/api/v1/estimate", {"lat": "north", "lon": -101, "area": 100}, {}, 400, "invalid_value", "lat"),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": 101, "area": 100}, {}, 400, "invalid_value", "lon"),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": -101, "area": {"a": 1}}, {}, 400, "invalid_value", "area"),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": -101, "area": 100, "stations": 10}, {}, 400,
     "invalid_value", "stations"),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": -101, "area": 100, "levels": [100]}, {}, 400,
     "invalid_value", "levels"),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": -101, "area": 100, "shape": 2}, {}, 422, None, None),
    ("POST", "/api/v1/estimate", {"gage": 6135400, "regional_skew_mse": -1}, {}, 400, "invalid_value",
     "regional_skew_mse"),
    ("POST", "/api/v1/estimate", {"gage": 6135400, "near_gage": 6135400}, {}, 400, "invalid_value", "near_gage"),
    ("POST", "/api/v1/estimate", {"near_gage": 6135400, "lat": 44.6, "lon": -104.8}, {}, 400, "missing_field",
     "area"),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": -101, "area": 100, "format": "xml"}, {}, 400,
     "invalid_value", "format"),
    ("POST", "/api/v1/estimate", {"lat": 10, "lon": -101, "area": 100}, {}, 422, None, None),
    ("POST", "/api/v1/estimate", {"gage": 999}, {}, 422, None, None),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": -101, "area": 100, "exclude": [999]}, {}, 422,
     "unknown_station", "exclude"),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": -101, "area": 100, "include": [999]}, {}, 422,
     "unknown_station", "include"),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": -101, "area": 100, "include": [6135400],
                                  "exclude": [6135400]}, {}, 422, "selection", "include"),
    ("POST", "/api/v1/estimate", {"gage": 6135400, "include": [6135400]}, {}, 422, "selection", "include"),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": -101, "area": 100, "stations": 20,
                                  "include": list(range(6105900, 6223901, 5900))}, {}, 422, "selection", "include"),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": -101, "area": 100, "include": "6135400,x"}, {}, 400,
     "invalid_value", "include"),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": -101, "area": 100, "diagnostics": "maybe"}, {}, 400,
     "invalid_value", "diagnostics"),
    ("POST", "/api/v1/estimate", {"lat": 43.2, "lon": -101, "area": 100, "diagnostics": True, "format": "csv"}, {},
     400, "invalid_value", "diagnostics"),
    ("POST", "/api/v1/estimate", {"near_gage": 6135400, "lat": 44.6, "lon": -104.8, "area": 105,
                                  "transfer_rule": "nearest"}, {}, 400, "invalid_value", "transfer_rule"),
    ("POST", "/api/v1/estimate", {"near_gage": 6135400, "lat": 44.6, "lon": -104.8, "area": 105,
                                  "transfer_weight": 1.5}, {}, 400, "invalid_value", "transfer_weight"),
    ("POST", "/api/v1/estimate", {"near_gage": 6135400, "lat": 44.6, "lon": -104.8, "area": 105,
                                  "transfer_weight": "nan"}, {}, 400, "invalid_value", "transfer_weight"),
    ("GET", "/api/v1/curve.svg?lat=43.2&lon=-101&area=100&diagnostics=yes", None, {}, 400, "unknown_field",
     "diagnostics"),
    ("POST", "/api/v1/batch?include=999", b"id,lat,lon,area\n", {"Content-Type": "text/csv"}, 422,
     "unknown_station", "include"),
    ("POST", "/api/v1/batch?transfer_weight=-0.1", b"id,lat,lon,area\n", {"Content-Type": "text/csv"}, 400,
     "invalid_value", "transfer_weight"),
    ("GET", "/api/v1/estimate", None, {}, 405, "method_not_allowed", None),
    ("POST", "/api/v1/health", b"", {}, 405, "method_not_allowed", None),
    ("DELETE", "/api/v1/stations", None, {}, 405, "method_not_allowed", None),
    ("GET", "/api/v1/stations?units=imperial", None, {}, 400, "invalid_value", "units"),
    ("GET", "/api/v1/curve.svg?lat=43.2&lon=-101", None, {}, 400, "missing_field", "area"),
    ("GET", "/api/v1/report.html?lat=43.2&lon=-101&area=-5", None, {}, 422, None, None),
    ("POST", "/api/v1/batch", b"id,lat,lon,area\n", {"Content-Type": "application/pdf"}, 415,
     "unsupported_media_type", "Content-Type"),
    ("POST", "/api/v1/batch", b"name,lat,lon,area\nA,43,-101,100\n", {"Content-Type": "text/csv"}, 400,
     "malformed_csv", "id"),
    ("POST", "/api/v1/batch?threads=8", b"id,lat,lon,area\n", {"Content-Type": "text/csv"}, 400,
     "unknown_field", "threads"),
    ("POST", "/api/v1/batch", b'{"type": "Feature"}', {"Content-Type": "application/geo+json"}, 400,
     "invalid_value", "area"),
    ("POST", "/api/v1/batch", b'{"type": "FeatureCollection", "features": [', {"Content-Type": "application/geo+json"},
     400, "malformed_json", None),
]


@pytest.mark.parametrize("method,path,body,headers,status,code,field", REFUSALS)
def test_refusals_name_what_and_where(server, openapi, method, path, body, headers, status, code, field):
    if isinstance(body, dict):
        body = json.dumps(body)
    if method == "POST" and "Content-Type" not in headers:
        headers = dict(headers, **{"Content-Type": "application/json"})
    got, h, out = server.request(method, path, body, headers)
    assert got == status, out
    route = path.split("?")[0]
    if method.lower() in openapi.doc["paths"][route]:
        openapi.check(route, method, got, h, out)
    else:
        openapi.check_error(out)
    doc = json.loads(out)
    assert set(doc) == {"code", "message", "field"} and doc["message"]
    if code:
        assert doc["code"] == code
    else:  # the engine's own code
        assert doc["code"] not in ("invalid_value", "internal", "refused")
    assert doc["field"] == field
    assert DATA not in doc["message"] and "/work" not in doc["message"]
    if got == 405:
        assert h["Allow"] in ("GET, HEAD", "POST")


def test_unknown_paths_and_files_are_not_found(server, openapi):
    for path in ("/nope", "/api/v1/nope", "/api/v2/health", "/../../etc/passwd", "/leaflet/../../../etc/passwd",
                 "/leaflet/leaflet.js.map", "/%2e%2e/%2e%2e/etc/passwd", "/index.html/..", "/api/v1/openapi.json/x"):
        status, h, out = server.request("GET", path)
        assert status in (400, 404), path
        assert json.loads(out)["code"] in ("not_found", "bad_request")
        assert b"root:" not in out


def test_the_page_and_its_files(server):
    status, h, page = server.request("GET", "/")
    assert status == 200 and h["Content-Type"].startswith("text/html")
    assert h["Content-Security-Policy"] == "default-src 'self'"
    assert "Access-Control-Allow-Origin" not in h
    # The page loads nothing from elsewhere: every src and href is local.
    for attr in (b'src="', b'href="'):
        for part in page.split(attr)[1:]:
            target = part.split(b'"')[0]
            assert target.startswith(b"/") or target.startswith(b"#"), target
            if target.startswith(b"/"):
                assert server.request("GET", target.decode())[0] == 200, target
    with open(os.path.join(LEAFLET, "leaflet.js"), "rb") as f:
        assert server.request("GET", "/leaflet/leaflet.js")[2] == f.read()


def test_cross_origin_access_only_when_asked():
    s = Server("--cors", "https://maps.morva.example")
    try:
        status, h, _ = s.request("GET", "/api/v1/health", headers={"Origin": "https://maps.morva.example"})
        assert status == 200 and h["Access-Control-Allow-Origin"] == "https://maps.morva.example"
        status, h, _ = s.request("OPTIONS", "/api/v1/estimate", headers={
            "Origin": "https://maps.morva.example", "Access-Control-Request-Method": "POST"})
        assert status == 204 and "POST" in h["Access-Control-Allow-Methods"]
    finally:
        assert s.stop()[0] == 0


def test_batch_row_cap():
    s = Server("--batch-rows", "2")
    try:
        body = b"id,lat,lon,area\nA,43.2,-101,100\nB,43.2,-101,100\nC,43.2,-101,100\n"
        status, h, out = s.request("POST", "/api/v1/batch", body, {"Content-Type": "text/csv"})
        assert status == 413 and json.loads(out)["code"] == "too_many_rows"
        status, h, out = s.request("POST", "/api/v1/batch", body[:body.rindex(b"C,")], {"Content-Type": "text/csv"})
        assert status == 200 and out.count(b"\n") == 1 + 2 * 6
        # A GeoJSON batch is counted before its first site runs.
        feature = {"type": "Feature", "geometry": {"type": "Point", "coordinates": [-101, 43.2]},
                   "properties": {"area": 100}}
        for n, expected in ((3, 413), (2, 200)):
            doc = json.dumps({"type": "FeatureCollection", "features": [feature] * n})
            status, h, out = s.request("POST", "/api/v1/batch?format=csv", doc,
                                       {"Content-Type": "application/geo+json"})
            assert status == expected, out
            assert expected == 200 or json.loads(out)["code"] == "too_many_rows"
    finally:
        assert s.stop()[0] == 0


def test_refused_start_up():
    import subprocess
    from conftest import SERVE
    for args, status, words in ((["--data", "/nonexistent-kelvor"], 2, "nonexistent-kelvor"),
                                (["--leaflet", "/nonexistent-leaflet"], 2, "--leaflet"),
                                (["--port", "70000"], 2, "port")):
        r = subprocess.run([SERVE, "--port", "0", *args] if "--port" not in args else [SERVE, *args],
                           capture_output=True, text=True, timeout=20)
        assert r.returncode == status and words in r.stderr, r.stderr


def test_published_pool_bounds_are_the_ones_enforced(server):
    # The bounds the service refuses outside of, against every place its API
    # document and its page state them.
    status, _, body = post_json(server, "/api/v1/estimate", {"lat": 44.1, "lon": -103.25, "area": 310, "stations": 0})
    assert status == 400
    bounds = re.search(r"between (\d+) and (\d+)", json.loads(body)["message"])
    assert bounds, body
    low, high = int(bounds[1]), int(bounds[2])
    api = server.request("GET", "/api/v1/openapi.json")[2].decode()
    stated = re.findall(r"Stations to pool, (\d+) to (\d+)", api)
    assert stated and {(int(a), int(b)) for a, b in stated} == {(low, high)}
    schemas = [s for s in re.findall(r"\"stations\": \{[^{}]*\}", api) if "maximum" in s]  # not the health count
    assert schemas
    for s in schemas:
        schema = json.loads(s.split(":", 1)[1])
        assert (schema["minimum"], schema["maximum"]) == (low, high), s
    page = server.request("GET", "/")[2].decode()
    assert f"Stations pooled ({low} to {high})" in page
    assert re.search(rf'id="stations"[^>]*min="{low}" max="{high}"', page)
