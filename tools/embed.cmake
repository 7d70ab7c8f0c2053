# vantoro_embed_text(<target> <symbol> <file>)
#
# Compiles <file> into <target>, byte for byte, as
#   extern const std::string_view vantoro::<symbol>;
# through tools/embed_text.cmake. The source is generated at build time and
# regenerated whenever <file> changes, so the program always carries exactly
# the file of the tree. Declare the symbol where you use it.
function(vantoro_embed_text target symbol file)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${_out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/tools/embed_text.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/tools/embed_text.cmake
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_out})
endfunction()
