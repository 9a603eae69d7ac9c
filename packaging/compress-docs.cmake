# Run by CPack on the staged files before packing: Debian wants manual pages
# and changelogs compressed, with no time stamp in the gzip header.
file(GLOB_RECURSE staged LIST_DIRECTORIES false ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(doc IN LISTS staged)
  if(doc MATCHES "/share/man/man[0-9]/[^/]+\\.[0-9]$" OR doc MATCHES "/share/doc/[^/]+/changelog$")
    execute_process(COMMAND gzip -9nf ${doc} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${doc} failed")
    endif()
  endif()
endforeach()
