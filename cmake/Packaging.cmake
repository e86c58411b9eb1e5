# Release packages with CPack, from a build configured for them
# (scripts/make-release makes them all):
#   cpack -G DEB  in a build for /usr (-DCMAKE_INSTALL_PREFIX=/usr), one
#                 Debian package per install component:
#                   libbandjpegN      Runtime      the shared libraries
#                   libbandjpeg-dev   Development  headers, bandjpeg.pc, the
#                                                  CMake package, the static
#                                                  archives, the namelinks
#                   bandjpeg-tools    Tools        the program, its manual page
#   cpack -G ZIP  in a Windows build: one zip of every component (the DLL,
#                 the import library and bandjpeg.def, the header, the
#                 program and the viewer).
set(CPACK_PACKAGE_NAME bandjpeg)
set(CPACK_PACKAGE_VENDOR "the bandjpeg developers")
set(BANDJPEG_PACKAGE_CONTACT "bandjpeg developers <bandjpeg@example.org>" CACHE STRING
  "Maintainer of the Debian packages (Name <address>)")
set(CPACK_PACKAGE_CONTACT "${BANDJPEG_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL Runtime Development Tools)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SOURCE bandjpeg)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  # Depends from dpkg-shlibdeps; the program's own library is found in this
  # build tree and named through the component dependency.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/platform)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

  # Descriptions: a synopsis line, then paragraphs (CPack indents them).
  string(CONCAT about "bandjpeg decodes baseline JPEG files band by band into 24-bit bottom-up\n"
    "BGR device-independent bitmaps, within the memory the host chooses, and\n"
    "reads their Exif date and time, thumbnail and related sound file.\n\n")
  set(synopsis "baseline JPEG decoder drawing band by band into bitmaps")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libbandjpeg${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${synopsis}\n${about}This package holds the shared libraries.")
  # ldconfig runs through dpkg's trigger (CPack's ldconfig calls in postinst
  # and postrm stay: it writes them for every library in /usr/lib).
  file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libbandjpeg-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${synopsis} - development files\n${about}"
    "This package holds the headers, the static libraries, the pkg-config\nfile and the CMake package.")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME bandjpeg-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
  string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION "${synopsis} - program\n${about}"
    "This package holds the bandjpeg program, which prints a JPEG file's\n"
    "facts and decodes it to BMP, PPM or PNG.")

  # Each package's /usr/share/doc/PACKAGE (copyright, changelog), the
  # compressed manual page and the static archives without debugging
  # information, made in CPack's staging folders.
  string(TIMESTAMP BANDJPEG_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(CPACK_BANDJPEG_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_BANDJPEG_DATE "${BANDJPEG_PACKAGE_DATE}")
  set(CPACK_BANDJPEG_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_BANDJPEG_MANDIR ${CMAKE_INSTALL_MANDIR})
  set(CPACK_BANDJPEG_STRIP ${CMAKE_STRIP})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianStaging.cmake)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackOptions.cmake)
endif()

include(CPack)
