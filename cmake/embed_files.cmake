# Writes OUTPUT: a C++ source holding each file of FILES (named relative to
# BASE) as bytes, for the programs that serve them without a share folder.
#   cmake -DOUTPUT=... -DBASE=... -DFILES=a,b -P embed_files.cmake
string(REPLACE "," ";" FILES "${FILES}")
set(body "// Generated from the files under ${BASE}; do not edit.\n#include \"serve/assets.h\"\n\nnamespace kelvor::serve {\n\nnamespace {\n")
set(table "")
set(n 0)
foreach(f ${FILES})
  file(READ ${BASE}/${f} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char file_${n}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"/${f}\", reinterpret_cast<const char*>(file_${n}), ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND body "\n}  // namespace\n\nconst std::vector<Asset>& embedded_assets() {\n  static const std::vector<Asset> assets = {\n${table}  };\n  return assets;\n}\n\n}  // namespace kelvor::serve\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
