# Runs the probe target on one input per fault and checks that the run fails, that the input is
# written beside it byte for byte and that the output names the file.
#   cmake -DPROBE=<program> -DWORK=<folder> -DSANITIZED=<ON|OFF> -P check_driver.cmake
set(cases ABRT SEGV HANG)
if(SANITIZED)
  list(APPEND cases HEAP SHFT)
endif()
# A relative folder is taken in the working folder.
get_filename_component(WORK ${WORK} ABSOLUTE)
file(REMOVE_RECURSE ${WORK})
foreach(command IN LISTS cases)
  set(dir ${WORK}/${command})
  file(MAKE_DIRECTORY ${dir}/seeds)
  file(WRITE ${dir}/seeds/harmless "ok")
  # Bytes past the command, so that the test sees the whole input written, not its head.
  file(WRITE ${dir}/seeds/fault "${command}-tail\n")
  get_filename_component(name ${PROBE} NAME)
  execute_process(COMMAND ${PROBE} -timeout=1 -max_total_time=0 ${dir}/seeds
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 60)
  set(crash ${dir}/crash-${name})
  if(code EQUAL 0)
    message(FATAL_ERROR "${command}: the run succeeded\n${out}${err}")
  endif()
  if(NOT EXISTS ${crash})
    message(FATAL_ERROR "${command}: no ${crash} (exit ${code})\n${out}${err}")
  endif()
  file(READ ${crash} written)
  if(NOT written STREQUAL "${command}-tail\n")
    message(FATAL_ERROR "${command}: ${crash} holds '${written}'")
  endif()
  string(FIND "${err}" "input written to ${crash}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${command}: the output does not name ${crash}\n${err}")
  endif()
  message(STATUS "${command}: exit ${code}, input written")
endforeach()
