# Shared build settings for every target of the project.

# Hardening: optimised builds get fortified libc calls (which need optimisation) and stack
# protectors; builds for finding faults get the standard library's checked containers and
# iterators. Redefined, not merely defined, as some compilers predefine _FORTIFY_SOURCE.
set(keyvera_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
add_compile_options("$<${keyvera_optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
                    "$<${keyvera_optimised}:-fstack-protector-strong>"
                    "$<$<CONFIG:Debug>:-D_GLIBCXX_ASSERTIONS>")

if(KEYVERA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined)
endif()

# keyvera_warnings(<target>): the warning set every target is built with.
function(keyvera_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # GCC 12 reports std::string inserts as overlapping copies at -O2 (GCC bug 105329).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(KEYVERA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# keyvera_library(<name> [SOURCES ...]): one static library of a folder group. Sub-folders add
# their own sources with target_sources().
function(keyvera_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  keyvera_warnings(${name})
endfunction()

# keyvera_test(<name> SOURCES ... LIBS ...): one GoogleTest program, registered with CTest.
function(keyvera_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  keyvera_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "KEYVERA_TEST=1")
endfunction()
