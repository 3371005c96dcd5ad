# Makes one man page from its scdoc source and checks it: lexgrog must find its name line, and
# man must render it without a warning. The page's footer names the release, VERSION (the
# project's): the first line of the source, name(section), gains it here, so that no source
# says a version by hand.
file(READ ${SOURCE} text)
string(REGEX REPLACE "^([^\n]+\\([0-9]\\))\n" "\\1 \"tintcheck ${VERSION}\"\n" text "${text}")
if(NOT text MATCHES "^[^\n]+\"tintcheck ${VERSION}\"\n")
  message(FATAL_ERROR "${SOURCE} does not begin with name(section)")
endif()
file(WRITE ${OUTPUT}.scd "${text}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUTPUT}.scd OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE failed)
file(REMOVE ${OUTPUT}.scd)
if(failed)
  message(FATAL_ERROR "scdoc failed on ${SOURCE}")
endif()
if(LEXGROG)
  execute_process(COMMAND ${LEXGROG} ${OUTPUT} RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "lexgrog finds no name line in ${OUTPUT}")
  endif()
endif()
find_program(MAN man)
if(MAN)
  execute_process(COMMAND ${MAN} --warnings -E UTF-8 -l ${OUTPUT} OUTPUT_QUIET ERROR_VARIABLE warnings
    RESULT_VARIABLE failed)
  if(failed OR warnings)
    message(FATAL_ERROR "man warns about ${OUTPUT}:\n${warnings}")
  endif()
endif()
