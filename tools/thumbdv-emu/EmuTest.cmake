# corvane_emu_test: ctest tests that run with the virtual vocoder dongle (thumbdv-emu) attached,
# through the with-emu wrapper, on both builds. The test process finds its port through
# tests/support/emu_env.h (CORVANE_TEST_PTY natively, CORVANE_TEST_COM under Wine).
#
#   corvane_emu_test(NAME <test> [EMU_ARGS <emulator options...>])
#       Wraps the existing test <test> (an executable target registered by corvane_test_folder,
#       for example vocoder_emu_plumbing from tests/vocoder/emu_plumbing_test.cpp): from now on it
#       runs under with-emu.
#   corvane_emu_test(NAME <test> COMMAND <target or program> [args...] [EMU_ARGS ...]
#                    [TIMEOUT <s>])
#       Registers a new test <test> that runs the command under with-emu (a target runs through
#       the cross-compiling emulator on Windows, i.e. under Wine).
#
# The Windows build cannot build the Linux-only emulator; it uses the native build's binary in
# CORVANE_NATIVE_TOOLS_DIR (the top-level Makefile builds native before windows).
set(CORVANE_NATIVE_TOOLS_DIR "${CMAKE_SOURCE_DIR}/build/native/tools" CACHE PATH
    "Tools of the native build, used by the Windows tests (thumbdv-emu)")
set(CORVANE_WITH_EMU "${CMAKE_CURRENT_LIST_DIR}/with-emu")

function(_corvane_emu_prefix out)
  if(WIN32)
    set(emu "${CORVANE_NATIVE_TOOLS_DIR}/thumbdv-emu/thumbdv-emu")
    set(prefix "${CORVANE_WITH_EMU}" --emu "${emu}" --com ${ARGN} --)
  else()
    get_target_property(dir thumbdv-emu BINARY_DIR)
    set(prefix "${CORVANE_WITH_EMU}" --emu "${dir}/thumbdv-emu" ${ARGN} --)
  endif()
  set(${out} "${prefix}" PARENT_SCOPE)
endfunction()

function(corvane_emu_test)
  cmake_parse_arguments(E "" "NAME;TIMEOUT" "COMMAND;EMU_ARGS" ${ARGN})
  _corvane_emu_prefix(prefix ${E_EMU_ARGS})
  set(target "")
  if(NOT E_COMMAND)
    if(NOT TARGET ${E_NAME} OR NOT TEST ${E_NAME})
      message(FATAL_ERROR "corvane_emu_test: ${E_NAME} is not a test executable of this folder")
    endif()
    # add_test prefixes a target's CROSSCOMPILING_EMULATOR to its command, natively too (the
    # behaviour of policy CMP0158 before CMake 3.28, which this project's minimum version keeps).
    get_target_property(wine ${E_NAME} CROSSCOMPILING_EMULATOR)
    if(NOT wine)
      set(wine "")
    endif()
    set_target_properties(${E_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${prefix};${wine}")
    set(test ${E_NAME})
    set(target ${E_NAME})
  else()
    list(POP_FRONT E_COMMAND program)
    if(TARGET ${program})
      set(target ${program})
      set(program "$<TARGET_FILE:${program}>")
      if(CMAKE_CROSSCOMPILING_EMULATOR)
        set(program ${CMAKE_CROSSCOMPILING_EMULATOR} "${program}")
      endif()
    endif()
    add_test(NAME ${E_NAME} COMMAND ${prefix} ${program} ${E_COMMAND})
    set(test ${E_NAME})
  endif()
  if(target AND NOT WIN32)
    add_dependencies(${target} thumbdv-emu)
  endif()
  if(E_TIMEOUT)
    set_tests_properties(${test} PROPERTIES TIMEOUT ${E_TIMEOUT})
  elseif(E_COMMAND)
    # A new test gets the project's default limit (cmake/CorvaneTest.cmake).
    set_tests_properties(${test} PROPERTIES TIMEOUT ${CORVANE_DEFAULT_TEST_TIMEOUT})
  endif()
  set_property(TEST ${test} APPEND PROPERTY LABELS emu)
endfunction()
