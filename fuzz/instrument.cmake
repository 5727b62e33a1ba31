# Included from the top-level CMakeLists.txt before any target exists, when ZXM_BUILD_FUZZERS is
# ON: every object of the build gets libFuzzer's coverage hooks, and the build is a sanitizer
# build (ZXM_SANITIZE), so that the fuzz targets see into the library code they drive. The
# programs and tests of such a build are instrumented too and still link (without libFuzzer).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZXM_BUILD_FUZZERS needs Clang (libFuzzer); configure with "
                      "-DCMAKE_CXX_COMPILER=clang++")
endif()
# A fuzzer finds faults through the sanitizers' reports: never without them.
set(ZXM_SANITIZE ON)
add_compile_options(-fsanitize=fuzzer-no-link)
