# How the tests' own code is compiled; included by each folder of test code.
# Lightly optimised with line tables only, whatever the build type (Debug
# keeps its own): optimising the many test bodies with full debug information
# more than doubled the build, and their speed does not matter. The code
# under test keeps the build's flags.
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-Og>" "$<$<NOT:$<CONFIG:Debug>>:-g1>")
# In an AddressSanitizer tree the checks are for the program's code, which
# stays instrumented, and the run-time (its allocator, interceptors and leak
# check) covers the whole process; instrumenting the test programs' own code
# as well doubled that tree's build. ThreadSanitizer needs every access seen,
# so its tree instruments everything.
if(QUILLORA_SANITIZE MATCHES "address")
  add_compile_options(-fno-sanitize=all)
endif()
