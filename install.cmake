# `cmake --install`: the executable goes to <prefix>/lib/dravon/bin with its
# resources in <prefix>/lib/dravon/Resources (it looks for them in its
# grandparent folder), <prefix>/bin/dravon links to it, and the desktop entry
# and the keystore's file type go where Linux desktops find them.

set(DRAVON_INSTALL_DIR lib/dravon)

install(TARGETS dravon RUNTIME DESTINATION ${DRAVON_INSTALL_DIR}/bin)
install(FILES ${DRAVON_SCHEMAS} DESTINATION ${DRAVON_INSTALL_DIR}/Resources/Schemas)
install(FILES ${DRAVON_ICONS} DESTINATION ${DRAVON_INSTALL_DIR}/Resources/Icons)
install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/dravon.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/dravon-mime.xml DESTINATION share/mime/packages
        RENAME dravon.xml)

install(CODE [[
  set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(MAKE_DIRECTORY "${prefix}/bin")
  file(CREATE_LINK ../lib/dravon/bin/dravon "${prefix}/bin/dravon" SYMBOLIC)
  # Refresh the desktop's caches when installing in place; packagers run
  # these themselves.
  if("$ENV{DESTDIR}" STREQUAL "")
    find_program(UPDATE_MIME update-mime-database)
    if(UPDATE_MIME)
      execute_process(COMMAND "${UPDATE_MIME}" "${prefix}/share/mime" OUTPUT_QUIET ERROR_QUIET)
    endif()
    find_program(UPDATE_DESKTOP update-desktop-database)
    if(UPDATE_DESKTOP)
      execute_process(COMMAND "${UPDATE_DESKTOP}" "${prefix}/share/applications" OUTPUT_QUIET ERROR_QUIET)
    endif()
  endif()
]])
