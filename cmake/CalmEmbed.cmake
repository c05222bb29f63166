# calm_embed_text(TARGET FILE SYMBOL)
# Compiles the text of FILE into TARGET as `extern const char SYMBOL[]`
# (declare it yourself where it is used). The text is read when CMake
# configures, and CMake configures again when the file changes.
function(calm_embed_text target file symbol)
  get_filename_component(_abs "${file}" ABSOLUTE)
  file(READ "${_abs}" _text)
  # A raw string literal, with a delimiter the text cannot end early.
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
  file(CONFIGURE OUTPUT "${_out}"
       CONTENT "// Generated from ${_abs}; edit that file instead.\nextern const char ${symbol}[];\nconst char ${symbol}[] = R\"calm_embedded(@_text@)calm_embedded\";\n"
       @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_abs}")
  target_sources(${target} PRIVATE "${_out}")
endfunction()
