# ferry_area(<area> [DEPS <targets>...] [EXCLUDE <file names>...])
# One static library per area, built from every .cpp file in src/<area>/
# except the named ones (a program's main file, say).
# Headers are included as "<area>/Header.h".
function(ferry_area area)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(name IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  endforeach()
  if(srcs)
    add_library(ferry_${area} STATIC ${srcs})
    target_include_directories(ferry_${area} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(ferry_${area} PUBLIC ${A_DEPS})
  else()
    # An area whose sources have not landed yet still links, as headers only.
    add_library(ferry_${area} INTERFACE)
    target_include_directories(ferry_${area} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(ferry_${area} INTERFACE ${A_DEPS})
  endif()
endfunction()

# ferry_test(<name> SOURCES <files>... [LIBS <targets>...])
# One GoogleTest executable; each TEST becomes its own ctest entry so that
# `ctest -j` spreads the suite over every core.
function(ferry_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()

# ferry_area_tests(<area> [LIBS <targets>...])
# Every tests/<area>/*Test.cpp in one executable <area>_tests.
function(ferry_area_tests area)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  ferry_test(${area}_tests SOURCES ${srcs} LIBS ferry_${area} ferry_test_support ${T_LIBS})
endfunction()

# ferry_bench(<name> SOURCES <files>... [LIBS <targets>...])
# A benchmark executable bench_<name>; never registered with ctest.
function(ferry_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests
    ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} Threads::Threads)
endfunction()
