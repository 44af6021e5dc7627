// The module's GDAL/OGR side: the only code that calls GDAL.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_http.h>
#include <cpl_json.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <ogr_api.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "gis/gis.h"

namespace kelvor::gis {

namespace {

// A GeoPackage is written in transactions of this many features: one per
// feature would sync the file each time, one for all would keep a journal as
// large as the file.
constexpr long long FEATURES_PER_TRANSACTION = 20000;

// Messages are ours to give, each naming the file: GDAL's own go quiet for
// the length of each call into the module (the handler stack is per thread).
struct Quiet {
  // Quiet silences the printing only: GDAL still records its last error, which gdal_message reads
  // afterwards.
  Quiet() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~Quiet() { CPLPopErrorHandler(); }
  // A copy would pop the handler a second time and take off one that another scope had pushed.
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
};

// The five drivers the formats need, registered once: all of GDAL's would
// cost some 7 MiB of memory and a plugin scan, and a service opens layers
// on several threads at once, which registering is not made for.
void init() {
  static std::once_flag once;
  // A thread that arrives while the first is still registering waits here, so none goes on with
  // only some of the drivers.
  std::call_once(once, [] {
    RegisterOGRGeoPackage();
    RegisterOGRGeoJSON();
    RegisterOGRShape();
    RegisterOGRFlatGeobuf();
    RegisterOGRCSV();
  });
}

// The names are GDAL's own short driver names. They select the driver for reading and for writing,
// and also appear in messages, so they must match GDAL's spelling.
const char* driver_of(Format f) {
  switch (f) {
    case Format::gpkg: return "GPKG";
    case Format::geojson: return "GeoJSON";
    case Format::shp: return "ESRI Shapefile";
    case Format::fgb: return "FlatGeobuf";
    case Format::csv: return "CSV";
  }
  return "";
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// GDAL's last message, or `fallback` when it left none.
std::string gdal_message(const std::string& fallback) {
  // The message is the last one this thread left, however old. That is why calls whose failure is
  // reported through here are mostly preceded by CPLErrorReset.
  const char* m = CPLGetLastErrorMsg();
  return m && *m ? std::string(m) : fallback;
}

// A coordinate system from what a user typed; no file is read and nothing
// fetched over the network for it (the text may come from a data folder).
bool crs_from_text(const std::string& text, OGRSpatialReference& srs, std::string& error) {
  // `srs` is fit for use only when this returns true. The error text does not say where the text
  // came from; open() puts the option's name in front of it.
  CPLErrorReset();
  if (text.empty() || srs.SetFromUserInput(text.c_str(), OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) !=
                          OGRERR_NONE) {
    error = "'" + text + "' is no coordinate system GDAL knows (give e.g. EPSG:4269)";
    return false;
  }
  // x is always the longitude or easting, y the latitude or northing.
  srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return true;
}

// to_chars without a precision gives the shortest text that reads back to the same double,
// whatever the locale: 0.1 gives 0.1, not 0.1000000000000000055. The longest such text is 24
// characters, so the buffer cannot run out.
std::string shortest_double(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Dates, lists and binary fields become `other`, whose values next() reads as text. `small` is
// never returned here: it is a type for writing, and integers of both widths are read as
// `integer`.
LayerField::Type type_of(OGRFieldType t) {
  switch (t) {
    case OFTString: return LayerField::Type::text;
    case OFTInteger:
    case OFTInteger64: return LayerField::Type::integer;
    case OFTReal: return LayerField::Type::real;
    default: return LayerField::Type::other;
  }
}

// Little-endian ISO WKB. An empty vector means the export failed, and add_site takes an empty
// vector as a row without geometry.
std::vector<unsigned char> wkb_of(const OGRGeometry& g) {
  std::vector<unsigned char> out(static_cast<std::size_t>(g.WkbSize()));
  if (g.exportToWkb(wkbNDR, out.data(), wkbVariantIso) != OGRERR_NONE) out.clear();
  return out;
}

// What to give instead of a geometry that is no point.
std::string not_a_point(OGRwkbGeometryType t) {
  // Flattening removes the Z and M variants, so a polygon with heights gets the same advice as a
  // plain one. The default branch names the type unflattened.
  switch (wkbFlatten(t)) {
    case wkbPolygon:
    case wkbMultiPolygon:
      return "the geometry is a polygon, not a point: give the site's point (the crossing or basin outlet), not its "
             "basin";
    case wkbLineString:
    case wkbMultiLineString: return "the geometry is a line, not a point: give the site's point on the stream";
    case wkbMultiPoint: return "the geometry is a multipoint: give one point per site";
    default: return std::string("the geometry is a ") + OGRGeometryTypeToName(t) + ", not a point: give the site's point";
  }
}

// Whether a JSON text names a coordinate system anywhere (a "crs" member).
// GeoJSON's positions are longitudes and latitudes; the older "crs" member
// makes GDAL read a file or fetch an address it names, which bytes sent by
// someone else must never make a service do.
bool names_a_crs(const CPLJSONObject& o) {
  // Searches depth first and ignores case. A feature's own attribute called CRS counts too, so a
  // file with {"properties": {"CRS": 1}} in one feature is refused as a whole.
  if (o.GetType() == CPLJSONObject::Type::Array) {
    const CPLJSONArray a = o.ToArray();
    for (int k = 0; k < a.Size(); ++k)
      if (names_a_crs(a[k])) return true;
    return false;
  }
  if (o.GetType() != CPLJSONObject::Type::Object) return false;
  for (const CPLJSONObject& c : o.GetChildren())
    if (EQUAL(c.GetName().c_str(), "crs") || names_a_crs(c)) return true;
  return false;
}

CPLHTTPResult* no_fetch(const char*, CSLConstList, GDALProgressFunc, void*, CPLHTTPFetchWriteFunc, void*, void*) {
  // GDAL frees the result with its own allocator, so the struct and the message must come from
  // CPLCalloc and CPLStrdup. The non-zero status makes it look like a failed fetch.
  auto* r = static_cast<CPLHTTPResult*>(CPLCalloc(1, sizeof(CPLHTTPResult)));
  r->nStatus = 1;
  r->pszErrBuf = CPLStrdup("a layer read from memory fetches nothing");
  return r;
}

// While alive, this thread's GDAL fetches no address (a layer held in
// memory came from elsewhere); a second guard behind names_a_crs.
class NoFetch {
 public:
  // `on_` is kept so that the destructor pops exactly what was pushed. With `on` false, as for a
  // file on disk, the object does nothing.
  explicit NoFetch(bool on) : on_(on) {
    if (on_) CPLHTTPPushFetchCallback(no_fetch, nullptr);
  }
  ~NoFetch() {
    if (on_) CPLHTTPPopFetchCallback();
  }
  NoFetch(const NoFetch&) = delete;
  NoFetch& operator=(const NoFetch&) = delete;

 private:
  bool on_;
};

// Reads one layer front to back. open() has to succeed before any other method is called, since
// they use the layer and the transformations it sets. Three systems are in play: src_ of the
// layer, data_ of the database and out_ of the output.
class GdalSiteLayer final : public SiteLayer {
 public:
  // Each member is checked because open() may have stopped halfway. The memory file goes last: the
  // dataset reads from it until it is closed.
  ~GdalSiteLayer() override {
    Quiet q;
    if (to_data_) OCTDestroyCoordinateTransformation(to_data_);
    if (to_out_) OCTDestroyCoordinateTransformation(to_out_);
    if (data_to_out_) OCTDestroyCoordinateTransformation(data_to_out_);
    if (ds_) GDALClose(ds_);
    if (!memory_name_.empty()) VSIUnlink(memory_name_.c_str());
  }

  bool open(const SiteLayerRequest& s, std::string& error) {
    request_ = s;
    std::string name = s.path;
    if (s.content) {
      CPLJSONDocument doc;
      // The whole text is parsed once here, before GDAL's driver sees it, because the driver would
      // act on a "crs" member while opening.
      if (s.format == Format::geojson && doc.LoadMemory(*s.content) && names_a_crs(doc.GetRoot())) {
        error = quoted(s.path) + ": a \"crs\" member is not taken: give GeoJSON's longitudes and latitudes";
        return false;
      }
      // A file of GDAL's memory, over the caller's bytes (not copied), named
      // after this layer so that layers open at once never meet.
      char unique[64];
      std::snprintf(unique, sizeof unique, "/vsimem/kelvor-sites-%p", static_cast<void*>(this));
      memory_name_ = unique;
      // FALSE leaves the bytes with the caller, who must keep them alive and unchanged as long as
      // this layer exists. The const_cast only satisfies the signature; the dataset is opened
      // read-only.
      VSILFILE* f = VSIFileFromMemBuffer(memory_name_.c_str(),
                                         reinterpret_cast<GByte*>(const_cast<char*>(s.content->data())),
                                         static_cast<vsi_l_offset>(s.content->size()), FALSE);
      if (!f) {
        memory_name_.clear();
        error = "cannot read " + quoted(s.path) + ": " + gdal_message("no memory for it");
        return false;
      }
      // Closes the handle, not the file: the name stays in /vsimem for GDALOpenEx until the
      // destructor unlinks it.
      VSIFCloseL(f);
      name = memory_name_;
    } else {
      struct stat st {};
      // stat follows links, so a link to a regular file is accepted.
      if (::stat(s.path.c_str(), &st) != 0) {
        error = "cannot read " + quoted(s.path) + ": " + std::strerror(errno);
        return false;
      }
      // A pipe or a device may never end, or be read only once.
      if (!S_ISREG(st.st_mode)) {
        error = "cannot read " + quoted(s.path) + ": it is not a regular file";
        return false;
      }
    }
    // With a list of one driver, a file of another format fails to open instead of being picked up
    // by whichever driver recognizes it.
    const char* drivers[] = {driver_of(s.format), nullptr};
    CPLStringList oo;
    if (s.format == Format::csv) {
      if (!s.wkt_field.empty()) oo.SetNameValue("GEOM_POSSIBLE_NAMES", s.wkt_field.c_str());
      if (!s.x_field.empty()) oo.SetNameValue("X_POSSIBLE_NAMES", s.x_field.c_str());
      if (!s.y_field.empty()) oo.SetNameValue("Y_POSSIBLE_NAMES", s.y_field.c_str());
      // The columns that give the point are not repeated among the attributes.
      oo.SetNameValue("KEEP_GEOM_COLUMNS", "NO");
      oo.SetNameValue("AUTODETECT_TYPE", "NO");  // the cells as typed
    }
    CPLErrorReset();
    // Covers the opening only; next() sets up its own guard for each read.
    const NoFetch no_fetch(s.content != nullptr);
    ds_ = static_cast<GDALDataset*>(
        GDALOpenEx(name.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, oo.List(), nullptr));
    if (!ds_) {
      error = "cannot read " + quoted(s.path) + " as " + driver_of(s.format) + ": " +
              gdal_message("the file is damaged or of another format");
      return false;
    }
    // A layer is never chosen silently. A GeoPackage with the layers sites and roads and no
    // --layer is refused with both names in the message.
    const int n = ds_->GetLayerCount();
    if (!s.layer.empty()) {
      layer_ = ds_->GetLayerByName(s.layer.c_str());
      if (!layer_) {
        error = quoted(s.path) + " has no layer " + quoted(s.layer) + " (its layers: " + layer_names() + ")";
        return false;
      }
    } else if (n == 1) {
      layer_ = ds_->GetLayer(0);
    } else if (n == 0) {
      error = quoted(s.path) + " holds no layer";
      return false;
    } else {
      error = quoted(s.path) + " holds " + std::to_string(n) + " layers: name one with --layer (" + layer_names() + ")";
      return false;
    }
    OGRFeatureDefn* defn = layer_->GetLayerDefn();
    // fields_ keeps the layer's field order, and next() relies on it: position k here is GDAL's
    // field index k.
    for (int k = 0; k < defn->GetFieldCount(); ++k) {
      const OGRFieldDefn* f = defn->GetFieldDefn(k);
      fields_.push_back({f->GetNameRef(), type_of(f->GetType())});
    }
    if (s.format == Format::csv && layer_->GetGeomType() == wkbNone) {
      error = quoted(s.path) + ": no geometry column found; give --wkt-field NAME or --x-field and --y-field";
      return false;
    }

    // The systems: the layer's (or the one assumed), the database's, the output's.
    const OGRSpatialReference* own = layer_->GetSpatialRef();
    // The layer's own system wins, and assume_crs counts only when there is none. A copy is taken
    // so that the axis order can be set without touching the layer's object.
    if (own) {
      src_ = *own;
      src_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    } else if (s.assume_crs.empty()) {
      error = quoted(s.path) + " has no coordinate system; give --assume-crs (EPSG:4269 for plain NAD83 "
              "longitudes and latitudes)";
      return false;
    } else if (!crs_from_text(s.assume_crs, src_, error)) {
      error = "--assume-crs: " + error;
      return false;
    }
    if (!crs_from_text(s.data_crs, data_, error)) {
      error = "the database's coordinate system: " + error;
      return false;
    }
    if (!s.output_crs.empty()) {
      if (!crs_from_text(s.output_crs, out_, error)) {
        error = "--output-crs: " + error;
        return false;
      }
    } else {
      // Without --output-crs the results stay in the layer's own or assumed system, and the site's
      // coordinates are written as read.
      out_ = src_;
    }
    // to_data_ carries a site to the stations' system for the estimate, and data_to_out_ carries
    // database positions to the output. to_out_ exists only when an output system was asked for;
    // next() takes its absence to mean no change.
    to_data_ = OCTNewCoordinateTransformation(OGRSpatialReference::ToHandle(&src_),
                                              OGRSpatialReference::ToHandle(&data_));
    data_to_out_ = OCTNewCoordinateTransformation(OGRSpatialReference::ToHandle(&data_),
                                                  OGRSpatialReference::ToHandle(&out_));
    if (!s.output_crs.empty())
      to_out_ = OCTNewCoordinateTransformation(OGRSpatialReference::ToHandle(&src_),
                                               OGRSpatialReference::ToHandle(&out_));
    if (!to_data_ || !data_to_out_ || (!s.output_crs.empty() && !to_out_)) {
      // The database is named when to_data_ is the one missing; otherwise one of the two towards
      // the output failed.
      error = quoted(s.path) + ": no transformation between its coordinate system and " +
              (to_data_ ? "the output's" : "the database's") + ": " + gdal_message("PROJ found none");
      return false;
    }
    layer_->ResetReading();
    return true;
  }

  const std::vector<LayerField>& fields() const override { return fields_; }

  long long count() override {
    Quiet q;
    // FALSE means no scan of the file just to count, so GDAL may answer -1 when the number is not
    // readily known.
    return layer_->GetFeatureCount(FALSE);
  }

  bool next(SiteFeature& f, std::string& error) override {
    Quiet q;
    const NoFetch no_fetch(request_.content != nullptr);
    CPLErrorReset();
    // False is returned both at the end and on a failed read, and only the second sets `error`.
    // The caller must therefore pass in an empty `error` and look at it afterwards. A feature that
    // cannot be used as a site still returns true, with the reason in `problem`.
    OGRFeature* raw = layer_->GetNextFeature();
    if (!raw) {
      if (CPLGetLastErrorType() >= CE_Failure) {
        error = "cannot read " + quoted(request_.path) + " after feature " + std::to_string(number_) + ": " +
                gdal_message("a read failed");
        return false;
      }
      return false;
    }
    std::unique_ptr<OGRFeature, void (*)(OGRFeature*)> feature(raw, OGRFeature::DestroyFeature);
    f.fid = feature->GetFID();
    // Counts features from 1 in reading order, apart from the fid, which may have gaps. In the
    // message above it is the number of features already handed out.
    f.number = ++number_;
    // `f` may be reused from the last feature, so everything is reset first. A null field keeps an
    // empty text and is_null 1, which tells it from a field holding an empty string.
    f.values.assign(fields_.size(), std::string());
    f.is_null.assign(fields_.size(), 1);
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      const int i = static_cast<int>(k);
      if (!feature->IsFieldSetAndNotNull(i)) continue;
      f.is_null[k] = 0;
      switch (fields_[k].type) {
        case LayerField::Type::integer: f.values[k] = std::to_string(feature->GetFieldAsInteger64(i)); break;
        // The fewest digits that give the stored double back: a value typed
        // as 125.5 reads as 125.5, as a CSV cell would.
        case LayerField::Type::real: f.values[k] = shortest_double(feature->GetFieldAsDouble(i)); break;
        default: f.values[k] = feature->GetFieldAsString(i); break;
      }
    }
    // From here each early return leaves wkb empty. Attributes are already filled in, so a site
    // with a problem can still be written with its own columns.
    f.problem.clear();
    f.wkb.clear();
    f.lon = f.lat = 0.0;
    const OGRGeometry* g = feature->GetGeometryRef();
    if (!g) {
      f.problem = "the feature has no geometry: give the site's point";
      return true;
    }
    // Tested before the type, so an empty polygon is called empty and not told to be a point.
    if (g->IsEmpty()) {
      f.problem = "the geometry is empty: give the site's point";
      return true;
    }
    // Flattened, so points with Z or M are accepted; only their x and y are used further on.
    if (wkbFlatten(g->getGeometryType()) != wkbPoint) {
      f.problem = not_a_point(g->getGeometryType());
      return true;
    }
    const OGRPoint* p = g->toPoint();
    double x = p->getX(), y = p->getY();
    if (!std::isfinite(x) || !std::isfinite(y)) {
      f.problem = "the point has no finite coordinates";
      return true;
    }
    // Transforms x and y in place. The second check for finite values is needed because PROJ marks
    // a point it cannot place with infinity.
    if (!OCTTransform(to_data_, 1, &x, &y, nullptr) || !std::isfinite(x) || !std::isfinite(y)) {
      f.problem = "the point cannot be transformed to the database's coordinate system";
      return true;
    }
    f.lon = x;
    f.lat = y;
    // Built again from the original coordinates, as x and y now hold the database's. A failure
    // here comes after lon and lat are set, so those stay filled while wkb is empty.
    OGRPoint out(p->getX(), p->getY());
    if (to_out_ && out.transform(OGRCoordinateTransformation::FromHandle(to_out_)) != OGRERR_NONE) {
      f.problem = "the point cannot be transformed to the output's coordinate system";
      return true;
    }
    f.wkb = wkb_of(out);
    return true;
  }

  std::string output_crs_wkt() const override {
    char* wkt = nullptr;
    const char* options[] = {"FORMAT=WKT2_2018", nullptr};
    // An empty text means there is no system to write. The string belongs to GDAL's allocator, so
    // CPLFree releases it on both paths.
    if (out_.IsEmpty() || out_.exportToWkt(&wkt, options) != OGRERR_NONE) {
      CPLFree(wkt);
      return "";
    }
    std::string s = wkt;
    CPLFree(wkt);
    return s;
  }

  bool to_output(double lon, double lat, double& x, double& y) const override {
    Quiet q;
    // x and y go in as longitude and latitude and are overwritten in place; use them only when the
    // result is true.
    x = lon;
    y = lat;
    return OCTTransform(data_to_out_, 1, &x, &y, nullptr) && std::isfinite(x) && std::isfinite(y);
  }

 private:
  std::string layer_names() const {
    std::string s;
    for (int k = 0; k < ds_->GetLayerCount(); ++k) s += (k ? ", " : "") + quoted(ds_->GetLayer(k)->GetName());
    return s;
  }

  SiteLayerRequest request_;
  GDALDataset* ds_ = nullptr;
  // Owned by ds_, like every layer: it is not freed separately and is invalid once ds_ is closed.
  OGRLayer* layer_ = nullptr;
  std::vector<LayerField> fields_;
  OGRSpatialReference src_, data_, out_;
  OGRCoordinateTransformationH to_data_ = nullptr, to_out_ = nullptr, data_to_out_ = nullptr;
  std::size_t number_ = 0;
  std::string memory_name_;  // the /vsimem file over a caller's bytes
};

OGRFieldType ogr_type(LayerField::Type t) {
  switch (t) {
    case LayerField::Type::integer: return OFTInteger64;
    // GDAL binds a 64-bit integer through its text: a 32-bit one is bound
    // as it is, at less than half the cost of a row of them.
    case LayerField::Type::small: return OFTInteger;
    case LayerField::Type::real: return OFTReal;
    default: return OFTString;
  }
}

// A layer being written: one feature refilled for every row (every field is
// set, or set null, each time, so nothing of the last row stays), and the
// fields' types looked up once.
struct Sink {
  OGRLayer* layer = nullptr;
  std::unique_ptr<OGRFeature, void (*)(OGRFeature*)> feature{nullptr, OGRFeature::DestroyFeature};
  std::vector<OGRFieldType> types;

  // Call it after the layer has all its fields. The feature and the types are taken from the
  // definition as it stands, and add() writes only as many fields as `types` lists.
  void bind(OGRLayer* l) {
    layer = l;
    feature.reset(OGRFeature::CreateFeature(l->GetLayerDefn()));
    const OGRFeatureDefn* d = l->GetLayerDefn();
    types.clear();
    for (int k = 0; k < d->GetFieldCount(); ++k) types.push_back(d->GetFieldDefn(k)->GetType());
  }
};

// Writes the sites layer and, when asked for, the estimates table and the pool lines. create()
// comes first, then the rows in whatever order, then close(), which alone reports whether the end
// of the file was written; the destructor closes silently.
class GdalResults final : public ResultLayers {
 public:
  ~GdalResults() override {
    Quiet q;
    release();
    if (ds_) GDALClose(ds_);
  }

  bool create(const ResultRequest& s, std::string& error) {
    request_ = s;
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName(driver_of(s.format));
    if (!drv) {
      error = std::string("this GDAL has no ") + driver_of(s.format) + " driver";
      return false;
    }
    // The file is a temporary in a private folder, renamed over its target
    // only once written, closed and synced: a journal and a sync per
    // transaction would guard nothing.
    CPLSetThreadLocalConfigOption("OGR_SQLITE_JOURNAL", "OFF");
    CPLSetThreadLocalConfigOption("OGR_SQLITE_SYNCHRONOUS", "OFF");
    CPLErrorReset();
    ds_ = drv->Create(s.path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    // Null removes the two settings from this thread again, so other databases it opens later keep
    // their journal and sync.
    CPLSetThreadLocalConfigOption("OGR_SQLITE_JOURNAL", nullptr);
    CPLSetThreadLocalConfigOption("OGR_SQLITE_SYNCHRONOUS", nullptr);
    if (!ds_) {
      error = gdal_message("the file cannot be created");
      return false;
    }
    OGRSpatialReference srs;
    // An empty or unreadable WKT leaves the layers without a coordinate system and does not stop
    // the writing.
    const bool has_srs = !s.crs_wkt.empty() && srs.importFromWkt(s.crs_wkt.c_str()) == OGRERR_NONE;
    if (has_srs) srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    CPLStringList lco;
    switch (s.format) {
      case Format::shp: lco.SetNameValue("ENCODING", "UTF-8"); break;
      case Format::csv: lco.SetNameValue("GEOMETRY", "AS_WKT"); break;
      // Without an index the features stream to the file as they come.
      case Format::fgb: lco.SetNameValue("SPATIAL_INDEX", "NO"); break;
      case Format::geojson: lco.SetNameValue("WRITE_NAME", "NO"); break;
      default: break;
    }
    OGRLayer* sites = ds_->CreateLayer(s.layer_name.c_str(), has_srs ? &srs : nullptr,
                                       static_cast<OGRwkbGeometryType>(s.geometry), lco.List());
    if (!sites || !add_fields(sites, s.site_fields, error)) return fail(error, "the sites layer");
    sites_.bind(sites);
    // Without long fields no table is made and long_.layer stays null, which add_long_row takes as
    // leave to drop its rows and report success.
    if (!s.long_fields.empty()) {
      OGRLayer* rows = ds_->CreateLayer("estimates", nullptr, wkbNone, nullptr);
      if (!rows || !add_fields(rows, s.long_fields, error)) return fail(error, "the estimates table");
      long_.bind(rows);
    }
    if (s.pool_lines) {
      OGRLayer* lines = ds_->CreateLayer("pool_lines", has_srs ? &srs : nullptr, wkbLineString, nullptr);
      // add_pool_line fills its values by position, so a change of these four fields or their
      // order must be made there too.
      if (!lines || !add_fields(lines,
                                {{"site_id", LayerField::Type::text},
                                 {"station", LayerField::Type::integer},
                                 {"rank", LayerField::Type::small},
                                 {"distance", LayerField::Type::real}},
                                error))
        return fail(error, "the pool lines layer");
      lines_.bind(lines);
    }
    // Only after the layers and fields exist, so that the transactions hold features alone.
    begin();
    return true;
  }

  bool add_site(const std::vector<OutValue>& values, const std::vector<unsigned char>& wkb,
                std::string& error) override {
    Quiet q;
    OGRGeometry* g = nullptr;
    if (!wkb.empty() && OGRGeometryFactory::createFromWkb(wkb.data(), nullptr, &g, wkb.size()) != OGRERR_NONE) {
      error = "a geometry that cannot be written";
      return false;
    }
    // `g` passes to add(), which hands it to the feature; it must not be freed here. It is null
    // for a site without a point.
    return add(sites_, values, g, error);
  }

  bool add_long_row(const std::vector<OutValue>& values, std::string& error) override {
    Quiet q;
    return !long_.layer || add(long_, values, nullptr, error);
  }

  bool add_pool_line(const std::string& site_id, long long station, int rank, double distance, double x0, double y0,
                     double x1, double y1, std::string& error) override {
    Quiet q;
    if (!lines_.layer) return true;
    // add() takes over the line. The four coordinates must already be in the output's system,
    // since the layer carries that one and nothing is transformed here.
    auto* line = new OGRLineString();
    line->addPoint(x0, y0);
    line->addPoint(x1, y1);
    std::vector<OutValue> v(4);
    v[0].text = site_id;
    v[0].null = false;
    // The number travels as a double, exact up to 2^53, and add() rounds it back to a 64-bit
    // integer.
    v[1].number = static_cast<double>(station);
    v[1].null = false;
    v[2].number = rank;
    v[2].null = false;
    v[3].number = distance;
    v[3].null = false;
    return add(lines_, v, line, error);
  }

  bool close(std::string& error) override {
    Quiet q;
    if (!ds_) return true;
    release();
    // Commits what came after the last full batch. Of 50,000 rows, add() has committed 40,000 and
    // the last 10,000 are written here.
    if (in_transaction_ && ds_->CommitTransaction() != OGRERR_NONE) {
      error = gdal_message("the last features could not be written");
      GDALClose(ds_);
      ds_ = nullptr;
      return false;
    }
    in_transaction_ = false;
    // GDALClose writes buffered data, and its failure is read from the error state. Clearing that
    // first keeps an older error from being taken for one of closing.
    CPLErrorReset();
    GDALClose(ds_);
    ds_ = nullptr;
    if (CPLGetLastErrorType() >= CE_Failure) {
      error = gdal_message("the file could not be completed");
      return false;
    }
    return true;
  }

 private:
  // The refilled features go before their layers do.
  void release() {
    for (Sink* k : {&sites_, &long_, &lines_}) {
      k->feature.reset();
      k->layer = nullptr;
    }
  }

  bool fail(std::string& error, const std::string& what) {
    // A message from add_fields already names the field and is kept; a refused CreateLayer left
    // none, so one is made here.
    if (error.empty()) error = "cannot create " + what + ": " + gdal_message("GDAL refused it");
    return false;
  }

  bool add_fields(OGRLayer* layer, const std::vector<OutField>& fields, std::string& error) {
    for (const OutField& f : fields) {
      OGRFieldDefn d(f.name.c_str(), ogr_type(f.type));
      // A shapefile's text field holds at most 254 bytes.
      if (request_.format == Format::shp && ogr_type(f.type) == OFTString) d.SetWidth(254);
      if (request_.format == Format::shp && f.type == LayerField::Type::integer) d.SetType(OFTInteger64);
      CPLErrorReset();
      // FALSE forbids the driver to settle for a similar field: it must make what was asked or
      // fail.
      if (layer->CreateField(&d, FALSE) != OGRERR_NONE) {
        error = "cannot create the field '" + f.name + "': " + gdal_message("GDAL refused it");
        return false;
      }
    }
    return true;
  }

  void begin() {
    // For a format without transactions the flag stays false, and both add() and close() then skip
    // committing.
    if (ds_->TestCapability(ODsCTransactions) && ds_->StartTransaction() == OGRERR_NONE) in_transaction_ = true;
  }

  // Writes one row; takes `geometry` (may be null).
  bool add(Sink& sink, const std::vector<OutValue>& values, OGRGeometry* geometry, std::string& error) {
    OGRFeature& f = *sink.feature;
    // GDAL puts the new row's id into the feature. Left there, it would make the next
    // CreateFeature ask for the same id.
    f.SetFID(OGRNullFID);
    // The feature owns the geometry from here and frees the last row's. Passing null clears it, so
    // a site without a point does not inherit its predecessor's.
    f.SetGeometryDirectly(geometry);
    const std::size_t n = sink.types.size();
    for (std::size_t k = 0; k < n; ++k) {
      const int i = static_cast<int>(k);
      // A row shorter than the layer is filled up with nulls, and values beyond the layer's fields
      // are ignored.
      if (k >= values.size() || values[k].null) {
        f.SetFieldNull(i);
        continue;
      }
      const OutValue& v = values[k];
      switch (sink.types[k]) {
        // Numbers arrive as doubles and are rounded, not cut off: 2.9999999 is stored as 3.
        case OFTInteger: f.SetField(i, static_cast<int>(std::lround(v.number))); break;
        case OFTInteger64: f.SetField(i, static_cast<GIntBig>(std::llround(v.number))); break;
        case OFTReal: f.SetField(i, v.number); break;
        default: f.SetField(i, v.text.c_str()); break;
      }
    }
    CPLErrorReset();
    if (sink.layer->CreateFeature(&f) != OGRERR_NONE) {
      error = gdal_message("a feature could not be written");
      return false;
    }
    // One counter serves all three sinks, as they share the dataset's transaction: a site row and
    // its long rows each count as one.
    if (in_transaction_ && ++since_commit_ >= FEATURES_PER_TRANSACTION) {
      since_commit_ = 0;
      if (ds_->CommitTransaction() != OGRERR_NONE) {
        // Cleared so that close() does not try to commit a transaction that has already failed.
        in_transaction_ = false;
        error = gdal_message("features could not be written");
        return false;
      }
      in_transaction_ = false;
      begin();
    }
    return true;
  }

  ResultRequest request_;
  GDALDataset* ds_ = nullptr;
  Sink sites_, long_, lines_;
  bool in_transaction_ = false;
  long long since_commit_ = 0;
};

std::unique_ptr<SiteLayer> open_sites(const SiteLayerRequest& request, std::string& error) {
  // Exceptions are turned into `error` and a null result here, so the caller has one way of
  // failing to handle. A half-opened layer is cleaned up by its destructor.
  try {
    Quiet q;
    init();
    auto layer = std::make_unique<GdalSiteLayer>();
    if (!layer->open(request, error)) return nullptr;
    return layer;
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

std::unique_ptr<ResultLayers> create_results(const ResultRequest& request, std::string& error) {
  try {
    Quiet q;
    init();
    auto out = std::make_unique<GdalResults>();
    if (!out->create(request, error)) return nullptr;
    return out;
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

bool geographic_crs(const std::string& text, std::string& name, std::string& wkt, std::string& error) {
  Quiet q;
  init();
  OGRSpatialReference srs;
  if (!crs_from_text(text, srs, error)) return false;
  // EPSG:4269 passes; a projected system such as EPSG:26917, in metres, is refused.
  if (!srs.IsGeographic()) {
    error = "'" + text + "' is not a geographic coordinate system (the stations' positions are longitudes and "
            "latitudes; give e.g. EPSG:4269)";
    return false;
  }
  const char* n = srs.GetName();
  // `name` and `wkt` are written only past the checks above, and `wkt` keeps the caller's value if
  // the export fails.
  name = n ? n : text;
  char* w = nullptr;
  const char* options[] = {"FORMAT=WKT2_2018", nullptr};
  if (srs.exportToWkt(&w, options) == OGRERR_NONE && w) wkt = w;
  CPLFree(w);
  return true;
}

// 21 bytes: one for the byte order, four for the type and two doubles.
std::vector<unsigned char> point_wkb(double x, double y) { return wkb_of(OGRPoint(x, y)); }

// 41 bytes: one for the byte order, four for the type, four for the number of points and four
// doubles.
std::vector<unsigned char> line_wkb(double x0, double y0, double x1, double y1) {
  OGRLineString line;
  line.addPoint(x0, y0);
  line.addPoint(x1, y1);
  return wkb_of(line);
}

// Filled by position, so the order must match the members of Api. The version comes first, where a
// caller can compare it before using the functions.
const Api API = {API_VERSION, open_sites, create_results, geographic_crs, point_wkb, line_wkb};

}  // namespace

}  // namespace kelvor::gis

// The only symbol made visible by name here. C linkage keeps the name unmangled for a lookup at
// run time, and the table it points to is static, so the caller never frees it.
extern "C" __attribute__((visibility("default"))) const kelvor::gis::Api* kelvor_gis_api() {
  return &kelvor::gis::API;
}
