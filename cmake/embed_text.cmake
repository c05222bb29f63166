# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name [-DNAMESPACE=ns] -P embed_text.cmake
# Writes INPUT as one raw string literal, `const char* const SYMBOL`.
file(READ "${INPUT}" _text)
string(FIND "${_text}" ")embedded\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the literal's closing delimiter")
endif()
set(_open "")
set(_close "")
if(NAMESPACE)
  set(_open "namespace ${NAMESPACE} {\n")
  set(_close "}  // namespace ${NAMESPACE}\n")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; edit that file instead.\n"
  "${_open}"
  "extern const char* const ${SYMBOL};\n"
  "const char* const ${SYMBOL} = R\"embedded(${_text})embedded\";\n"
  "${_close}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
