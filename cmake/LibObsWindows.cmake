# libobs for the Windows build of the OBS Studio module: Debian's libobs-dev headers (C, the same
# 29.0.2 API as OBS Studio for Windows) and simde's (util/sse-intrin.h needs them off MSVC), copied
# into the build tree so the cross build sees no other Linux header; and an import library for
# obs.dll made by dlltool from obs/windows/obs.def, which lists just what the module calls.
find_path(OMBREL_LIBOBS_HEADERS obs-module.h PATHS /usr/include/obs NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_path(OMBREL_SIMDE_HEADERS simde/x86/sse2.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_program(OMBREL_DLLTOOL x86_64-w64-mingw32-dlltool)
if(NOT OMBREL_LIBOBS_HEADERS OR NOT OMBREL_SIMDE_HEADERS OR NOT OMBREL_DLLTOOL)
  message(STATUS "libobs headers (libobs-dev), simde (libsimde-dev) or dlltool missing: the OBS Studio module "
                 "for Windows is not built")
  return()
endif()
set(OMBREL_LIBOBS_INCLUDE ${CMAKE_BINARY_DIR}/third_party/obs-include)
file(COPY ${OMBREL_LIBOBS_HEADERS}/ DESTINATION ${OMBREL_LIBOBS_INCLUDE})
file(COPY ${OMBREL_SIMDE_HEADERS}/simde DESTINATION ${OMBREL_LIBOBS_INCLUDE})

set(OMBREL_OBS_IMPORT ${CMAKE_BINARY_DIR}/lib/libobs.dll.a)
add_custom_command(OUTPUT ${OMBREL_OBS_IMPORT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${OMBREL_DLLTOOL} -d ${PROJECT_SOURCE_DIR}/obs/windows/obs.def -l ${OMBREL_OBS_IMPORT}
  DEPENDS ${PROJECT_SOURCE_DIR}/obs/windows/obs.def VERBATIM)
add_custom_target(ombrel_libobs_import_lib DEPENDS ${OMBREL_OBS_IMPORT})
add_library(ombrel_libobs_import INTERFACE)
add_dependencies(ombrel_libobs_import ombrel_libobs_import_lib)
target_include_directories(ombrel_libobs_import SYSTEM INTERFACE ${OMBREL_LIBOBS_INCLUDE})
target_link_libraries(ombrel_libobs_import INTERFACE ${OMBREL_OBS_IMPORT})
