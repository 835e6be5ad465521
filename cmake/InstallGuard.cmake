# The first step of cmake --install: it refuses to write over an installation that a system
# package owns (the install record in place names a package, or dpkg owns the program), so that
# two installs never mix. Another cmake --install, or a fresh folder, is fine.
install(CODE "
  set(record \"\$ENV{DESTDIR}${PIXAVON_INSTALL_RECORD}\")
  set(owner \"\")
  if(EXISTS \"\${record}\")
    file(STRINGS \"\${record}\" origin REGEX \"^origin\\tdeb\\t\" LIMIT_COUNT 1)
    if(origin)
      string(REGEX REPLACE \"^origin\\tdeb\\t\" \"\" owner \"\${origin}\")
    endif()
  endif()
  find_program(dpkg_query dpkg-query)
  if(owner STREQUAL \"\" AND \"\$ENV{DESTDIR}\" STREQUAL \"\" AND dpkg_query)
    execute_process(COMMAND \"\${dpkg_query}\" --search \"${PIXAVON_INSTALL_ROOT}/bin/SetupUtility\"
                    OUTPUT_VARIABLE found RESULT_VARIABLE searched ERROR_QUIET)
    if(searched EQUAL 0 AND found MATCHES \"^([^:, ]+)\")
      set(owner \"\${CMAKE_MATCH_1}\")
    endif()
  endif()
  if(NOT owner STREQUAL \"\")
    message(FATAL_ERROR \"Not installing: \$ENV{DESTDIR}${PIXAVON_INSTALL_ROOT} belongs to the Debian package \"
      \"\${owner}, and an install over it would mix two installs that neither can remove cleanly. \"
      \"Remove the package first (sudo apt-get purge \${owner}), or install elsewhere \"
      \"(-DPIXAVON_INSTALL_ROOT=..., or DESTDIR).\")
  endif()
")
