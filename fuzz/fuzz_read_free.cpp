// Fuzz target of the free-form read: the input, less its first byte, is the
// text read; the first byte picks the items read and the failures recovered.
// Checks besides the sanitizers: every read ends, reals read are finite, a
// stop is a read-error stop, and a lone plain decimal reads as strtof reads it.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

// [sign] digits [. digits], nothing else.
bool plain_decimal(const std::string& s) {
  std::size_t p = 0, digits = 0;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  bool point = false;
  for (; p < s.size(); ++p) {
    if (s[p] >= '0' && s[p] <= '9') {
      ++digits;
    } else if (s[p] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  InChannel ch = memory_channel(content);

  float r[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int32_t i[2] = {0, 0};
  char text[8];
  std::memset(text, 'x', sizeof text);
  // Item lists like the program's: one integer, three reals, a 22-value
  // record, or a mix of every kind.
  Target one_int[] = {i[0]};
  Target three_reals[] = {r[0], r[1], r[2]};
  Target mix[] = {r[0], i[0], text, r[1], i[1], r[2], r[3]};
  float record[22] = {};
  Target rec[22] = {record[0],  record[1],  record[2],  record[3],  record[4],  record[5],
                    record[6],  record[7],  record[8],  record[9],  record[10], record[11],
                    record[12], record[13], record[14], record[15], record[16], record[17],
                    record[18], record[19], record[20], record[21]};
  const Target* lists[4] = {one_int, three_reals, mix, rec};
  const std::size_t counts[4] = {1, 3, 7, 22};
  const int which = mode & 3;
  const unsigned recover = (mode >> 2) & 3;

  try {
    for (int reads = 0; reads < 100000; ++reads) {
      ReadResult res = read_free(ch, lists[which], counts[which], "fuzz items", recover);
      for (float v : r)
        if (!std::isfinite(v)) __builtin_trap();
      for (float v : record)
        if (!std::isfinite(v)) __builtin_trap();
      if (res == ReadResult::end_of_input) break;
      if (ch.memory_pos >= content.size() + 1) break;
    }
  } catch (const StopError& s) {
    check_stop(s);
  }

  // A single plain decimal on one line: the value strtof gives.
  std::string token = content;
  if (!token.empty() && token.back() == '\n') token.pop_back();
  if (token.size() < 64 && plain_decimal(token)) {
    float want = std::strtof(token.c_str(), nullptr);
    if (std::isfinite(want)) {
      InChannel again = memory_channel(content);
      float got = 12345.0f;
      read_free(again, {got}, "one real", RECOVER_END | RECOVER_BAD);
      if (std::memcmp(&got, &want, sizeof got) != 0) __builtin_trap();
    }
  }
  return 0;
}
