# cmake -DINPUT=<file> -DOUTPUT=<cpp> -DSYMBOL=<name> -P embed_file.cmake
# Writes a C++ source whose function vantoro::embedded::<name>() answers the
# file's bytes.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hex_len)
math(EXPR _size "${_hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace vantoro::embedded {

namespace {
constexpr char kData[${_size} + 1] = {
    ${_bytes}'\\0'};
}  // namespace

std::string_view ${SYMBOL}() { return std::string_view(kData, ${_size}); }

}  // namespace vantoro::embedded
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
