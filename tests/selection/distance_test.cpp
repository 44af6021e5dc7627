// Distance between two points on the Clarke 1866 plane approximation.
#include "selection/distance.h"

#include <gtest/gtest.h>

#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

float miles(float lat1, float lat2, float long1, float long2) { return corven_distance(lat1, lat2, long1, long2); }

TEST(CorvenDistance, KnownDistancesToTwoDecimals) {
  // One degree of latitude and one of longitude at 30 degrees north.
  struct Case {
    float lat1, lat2, long1, long2;
    const char* expected;  // F6.2
  } cases[] = {
      {30.0f, 31.0f, 97.0f, 97.0f, " 68.88"},
      {30.0f, 30.0f, 97.0f, 98.0f, " 59.96"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_f(miles(c.lat1, c.lat2, c.long1, c.long2), 6, 2), c.expected)
        << c.lat1 << " " << c.long1 << " to " << c.lat2 << " " << c.long2;
}

TEST(CorvenDistance, ZeroForIdenticalPointsAndSymmetric) {
  struct Point {
    float lat, lon;
  } points[] = {{30.0f, 97.0f}, {30.26f, 97.7425f}, {33.95f, 101.35f}, {26.1f, 94.05f}, {31.5f, 97.0f}};
  for (const Point& p : points) EXPECT_EQ(miles(p.lat, p.lat, p.lon, p.lon), 0.0f);
  for (const Point& p : points) {
    for (const Point& r : points) {
      float there = miles(p.lat, r.lat, p.lon, r.lon);
      float back = miles(r.lat, p.lat, r.lon, p.lon);
      EXPECT_EQ(there, back) << p.lat << " " << p.lon << " / " << r.lat << " " << r.lon;
      if (p.lat != r.lat || p.lon != r.lon) {
        EXPECT_GT(there, 0.0f);
      }
    }
  }
}

TEST(CorvenDistance, GrowsWithSeparation) {
  // Along a meridian and along a parallel the distance rises with the angle.
  float last_meridian = 0.0f, last_parallel = 0.0f;
  for (float step = 0.25f; step <= 4.0f; step += 0.25f) {
    float m = miles(30.0f, 30.0f + step, 97.0f, 97.0f);
    float p = miles(30.0f, 30.0f, 97.0f, 97.0f + step);
    EXPECT_GT(m, last_meridian);
    EXPECT_GT(p, last_parallel);
    EXPECT_GT(m, p);  // a degree of longitude is shorter than one of latitude at 30 N
    last_meridian = m;
    last_parallel = p;
  }
}

}  // namespace
