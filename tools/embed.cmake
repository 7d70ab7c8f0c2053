# vantoro_embed_text(<target> <symbol> <file>)
#
# Compiles <file> into <target>, byte for byte, as
#   std::string_view vantoro::embedded::<symbol>();
# The source is generated at build time and regenerated whenever <file>
# changes, so the program always carries exactly the file in the tree.
# Declare the function yourself where you use it.
set(VANTORO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(vantoro_embed_text target symbol file)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${_out} -DSYMBOL=${symbol} -P ${VANTORO_EMBED_SCRIPT}
    DEPENDS ${file} ${VANTORO_EMBED_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_out})
endfunction()
