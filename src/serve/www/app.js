// The map page: stations from the API, the site form, the result and the
// batch upload. Every text from the user or the data goes in as textContent,
// never as markup.
"use strict";
(function () {
  const api = "/api/v1";
  const $ = (id) => document.getElementById(id);
  let stationsById = new Map();
  let siteMarker = null;
  let poolLayer = null;
  let lastRequest = null;
  let map = null;

  function setStatus(text) { $("status").textContent = text; }

  function showFormError(text) {
    const p = $("form-error");
    p.textContent = text;
    p.hidden = !text;
  }

  // The message of an error document, with the field it names.
  async function errorText(response) {
    try {
      const e = await response.json();
      return (e.field ? e.field + ": " : "") + e.message;
    } catch (_) {
      return "the server answered " + response.status;
    }
  }

  // The form's inputs a refusal points at: the field it names, or, for a
  // position the engine refuses, latitude and longitude.
  const FORM_FIELDS = ["id", "lat", "lon", "area", "shape", "slope", "units", "stations", "criterion"];
  function fieldsOf(e) {
    if (e.field) return [e.field];
    if (e.code === "position") return ["lat", "lon"];
    return [];
  }

  function clearInvalid() {
    for (const name of FORM_FIELDS) {
      $(name).removeAttribute("aria-invalid");
      $(name).removeAttribute("aria-describedby");
    }
  }

  // A site the server refused (its error document): shown in the result
  // area in place of any earlier result, so that no figures stand beside
  // it, with the fields to check, and the focus moved there.
  function showRefusal(e, req) {
    $("result").hidden = false;
    $("result-kind").textContent = "No estimate for";
    $("result-site").textContent = req.id || (req.gage ? String(req.gage) : "the site");
    $("outcome").hidden = true;
    $("warnings").hidden = true;
    if (poolLayer) { poolLayer.remove(); poolLayer = null; }
    $("refusal-message").textContent = e.message;
    const where = $("refusal-fields");
    where.replaceChildren();
    const names = fieldsOf(e);
    names.forEach((name, k) => {
      if (k > 0) where.appendChild(document.createTextNode(k + 1 === names.length ? " and " : ", "));
      const input = FORM_FIELDS.includes(name) ? $(name) : null;
      if (!input) {
        const code = document.createElement("code");
        code.textContent = name;
        where.appendChild(code);
        return;
      }
      input.setAttribute("aria-invalid", "true");
      input.setAttribute("aria-describedby", "refusal-message");
      const b = document.createElement("button");
      b.type = "button";
      b.dataset.field = name;
      b.textContent = document.querySelector('label[for="' + name + '"]').textContent;
      b.addEventListener("click", () => input.focus());
      where.appendChild(b);
    });
    $("refusal-where").hidden = names.length === 0;
    $("refusal").hidden = false;
    $("refusal").focus();
  }

  function initMap(collection) {
    const stations = L.layerGroup();
    for (const f of collection.features) {
      const [lon, lat] = f.geometry.coordinates;
      const p = f.properties;
      stationsById.set(p.station, [lat, lon]);
      const m = L.circleMarker([lat, lon], { radius: 4, color: "#1d4e89", weight: 1, fillOpacity: 0.7 });
      m.bindTooltip(String(p.station));
      m.on("click", (ev) => { L.DomEvent.stopPropagation(ev); setGage(p); });
      stations.addLayer(m);
    }
    const [w, s, e, n] = collection.bbox;
    map = L.map("map", { attributionControl: false, zoomSnap: 0.25, keyboard: true });
    // No tile server: the stations' extent stands for the state's outline.
    L.rectangle([[s, w], [n, e]], { color: "#555", weight: 2, fill: false, interactive: false }).addTo(map);
    stations.addTo(map);
    map.fitBounds([[s, w], [n, e]], { padding: [10, 10] });
    map.on("click", (ev) => placeSite(ev.latlng.lat, ev.latlng.lng));
  }

  function placeSite(lat, lon) {
    clearGage();
    $("lat").value = lat.toFixed(5);
    $("lon").value = lon.toFixed(5);
    showSite(lat, lon);
    $("area").focus();
  }

  function showSite(lat, lon) {
    if (!map) return;
    if (siteMarker) siteMarker.remove();
    siteMarker = L.circleMarker([lat, lon], { radius: 7, color: "#c00", weight: 3, fill: false, interactive: false }).addTo(map);
  }

  function setGage(p) {
    $("gage").value = String(p.station);
    $("gage-number").textContent = String(p.station);
    $("gage-mode").hidden = false;
    $("id").value = String(p.station);
    $("lat").value = "";
    $("lon").value = "";
    $("area").value = "";
    $("shape").value = "";
    $("slope").value = "";
    const at = stationsById.get(p.station);
    if (at) showSite(at[0], at[1]);
    $("submit").focus();
  }

  function clearGage() {
    $("gage").value = "";
    $("gage-mode").hidden = true;
  }

  // The request from the form: only what was filled in, under the command
  // line's option names.
  function requestOfForm() {
    const req = {};
    for (const name of ["id", "lat", "lon", "area", "shape", "slope", "gage"]) {
      const v = $(name).value.trim();
      if (v !== "") req[name] = v;
    }
    req.units = $("units").value;
    const st = $("stations").value.trim();
    if (st !== "") req.stations = st;
    const c = $("criterion").value;
    if (c !== "") req.criterion = c;
    return req;
  }

  function queryOf(req) {
    const q = new URLSearchParams();
    for (const [k, v] of Object.entries(req)) if (k !== "format") q.set(k, String(v));
    return q.toString();
  }

  function cell(row, text, value) {
    const td = document.createElement("td");
    td.textContent = text;
    if (value !== undefined) {
      td.className = "num";
      td.dataset.value = String(value);
    }
    row.appendChild(td);
  }

  // Figures as a person reads them: three significant digits, thousands grouped.
  function shown(v) {
    if (!isFinite(v)) return String(v);
    const digits = Math.abs(v) >= 1000 ? 0 : Math.max(0, 2 - Math.floor(Math.log10(Math.abs(v) || 1)));
    const r = Number(v.toPrecision(3));
    return r.toLocaleString("en-US", { maximumFractionDigits: digits, minimumFractionDigits: 0 });
  }

  function showResult(doc, req) {
    $("result").hidden = false;
    $("refusal").hidden = true;
    $("outcome").hidden = false;
    $("result-kind").textContent = "Estimates for";
    $("result-site").textContent = doc.id;
    // At a gage the figures to use are the weighted ones, near a gage the
    // transferred ones (without limits of their own).
    const rows = doc.intervals || [];
    const flow = doc.units === "metric" ? "m³/s" : "ft³/s";
    const value = (t) => doc.gage ? t.weighted : doc.near_gage ? t.transferred : t.estimate;
    const limitsOf = (t) => doc.gage ? t.weighted_limits : doc.near_gage ? [] : t.limits;
    const head = $("estimates-head");
    head.replaceChildren();
    const headers = ["T (years)", "Peak (" + flow + ")", doc.gage || doc.near_gage ? "Regional error (%)" : "Error (%)"];
    const levels = rows.length ? (limitsOf(rows[0]) || []).map((l) => l.level) : [];
    for (const l of levels) headers.push(l + " % limits");
    for (const h of headers) {
      const th = document.createElement("th");
      th.scope = "col";
      th.textContent = h;
      head.appendChild(th);
    }
    $("estimates-caption").textContent = doc.gage
      ? "Weighted estimates at gage " + doc.gage.station
      : doc.near_gage ? "Estimates transferred from gage " + doc.near_gage.station
      : "Peak discharge by recurrence interval (regional regression)";
    const body = $("estimates-body");
    body.replaceChildren();
    for (const t of rows) {
      const tr = document.createElement("tr");
      tr.dataset.t = String(t.T);
      cell(tr, String(t.T));
      cell(tr, shown(value(t)), value(t));
      cell(tr, shown(t.se_percent), t.se_percent);
      for (const l of limitsOf(t) || []) {
        const td = document.createElement("td");
        td.className = "num";
        td.dataset.lower = String(l.lower);
        td.dataset.upper = String(l.upper);
        td.textContent = shown(l.lower) + " – " + shown(l.upper);
        tr.appendChild(td);
      }
      body.appendChild(tr);
    }
    const list = $("warning-list");
    list.replaceChildren();
    for (const w of doc.warnings || []) {
      const li = document.createElement("li");
      li.textContent = w;
      list.appendChild(li);
    }
    const warned = !!(doc.warnings && doc.warnings.length);
    $("warnings").hidden = !warned;
    const q = queryOf(req);
    $("curve").src = api + "/curve.svg?" + q;
    $("download-report").href = api + "/report.html?" + q;
    setDownload($("download-json"), JSON.stringify(doc, null, 2) + "\n", "application/json");
    drawPool(doc);
    // Keyboard and screen-reader users are taken to what came back: the
    // warnings first when there are any.
    (warned ? $("warnings") : $("result-title")).focus();
  }

  function setDownload(a, text, type) {
    if (a.href.startsWith("blob:")) URL.revokeObjectURL(a.href);
    a.href = URL.createObjectURL(new Blob([text], { type: type }));
  }

  function drawPool(doc) {
    if (!map) return;
    if (poolLayer) poolLayer.remove();
    poolLayer = L.layerGroup();
    const site = [doc.site.lat, doc.site.lon];
    for (const p of doc.pool || []) {
      const at = stationsById.get(p.station);
      if (!at) continue;
      L.polyline([site, at], { color: "#b35c00", weight: 1, opacity: 0.7, interactive: false }).addTo(poolLayer);
      L.circleMarker(at, { radius: 5, color: "#b35c00", weight: 2, fill: false, interactive: false }).addTo(poolLayer);
    }
    poolLayer.addTo(map);
    showSite(site[0], site[1]);
  }

  async function submitSite(ev) {
    ev.preventDefault();
    showFormError("");
    clearInvalid();
    const req = requestOfForm();
    $("submit").disabled = true;
    setStatus("Estimating…");
    try {
      const r = await fetch(api + "/estimate", {
        method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(req),
      });
      if (!r.ok) {
        let e = null;
        try { e = await r.clone().json(); } catch (_) { /* not an error document */ }
        setStatus("The estimate was refused.");
        // A refusal of the site goes to the result area; a server that
        // could not answer, to the form's line.
        if (e && e.message && (r.status === 400 || r.status === 422)) showRefusal(e, req);
        else showFormError(await errorText(r));
        return;
      }
      const doc = await r.json();
      lastRequest = req;
      showResult(doc, req);
      setStatus("Done.");
      const csv = await fetch(api + "/estimate", {
        method: "POST", headers: { "Content-Type": "application/json" },
        body: JSON.stringify(Object.assign({}, req, { format: "csv" })),
      });
      if (csv.ok) setDownload($("download-csv"), await csv.text(), "text/csv");
    } catch (e) {
      showFormError("no answer from the server: " + e.message);
      setStatus("");
    } finally {
      $("submit").disabled = false;
    }
  }

  // The batch streams back; its progress counts the result rows against the
  // rows the server said it took (six intervals a site).
  async function submitBatch(ev) {
    ev.preventDefault();
    const file = $("batch-file").files[0];
    if (!file) {
      $("batch-status").textContent = "Choose a sites file first.";
      return;
    }
    const geo = /\.(geo)?json$/i.test(file.name);
    const bar = $("batch-progress");
    bar.hidden = false;
    bar.value = 0;
    $("batch-download").hidden = true;
    $("batch-status").textContent = "Sending " + file.name + "…";
    try {
      const r = await fetch(api + "/batch?units=" + encodeURIComponent($("units").value), {
        method: "POST", headers: { "Content-Type": geo ? "application/geo+json" : "text/csv" }, body: file,
      });
      if (!r.ok) {
        $("batch-status").textContent = await errorText(r);
        bar.hidden = true;
        return;
      }
      const sites = Number(r.headers.get("X-Kelvor-Sites") || "0");
      const reader = r.body.getReader();
      const decoder = new TextDecoder();
      let text = "", lines = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        const chunk = decoder.decode(value, { stream: true });
        text += chunk;
        for (const c of chunk) if (c === "\n") ++lines;
        const per = geo ? 1 : 6;
        if (sites > 0) bar.value = Math.min(1, (lines - (geo ? 2 : 1)) / (per * sites));
      }
      text += decoder.decode();
      bar.value = 1;
      const a = $("batch-download");
      a.download = geo ? "estimates.geojson" : "estimates.csv";
      setDownload(a, text, geo ? "application/geo+json" : "text/csv");
      a.hidden = false;
      $("batch-status").textContent = sites + " sites done.";
    } catch (e) {
      $("batch-status").textContent = "the batch broke off: " + e.message;
    }
  }

  async function start() {
    $("site-form").addEventListener("submit", submitSite);
    $("batch-form").addEventListener("submit", submitBatch);
    $("gage-clear").addEventListener("click", () => { clearGage(); $("lat").focus(); });
    $("units").addEventListener("change", () => {
      const metric = $("units").value === "metric";
      for (const e of document.querySelectorAll(".u-area")) e.textContent = metric ? "km²" : "mi²";
      for (const e of document.querySelectorAll(".u-slope")) e.textContent = metric ? "m/km" : "ft/mi";
    });
    try {
      const v = await (await fetch(api + "/version")).json();
      $("version").textContent = "kelvor " + v.version;
      const r = await fetch(api + "/stations");
      if (!r.ok) throw new Error(await errorText(r));
      const stations = await r.json();
      if (typeof L === "undefined") {
        $("map").textContent = "The map needs the Leaflet library (Debian package libjs-leaflet); the form works without it.";
      } else {
        initMap(stations);
      }
      setStatus(stations.features.length + " gaged stations.");
    } catch (e) {
      setStatus("The stations could not be loaded: " + e.message);
    }
  }

  start();
})();
