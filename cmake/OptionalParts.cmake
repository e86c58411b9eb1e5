# Finds what the optional parts need. A part whose needs are missing is
# skipped with a line saying what is missing and how to install it; nothing
# here fails the configure.

# Any folder may call bandjpeg_skip; the list is printed once at the end.
set_property(GLOBAL PROPERTY BANDJPEG_SKIPPED_PARTS "")
function(bandjpeg_skip part reason)
  set_property(GLOBAL APPEND PROPERTY BANDJPEG_SKIPPED_PARTS "${part}: ${reason}")
endfunction()

# bandjpeg_package_hint(OUT WHAT PACKAGE GROUP): how the skip line names a
# library a part needs and where it comes from, for the machine the build is
# for: Debian's PACKAGE and `scripts/install-deps GROUP` here, the target's
# multiarch package in an ARM cross build, a build of one's own for Windows
# (Debian packages no Windows libraries).
function(bandjpeg_package_hint out what package group)
  if(NOT CMAKE_CROSSCOMPILING)
    set(hint "${what} (${package}): scripts/install-deps ${group} installs it")
  elseif(BANDJPEG_ARM_DEB_ARCH)
    set(hint "${what} for ${BANDJPEG_ARM_DEB_ARCH} (${package}:${BANDJPEG_ARM_DEB_ARCH}, after dpkg --add-architecture ${BANDJPEG_ARM_DEB_ARCH})")
  elseif(WIN32)
    set(hint "${what} built for Windows (Debian has no package of it: give its folder in CMAKE_PREFIX_PATH)")
  else()
    set(hint "${what} built for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(${out} "${hint}" PARENT_SCOPE)
endfunction()

function(bandjpeg_report_skipped_parts)
  get_property(skipped GLOBAL PROPERTY BANDJPEG_SKIPPED_PARTS)
  if(skipped)
    message(STATUS "bandjpeg: skipped optional parts (the library itself is always built):")
    foreach(line IN LISTS skipped)
      message(STATUS "  ${line}")
    endforeach()
  endif()
endfunction()

# A cross build runs its tests under the emulator its toolchain file found
# (Wine, qemu-user); without one the tests are skipped, not their libraries
# looked for, and the rest builds all the same.
set(BANDJPEG_CAN_RUN_TESTS ON)
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(BANDJPEG_CAN_RUN_TESTS OFF)
endif()

# libjpeg(-turbo): the tests' reference decoder and fixture encoder, and the
# benchmark's peer. One target, bandjpeg_reference_libjpeg, whichever way it
# is found.
set(BANDJPEG_HAVE_LIBJPEG OFF)
if((BANDJPEG_TESTS AND BANDJPEG_CAN_RUN_TESTS) OR (BANDJPEG_BENCH AND NOT WIN32))
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(LIBJPEG QUIET IMPORTED_TARGET libjpeg)
  endif()
  add_library(bandjpeg_reference_libjpeg INTERFACE)
  if(LIBJPEG_FOUND)
    target_link_libraries(bandjpeg_reference_libjpeg INTERFACE PkgConfig::LIBJPEG)
    set(BANDJPEG_HAVE_LIBJPEG ON)
  else()
    find_package(JPEG QUIET)
    if(JPEG_FOUND)
      target_link_libraries(bandjpeg_reference_libjpeg INTERFACE JPEG::JPEG)
      set(BANDJPEG_HAVE_LIBJPEG ON)
    endif()
  endif()
endif()

# GoogleTest: the installed package, else its sources (Debian's googletest
# package puts them in /usr/src/googletest), built here as a subproject.
set(BANDJPEG_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest sources, used when no installed GoogleTest is found")
set(BANDJPEG_HAVE_GTEST OFF)
if(BANDJPEG_TESTS AND BANDJPEG_CAN_RUN_TESTS)
  find_package(GTest QUIET)
  if(TARGET GTest::gtest AND TARGET GTest::gtest_main)
    set(BANDJPEG_HAVE_GTEST ON)
  elseif(EXISTS ${BANDJPEG_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(STATUS "bandjpeg: GoogleTest from its sources in ${BANDJPEG_GTEST_SOURCE_DIR}")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${BANDJPEG_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    foreach(library gtest gtest_main)
      if(NOT TARGET GTest::${library})
        add_library(GTest::${library} ALIAS ${library})
      endif()
    endforeach()
    set(BANDJPEG_HAVE_GTEST ON)
  endif()
endif()

# The tests, and what configure says when it skips them: in a cross build
# the target's packages, and the emulator that runs the tests (the build
# itself needs none).
set(BANDJPEG_HAVE_TEST_DEPS OFF)
if(BANDJPEG_TESTS AND NOT BANDJPEG_CAN_RUN_TESTS)
  bandjpeg_skip("tests" "run under ${BANDJPEG_CROSS_EMULATOR_HINT}, which is not installed")
elseif(BANDJPEG_TESTS)
  set(missing "")
  if(NOT CMAKE_CROSSCOMPILING)
    set(gtest "GoogleTest (libgtest-dev, or its sources: googletest)")
    set(libjpeg "libjpeg (libjpeg62-turbo-dev, with pkg-config)")
    set(how "scripts/install-deps tests installs it all")
  elseif(BANDJPEG_ARM_DEB_ARCH)
    set(gtest "GoogleTest for ${BANDJPEG_ARM_DEB_ARCH} (libgtest-dev:${BANDJPEG_ARM_DEB_ARCH}, or its sources: googletest)")
    set(libjpeg "libjpeg for ${BANDJPEG_ARM_DEB_ARCH} (libjpeg62-turbo-dev:${BANDJPEG_ARM_DEB_ARCH})")
    set(how ".ci/arm.sh ${BANDJPEG_ARM_DEB_ARCH} provides them")
  elseif(WIN32)
    set(gtest "GoogleTest's sources (googletest), built here for Windows")
    set(libjpeg "libjpeg built for Windows (JPEG_INCLUDE_DIR and JPEG_LIBRARY)")
    set(how ".ci/windows.sh builds libjpeg from Debian's source package")
  else()
    set(gtest "GoogleTest built for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
    set(libjpeg "libjpeg built for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
    set(how "none of the project's scripts installs them")
  endif()
  if(NOT BANDJPEG_HAVE_GTEST)
    list(APPEND missing "${gtest}")
  endif()
  if(NOT BANDJPEG_HAVE_LIBJPEG)
    list(APPEND missing "${libjpeg}")
  endif()
  if(missing)
    list(JOIN missing " and " missing)
    bandjpeg_skip("tests" "need ${missing}: ${how}")
  else()
    set(BANDJPEG_HAVE_TEST_DEPS ON)
  endif()
endif()

# The benchmark forks: it is never built for Windows.
if(BANDJPEG_BENCH AND NOT WIN32 AND NOT BANDJPEG_HAVE_LIBJPEG)
  bandjpeg_package_hint(libjpeg "libjpeg" libjpeg62-turbo-dev bench)
  bandjpeg_skip("benchmark" "needs ${libjpeg}")
endif()

set(BANDJPEG_FUZZ_COMPILER_OK OFF)
if(BANDJPEG_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_C_COMPILER_ID MATCHES "Clang")
    set(BANDJPEG_FUZZ_COMPILER_OK ON)
  else()
    bandjpeg_skip("fuzzing" "needs clang for the whole build: configure with CC=clang CXX=clang++, scripts/install-deps fuzz installs clang")
  endif()
endif()
