# corvane_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>]
#              [TIMEOUT <s>] [LABELS <labels...>])
# Builds one GoogleTest executable and registers it as one ctest test. On the Windows build it runs
# under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
#
# Test sources see:
#   CORVANE_FIXTURE_DIR  the shared fixture folder (read-only; never copied into the repository)
#   CORVANE_TEST_TMPDIR  a scratch folder inside the build tree for this test
if(CMAKE_CROSSCOMPILING AND WIN32)
  # Wine maps the Unix root to drive Z:.
  set(CORVANE_FIXTURE_DIR_NATIVE "Z:${CMAKE_SOURCE_DIR}/../shared/fixtures")
else()
  set(CORVANE_FIXTURE_DIR_NATIVE "${CMAKE_SOURCE_DIR}/../shared/fixtures")
endif()
cmake_path(NORMAL_PATH CORVANE_FIXTURE_DIR_NATIVE)

# Every test has a time limit (TIMEOUT), so a hang fails with ctest's "***Timeout" and the output
# so far instead of eating the run's budget; scripts/check-test-limits fails make check when one
# has none. The default is sized for a loaded 2-core machine: the unit tests take at most a few
# seconds on an idle one, the slowest whole runs a minute or two there.
set(CORVANE_DEFAULT_TEST_TIMEOUT 300)

function(corvane_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} gmock gtest_main)
  set(tmp "${CMAKE_BINARY_DIR}/test-tmp/${T_NAME}")
  file(MAKE_DIRECTORY "${tmp}")
  if(CMAKE_CROSSCOMPILING AND WIN32)
    set(tmp_native "Z:${tmp}")
  else()
    set(tmp_native "${tmp}")
  endif()
  target_compile_definitions(${T_NAME} PRIVATE
    CORVANE_FIXTURE_DIR="${CORVANE_FIXTURE_DIR_NATIVE}"
    CORVANE_TEST_TMPDIR="${tmp_native}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no
           WORKING_DIRECTORY "${tmp}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${CORVANE_DEFAULT_TEST_TIMEOUT})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  # A folder can give all its tests labels (tests/CMakeLists.txt: CORVANE_DIR_LABELS).
  list(APPEND T_LABELS ${CORVANE_DIR_LABELS})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# corvane_test_folder(PREFIX <prefix> LIBS <targets...> [ENV ...] [TIMEOUT s])
# One test executable per *_test.cpp in the calling folder, named <prefix>_<file stem>; any other
# .cpp files of the folder (shared test helpers) are compiled into each of them.
function(corvane_test_folder)
  cmake_parse_arguments(F "" "PREFIX;TIMEOUT" "LIBS;ENV;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  file(GLOB all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(helpers ${all})
  if(tests)
    list(REMOVE_ITEM helpers ${tests})
  endif()
  if(WIN32)
    list(FILTER helpers EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER helpers EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  foreach(t ${tests})
    get_filename_component(stem "${t}" NAME_WE)
    string(REGEX REPLACE "_test$" "" stem "${stem}")
    set(extra "")
    if(F_TIMEOUT)
      list(APPEND extra TIMEOUT ${F_TIMEOUT})
    endif()
    if(F_ENV)
      list(APPEND extra ENV ${F_ENV})
    endif()
    if(F_LABELS)
      list(APPEND extra LABELS ${F_LABELS})
    endif()
    corvane_test(NAME ${F_PREFIX}_${stem} SOURCES ${t} ${helpers} LIBS ${F_LIBS} ${extra})
  endforeach()
endfunction()
