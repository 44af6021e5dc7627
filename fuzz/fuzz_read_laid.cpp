// Fuzz target of the laid-out read: the first byte picks one of the program's
// read layouts (and a few more with every descriptor), the rest is the text
// read. Checks besides the sanitizers: every read ends, reals read are
// finite, a stop is a read-error stop, and a 4-column field of blanks, a sign
// and digits reads as strtof reads it.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

struct LayoutCase {
  const char* layout;
  const char* items;  // r real, i integer, t text(30), c text(1), h text(160)
};

const LayoutCase LAYOUTS[] = {
    {"20F4.0", "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},  // the concurrent-record matrix
    {"A160", "h"},                                                     // the database header
    {"A30", "t"},                                                      // a text answer
    {"A1", "c"},                                                       // a one-character answer
    {"A80", "t"},                                                      // a documentation line
    {"I5,F8.3,2X,A4", "irt"},
    {"3(I3,1X),F6.2,/,T5,A,F10.0", "iiirtr"},
    {"F5.2,F5.2,I2", "rri"},
    {"2(F4.1),T2,I3,A2", "rrric"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const LayoutCase& lc = LAYOUTS[data[0] % (sizeof LAYOUTS / sizeof LAYOUTS[0])];
  const unsigned recover = (data[0] >> 4) & 3;
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  InChannel ch = memory_channel(content);

  float reals[64];
  int32_t ints[64];
  char texts[64][30];
  char chars[64][1];
  char header[160];
  std::vector<Target> targets;
  std::size_t nr = 0, ni = 0, nt = 0, nc = 0;
  for (const char* p = lc.items; *p; ++p) {
    switch (*p) {
      case 'r': reals[nr] = 0.0f; targets.emplace_back(reals[nr++]); break;
      case 'i': ints[ni] = 0; targets.emplace_back(ints[ni++]); break;
      case 't': targets.emplace_back(texts[nt++]); break;
      case 'c': targets.emplace_back(chars[nc++]); break;
      case 'h': targets.emplace_back(header); break;
    }
  }
  const std::size_t n = targets.size();

  try {
    for (int reads = 0; reads < 100000; ++reads) {
      ReadResult res = read_laid(ch, lc.layout, targets.data(), n, "fuzz fields", recover);
      for (std::size_t k = 0; k < nr; ++k)
        if (!std::isfinite(reals[k])) __builtin_trap();
      if (res == ReadResult::end_of_input) break;
      if (ch.memory_pos >= content.size() + 1) break;
    }
  } catch (const StopError& s) {
    check_stop(s);
  }

  // One F4.0 field of blanks around a sign and digits: strtof's value.
  if (content.size() >= 4 && content.find_first_of(",\n") >= 4) {
    std::string field = content.substr(0, 4), packed;
    bool simple = true;
    for (char c : field) {
      if (c == ' ') continue;
      bool sign = (c == '+' || c == '-') && packed.empty();
      if (!sign && !(c >= '0' && c <= '9')) simple = false;
      packed.push_back(c);
    }
    if (simple && packed.find_first_of("0123456789") != std::string::npos &&
        packed.find_first_of("+-", 1) == std::string::npos) {
      float want = std::strtof(packed.c_str(), nullptr);
      InChannel again = memory_channel(content);
      float got = 12345.0f;
      read_laid(again, "F4.0", {got}, "one field", RECOVER_END | RECOVER_BAD);
      if (std::memcmp(&got, &want, sizeof got) != 0) __builtin_trap();
    }
  }
  return 0;
}
