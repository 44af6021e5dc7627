/*
 * Pins fixed-width and free-form number rendering to exact strings.
 */
#include "report/textfmt.h"

#include <gtest/gtest.h>

TEST(LaidOutWrite, FieldRenderings) {
  EXPECT_EQ(format_f(0.0001f, 6, 4), "0.0001");
  EXPECT_EQ(format_f(-0.05f, 6, 4), "-.0500");
  // 1234.5000 needs nine characters, one over the width, so asterisks fill it.
  EXPECT_EQ(format_f(1234.5f, 8, 4), "********");
  EXPECT_EQ(render_free({"abc", 0.5f, int32_t{3}}), " abc  0.5 3\n");
}
