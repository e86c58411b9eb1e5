# cmake --install: the libraries with their SONAMEs, the public headers, a
# pkg-config file, a CMake package, the program with its manual page, and
# the README and licence. Every path is relative to the install prefix, so
# `cmake --install build --prefix P` gives a relocatable tree.
include(CMakePackageConfigHelpers)

set(BANDJPEG_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/bandjpeg)

# The installed library and program find their neighbours wherever the tree
# is moved.
file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(bandjpeg PROPERTIES INSTALL_RPATH "$ORIGIN")
if(TARGET bandjpeg_tool)
  set_target_properties(bandjpeg_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
endif()

install(TARGETS bandjpeg bandjpeg_static bandjpeg_platform EXPORT bandjpegTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${BANDJPEG_INSTALL_INCLUDEDIR}
  INCLUDES DESTINATION ${BANDJPEG_INSTALL_INCLUDEDIR})

install(EXPORT bandjpegTargets NAMESPACE bandjpeg:: DESTINATION ${BANDJPEG_CMAKE_PACKAGE_DIR})
configure_package_config_file(cmake/bandjpegConfig.cmake.in ${PROJECT_BINARY_DIR}/bandjpegConfig.cmake
  INSTALL_DESTINATION ${BANDJPEG_CMAKE_PACKAGE_DIR})
# 0.x releases share the SONAME libbandjpeg.so.0, so the same major version
# is what is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/bandjpegConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/bandjpegConfig.cmake ${PROJECT_BINARY_DIR}/bandjpegConfigVersion.cmake
  DESTINATION ${BANDJPEG_CMAKE_PACKAGE_DIR})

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
# What a static link of libbandjpeg.a needs besides the platform library: the
# C++ runtime.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
  set(BANDJPEG_PC_LIBS_PRIVATE "-lc++")
else()
  set(BANDJPEG_PC_LIBS_PRIVATE "-lstdc++")
endif()
configure_file(cmake/bandjpeg.pc.in ${PROJECT_BINARY_DIR}/bandjpeg.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/bandjpeg.pc DESTINATION ${BANDJPEG_PC_DIR})

if(TARGET bandjpeg_tool)
  install(TARGETS bandjpeg_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES tools/bandjpeg.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
