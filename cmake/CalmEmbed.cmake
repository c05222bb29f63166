# calm_embed_text(TARGET FILE SYMBOL [NAMESPACE ns])
# Compiles the text of FILE into TARGET as `const char* const SYMBOL` (in
# namespace ns when given; declare it `extern` where it is used). The text is
# embedded at build time, so editing FILE rebuilds only what holds it.
function(calm_embed_text target file symbol)
  cmake_parse_arguments(ARG "" "NAMESPACE" "" ${ARGN})
  get_filename_component(_abs "${file}" ABSOLUTE)
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${_abs} -DOUTPUT=${_out} -DSYMBOL=${symbol}
            -DNAMESPACE=${ARG_NAMESPACE} -P "${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake"
    DEPENDS "${_abs}" "${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake"
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE "${_out}")
endfunction()
