# Writes the file IN as a C++ raw string constant MAC_HELPER into OUT.
file(READ ${IN} text)
string(FIND "${text}" ")QUILLORA_TEXT\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter")
endif()
file(WRITE ${OUT} "// Generated from updater/mac_helper.sh.\nnamespace quillora {\nextern const char* const MAC_HELPER;\nconst char* const MAC_HELPER = R\"QUILLORA_TEXT(${text})QUILLORA_TEXT\";\n}\n")
