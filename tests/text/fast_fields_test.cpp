// The 4-column fast field against the laid-out reading rules, over every
// field of four characters from an alphabet of blanks, digits and the
// characters the rules treat specially: whatever it accepts must read to the
// same value by the rules, and it must accept every blanks-then-digits field.
#include "text/fast_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "text/channels.h"
#include "text/diagnostics.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

TEST(FastFields, BlanksThenDigitsReadAsTheLaidOutRules) {
  const std::string alphabet = " 0159+-.,eE\t/x\x80";
  const std::size_t a = alphabet.size();
  int accepted = 0;
  std::string field(4, ' ');
  for (std::size_t code = 0; code < a * a * a * a; ++code) {
    std::size_t c = code;
    for (int k = 0; k < 4; ++k, c /= a) field[static_cast<std::size_t>(k)] = alphabet[c % a];
    int fast = -1;
    const bool took = blanks_then_digits4(field.data(), fast);
    // Blanks, then digits only: the form the fast path exists for.
    const std::size_t first = field.find_first_not_of(' ');
    const bool usual = first == std::string::npos || field.find_first_not_of("0123456789", first) == std::string::npos;
    ASSERT_EQ(took, usual) << "'" << field << "'";
    if (!took) continue;
    ++accepted;
    const std::string text = field + "\n";
    InChannel ch;
    ch.memory = &text;
    ch.name = "field";
    float v = -1.0f;
    read_laid(ch, "F4.0", {Target(v)}, "a field");
    ASSERT_EQ(static_cast<float>(fast), v) << "'" << field << "'";
  }
  EXPECT_EQ(accepted, 1 + 4 + 16 + 64 + 256);  // 4 digits of the alphabet's 0, 1, 5, 9 behind 0..4 blanks
}

}  // namespace
