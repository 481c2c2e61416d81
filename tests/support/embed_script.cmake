# Writes a C++ source that holds a script file's text as one string, so that a
# test can run the script in the page without the page ever carrying it.
#   cmake -DIN=file.js -DOUT=file.cpp -DNAME=identifier -P embed_script.cmake
file(READ "${IN}" text)
string(FIND "${text}" ")embedded_js\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the text that ends the embedded string")
endif()
file(WRITE "${OUT}.part" "// Made by tests/support/embed_script.cmake from ${IN}.\nnamespace quillora::test {\nextern const char* const ${NAME};\nconst char* const ${NAME} = R\"embedded_js(${text})embedded_js\";\n}\n")
file(RENAME "${OUT}.part" "${OUT}")
