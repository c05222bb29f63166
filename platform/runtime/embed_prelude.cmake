# cmake -DINPUT=prelude.js -DOUTPUT=prelude_source.cpp -P embed_prelude.cmake
# Writes the script as one raw string literal, kPreludeSource.
file(READ "${INPUT}" _script)
string(FIND "${_script}" ")prelude\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the literal's closing delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from platform/runtime/prelude.js; do not edit.\n"
  "namespace platform::runtime {\n"
  "extern const char* const kPreludeSource;\n"
  "const char* const kPreludeSource = R\"prelude(${_script})prelude\";\n"
  "}  // namespace platform::runtime\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
