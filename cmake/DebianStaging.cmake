# Run by CPack after it staged each component for the Debian packages
# (CPACK_PRE_BUILD_SCRIPTS): what Debian's policy asks of every package
# beyond the installed files. Each package gets /usr/share/doc/PACKAGE with
# the licence as a machine-readable copyright file and a changelog; the
# README goes with the development package, manual pages are compressed and
# static archives lose their debugging information (CPack strips the rest).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# The licence: its copyright line, then its text as the Expat licence.
file(STRINGS ${CPACK_BANDJPEG_SOURCE_DIR}/LICENSE license_lines)
set(holder "")
set(license_text "")
set(in_text FALSE)
foreach(line IN LISTS license_lines)
  if(NOT in_text AND line MATCHES "^Copyright (\\(c\\) )?(.*)$")
    set(holder "${CMAKE_MATCH_2}")
    set(in_text TRUE)
  elseif(in_text)
    if(line STREQUAL "")
      string(APPEND license_text " .\n")
    else()
      string(APPEND license_text " ${line}\n")
    endif()
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" license_text "${license_text}")
if(holder STREQUAL "")
  message(FATAL_ERROR "DebianStaging: no Copyright line in LICENSE")
endif()
set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: bandjpeg

Files: *
Copyright: ${holder}
License: Expat
${license_text}")

# gzip -9n: no name or time stamp in the header, as Debian asks.
function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "DebianStaging: gzip ${file} failed")
  endif()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})
  set(doc ${root}/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(WRITE ${doc}/copyright "${copyright}")
  file(WRITE ${doc}/changelog "bandjpeg (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${CPACK_BANDJPEG_DATE}
")
  gzip_in_place(${doc}/changelog)
  # The README and licence of a plain install: the README to the
  # development package's folder, the licence is the copyright file.
  set(plain_doc ${root}/${CPACK_BANDJPEG_DOCDIR})
  if(EXISTS ${plain_doc} AND NOT plain_doc STREQUAL doc)
    if(EXISTS ${plain_doc}/README.md)
      file(RENAME ${plain_doc}/README.md ${doc}/README.md)
    endif()
    file(REMOVE_RECURSE ${plain_doc})
  endif()
  file(GLOB_RECURSE archives ${root}/*.a)
  foreach(archive IN LISTS archives)
    execute_process(COMMAND ${CPACK_BANDJPEG_STRIP} --strip-debug --remove-section=.comment ${archive}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "DebianStaging: ${CPACK_BANDJPEG_STRIP} ${archive} failed")
    endif()
  endforeach()
  file(GLOB pages ${root}/${CPACK_BANDJPEG_MANDIR}/man*/*)
  foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
      gzip_in_place(${page})
    endif()
  endforeach()
endforeach()
