# corvane_version_resource(<target> <description>)
# On Windows, gives the program a version resource (file and product version = the project's
# version, the description shown in Explorer's properties), so the version of the file, of its
# --version output and of the package name are one number. Elsewhere it does nothing.
function(corvane_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  enable_language(RC)
  set(CORVANE_RC_NAME "${target}")
  set(CORVANE_RC_DESCRIPTION "${description}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()
