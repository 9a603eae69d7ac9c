# Run by CPack on the staged files before packing, as debhelper would:
# manual pages and changelogs compressed, with no time stamp in the gzip
# header; the compiler's notes that CPack's plain strip leaves in binaries
# (.comment, .note) removed.
file(GLOB_RECURSE staged LIST_DIRECTORIES false ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(file IN LISTS staged)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  if(file MATCHES "/share/man/man[0-9]/[^/]+\\.[0-9]$" OR file MATCHES "/share/doc/[^/]+/changelog$")
    set(command gzip -9nf ${file})
  else()
    file(READ ${file} magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    set(command strip --remove-section=.comment --remove-section=.note ${file})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${command} failed")
  endif()
endforeach()
