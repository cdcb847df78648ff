# Run by cpack on the staged files (CPACK_PRE_BUILD_SCRIPTS): Debian wants man pages and the
# changelog compressed, with no time stamp in them; a plain install keeps them as they are.
file(GLOB_RECURSE documents "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/*"
     "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/*/changelog")
foreach(document IN LISTS documents)
  execute_process(COMMAND gzip -9n "${document}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
