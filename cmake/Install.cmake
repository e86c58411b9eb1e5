# cmake --install: the libraries with their SONAMEs, the public headers, a
# pkg-config file, a CMake package, the program with its manual page, and
# the README and licence. Every path is relative to the install prefix, so
# `cmake --install build --prefix P` gives a relocatable tree.
#
# Three components, as packagers split them (cmake --install build
# --component NAME; cmake/Packaging.cmake makes a package of each):
#   Runtime      the shared libraries (libbandjpeg.so.N and the platform
#                library's; bandjpeg.dll on Windows)
#   Development  the headers, bandjpeg.pc, the CMake package, the static
#                archives, the namelinks (libbandjpeg.so), on Windows the
#                import library and bandjpeg.def; the README and licence
#   Tools        the bandjpeg program and its manual page (and on Windows
#                the viewer, bandjpeg-view.exe)
include(CMakePackageConfigHelpers)

set(BANDJPEG_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/bandjpeg)

# Installed outside the system's library folders, the library and program
# find their neighbours wherever the tree is moved; installed into one (a
# package for /usr), they carry no search path.
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" system_libdir)
if(system_libdir EQUAL -1 AND NOT WIN32)
  file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(bandjpeg PROPERTIES INSTALL_RPATH "$ORIGIN")
  if(TARGET bandjpeg_tool)
    set_target_properties(bandjpeg_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  endif()
endif()

# Shared libraries are not executable (Debian's policy; the loader needs no x bit).
set(library_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(static_targets bandjpeg_static)
if(TARGET bandjpeg_platform_static)
  list(APPEND static_targets bandjpeg_platform_static)
endif()
install(TARGETS bandjpeg bandjpeg_platform ${static_targets} EXPORT bandjpegTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime PERMISSIONS ${library_permissions}
    NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  PUBLIC_HEADER DESTINATION ${BANDJPEG_INSTALL_INCLUDEDIR} COMPONENT Development
  INCLUDES DESTINATION ${BANDJPEG_INSTALL_INCLUDEDIR})
if(WIN32)
  # The exports with their ordinals, for a toolchain that makes its own
  # import library (lib /def:bandjpeg.def).
  install(FILES ${PROJECT_SOURCE_DIR}/interface/bandjpeg.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT Development)
endif()

install(EXPORT bandjpegTargets NAMESPACE bandjpeg:: DESTINATION ${BANDJPEG_CMAKE_PACKAGE_DIR}
  COMPONENT Development)
configure_package_config_file(cmake/bandjpegConfig.cmake.in ${PROJECT_BINARY_DIR}/bandjpegConfig.cmake
  INSTALL_DESTINATION ${BANDJPEG_CMAKE_PACKAGE_DIR})
# 0.x releases share the SONAME libbandjpeg.so.0, so the same major version
# is what is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/bandjpegConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/bandjpegConfig.cmake ${PROJECT_BINARY_DIR}/bandjpegConfigVersion.cmake
  DESTINATION ${BANDJPEG_CMAKE_PACKAGE_DIR} COMPONENT Development)

# bandjpeg.pc finds the prefix from its own place (${pcfiledir}).
set(BANDJPEG_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${BANDJPEG_PC_DIR})
  set(BANDJPEG_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH pc_to_prefix /${BANDJPEG_PC_DIR} /)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(BANDJPEG_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(BANDJPEG_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(BANDJPEG_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# Libs: on Windows the import library by its name (-lbandjpeg would take
# libbandjpeg.a first) and the system libraries of the hosts' helper.
if(WIN32)
  set(BANDJPEG_PC_LIBS "-L\${libdir} -l:bandjpeg.lib -lbandjpeg_platform -lgdi32 -luser32")
else()
  set(BANDJPEG_PC_LIBS "-L\${libdir} -lbandjpeg -lbandjpeg_platform")
endif()
# What a static link (cc -static ... $(pkg-config --static --libs bandjpeg))
# needs besides: the C++ runtime.
list(TRANSFORM BANDJPEG_CXX_RUNTIME PREPEND "-l" OUTPUT_VARIABLE cxx_runtime_flags)
list(JOIN cxx_runtime_flags " " BANDJPEG_PC_LIBS_PRIVATE)
configure_file(cmake/bandjpeg.pc.in ${PROJECT_BINARY_DIR}/bandjpeg.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/bandjpeg.pc DESTINATION ${BANDJPEG_PC_DIR} COMPONENT Development)

if(TARGET bandjpeg_tool)
  install(TARGETS bandjpeg_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
  install(FILES tools/bandjpeg.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
endif()
if(TARGET bandjpeg_view)
  install(TARGETS bandjpeg_view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
endif()

install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Development)
