# Compiler flags shared by every target: warnings as errors, sanitizers on the native test build.
add_compile_options(-Wall -Wextra -Werror)
# g++ 12 at -O2/-O3 reports false -Wrestrict errors inside std::string concatenation (its own
# char_traits copies); keep the warning visible but not fatal there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-error=restrict)
endif()
if(WIN32)
  # Windows 7 API level or later; Unicode entry points are chosen explicitly where used.
  add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)
else()
  add_compile_definitions(_GNU_SOURCE)
endif()
if(CORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CORVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
find_package(Threads REQUIRED)
link_libraries(Threads::Threads)

# corvane_library(<target> [LIBS <targets...>])
# A static library of every .cpp in the calling folder. Files ending in _win32.cpp build only for
# Windows, files ending in _posix.cpp only elsewhere. Includes are written from the repository root
# ("waveform/common/log.h").
function(corvane_library target)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  if(sources)
    set(scope PUBLIC)
    add_library(${target} STATIC ${sources})
  else()
    # A module whose sources have not landed yet: headers only.
    set(scope INTERFACE)
    add_library(${target} INTERFACE)
  endif()
  target_include_directories(${target} ${scope} "${PROJECT_SOURCE_DIR}")
  if(L_LIBS)
    target_link_libraries(${target} ${scope} ${L_LIBS})
  endif()
endfunction()

# corvane_subdirectories(<dirs...>): adds each listed folder; a listed folder without a
# CMakeLists.txt fails the configure step, so a misspelt or deleted folder cannot drop out silently.
macro(corvane_subdirectories)
  foreach(d ${ARGN})
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt")
      message(FATAL_ERROR "corvane_subdirectories: ${CMAKE_CURRENT_SOURCE_DIR}/${d} has no CMakeLists.txt")
    endif()
    add_subdirectory(${d})
  endforeach()
endmacro()

# corvane_child_folders(<out-var>): the sorted names of the current folder's subfolders that have
# a CMakeLists.txt (folders of scripts or data only are left out), for trees where each new
# folder joins the build without being listed.
function(corvane_child_folders out)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  set(found "")
  foreach(child ${children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      list(APPEND found ${child})
    endif()
  endforeach()
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
