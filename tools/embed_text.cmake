# Writes a C++ source that holds one file's bytes unchanged as a
# `const std::string_view` in namespace vantoro, so the program carries an
# exact copy of a file of the source tree.
#
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_text.cmake
foreach(var INPUT OUTPUT SYMBOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_text.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hex_len)
math(EXPR _size "${_hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
# CMake's regular expressions have no {n}: spell out 16 items per line.
string(REPEAT "'\\\\x[0-9a-f][0-9a-f]'," 16 _line)
string(REGEX REPLACE "(${_line})" "\\1\n    " _bytes "${_bytes}")
get_filename_component(_name "${INPUT}" NAME)

set(_text "// Generated at build time from ${_name}; do not edit.
#include <string_view>

namespace vantoro {
namespace {
constexpr char ${SYMBOL}_bytes[] = {
    ${_bytes}'\\0'};
}  // namespace

extern const std::string_view ${SYMBOL};
const std::string_view ${SYMBOL}{${SYMBOL}_bytes, ${_size}};

}  // namespace vantoro
")

# Rewrite only on change so that dependants are not rebuilt needlessly.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${_text}")
