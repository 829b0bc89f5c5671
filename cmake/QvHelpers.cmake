# qv_add_test(NAME SOURCES a_test.cpp ... [LIBS lib ...] [ENV VAR=value ...])
#
# One GoogleTest executable per call, registered with CTest. Each test gets its
# own data root and runtime folder under the build tree, so no test writes into
# the user's home or meets another test's named objects.
function(qv_add_test name)
  if(NOT QV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(root ${CMAKE_BINARY_DIR}/testroot/${name})
  # The folders are made when the test starts, so a test also runs from a
  # fresh (deleted) test root; "app" is the program directory of the tests
  # that set QV_APP_DIR to ${root}/app.
  add_test(NAME ${name}
    COMMAND sh -c "mkdir -p \"$1/appdata\" \"$1/run\" \"$1/tmp\" \"$1/app\" && shift && exec \"$@\""
            sh ${root} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES
    TIMEOUT 600
    ENVIRONMENT "QV_COMMON_APPDATA=${root}/appdata;XDG_RUNTIME_DIR=${root}/run;QV_TEST_BIN_DIR=${QV_BIN_DIR};QV_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};QV_TEST_TMP=${root}/tmp;${T_ENV}")
endfunction()

# qv_add_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark executable in build/bench.
function(qv_add_bench name)
  if(NOT QV_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# qv_add_fuzzer(NAME SOURCES ... [LIBS ...]): a libFuzzer target in build/fuzz.
function(qv_add_fuzzer name)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# qv_add_test_helper(NAME SOURCES ... [LIBS ...]): a program that tests start
# as a second process (a concurrent writer, a victim to kill, ...). It lands in
# build/tests beside the tests.
function(qv_add_test_helper name)
  if(NOT QV_TESTS)
    return()
  endif()
  cmake_parse_arguments(H "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${H_SOURCES})
  if(H_LIBS)
    target_link_libraries(${name} PRIVATE ${H_LIBS})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()
