# Configures and builds small projects made with cmake/KxTargets.cmake: parts of one deliverable that
# depend on each other without a cycle build, a cycle stops the configure run with a message naming
# it, and a part that includes the header of a part it does not name does not compile. A deliverable
# made of its parts only gives no include root of its own, and a static part outside it takes a
# part's code from the deliverable's library (PARTS_OF).
#   cmake -DKX_TARGETS=<KxTargets.cmake> -DWORK_DIR=<folder> [-DCXX=<compiler>] -P component_graph.cmake
# (a relative folder is taken in the working folder)

foreach(var KX_TARGETS WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "component_graph.cmake: ${var} is required")
  endif()
endforeach()

get_filename_component(WORK_DIR ${WORK_DIR} ABSOLUTE)
set(failures 0)

# The deliverable's own sources (a case of a deliverable made of its parts only sets none) and the
# header its user (app/user.cpp, away from the parts' folders) includes.
set(deliverable_sources "SOURCES entry.cpp")
set(user_header "graph/upper/upper.h")

# Writes a project of two parts, lower/ and upper/, each with one header and one source; lower_args
# follow the lower part's include spelling (its sources among them: lower.cpp), upper_args the upper
# part's SOURCES, and upper.cpp includes what upper_includes lists.
function(write_project dir lower_args upper_args upper_includes)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/lower ${dir}/upper ${dir}/app)
  file(WRITE ${dir}/CMakeLists.txt "cmake_minimum_required(VERSION 3.20)
project(componentgraph CXX)
include(${KX_TARGETS})
add_subdirectory(lower)
add_subdirectory(upper)
kx_add_deliverable(graphDeliverable OUTPUT libGraphDeliverable ${deliverable_sources} LIBS graphLower graphUpper)
add_executable(graphUser app/user.cpp)
target_link_libraries(graphUser PRIVATE graphDeliverable)
")
  file(WRITE ${dir}/entry.cpp "int entry() { return 0; }\n")
  file(WRITE ${dir}/app/user.cpp "#include \"${user_header}\"\nint main() { return upper() == 2 ? 0 : 1; }\n")
  file(WRITE ${dir}/lower/lower.h "#pragma once\nint lower();\n")
  file(WRITE ${dir}/lower/lower.cpp "#include \"graph/lower/lower.h\"\nint lower() { return 1; }\n")
  file(WRITE ${dir}/upper/upper.h "#pragma once\nint upper();\n")
  set(includes "#include \"graph/upper/upper.h\"\n")
  foreach(header IN LISTS upper_includes)
    string(APPEND includes "#include \"${header}\"\n")
  endforeach()
  file(WRITE ${dir}/upper/upper.cpp "${includes}int upper() { return 2; }\n")
  file(WRITE ${dir}/lower/CMakeLists.txt "kx_add_component(graphLower INCLUDE_AS graph/lower ${lower_args})\n")
  file(WRITE ${dir}/upper/CMakeLists.txt "kx_add_component(graphUpper INCLUDE_AS graph/upper SOURCES upper.cpp ${upper_args})\n")
endfunction()

# Configures and builds the project written in dir: expect is "builds" (then graphUser must run
# and exit 0, and with ARCHIVE=<file> MEMBERS=<objects> the archive must hold those objects only),
# "configure fails" or "build fails"; output must then match pattern.
function(run_case name dir expect pattern)
  cmake_parse_arguments(ARG "" "ARCHIVE;MEMBERS" "" ${ARGN})
  set(compiler)
  if(CXX)
    set(compiler -DCMAKE_CXX_COMPILER=${CXX})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build -G Ninja ${compiler}
    RESULT_VARIABLE configure_result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(stage configure)
  set(result ${configure_result})
  if(configure_result EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir}/build
      RESULT_VARIABLE build_result OUTPUT_VARIABLE build_out ERROR_VARIABLE build_out)
    string(APPEND out "${build_out}")
    set(stage build)
    set(result ${build_result})
  endif()
  set(ok TRUE)
  if(expect STREQUAL "builds")
    if(NOT result EQUAL 0)
      set(ok FALSE)
    else()
      execute_process(COMMAND ${dir}/build/graphUser RESULT_VARIABLE run_result)
      if(NOT run_result EQUAL 0)
        set(ok FALSE)
        string(APPEND out "graphUser exited with ${run_result}\n")
      endif()
      if(ARG_ARCHIVE)
        find_program(ar_program ar REQUIRED)
        execute_process(COMMAND ${ar_program} t ${dir}/build/${ARG_ARCHIVE} OUTPUT_VARIABLE members)
        string(STRIP "${members}" members)
        if(NOT members STREQUAL ARG_MEMBERS)
          set(ok FALSE)
          string(APPEND out "${ARG_ARCHIVE} holds ${members}, not ${ARG_MEMBERS}\n")
        endif()
      endif()
    endif()
  elseif(expect STREQUAL "configure fails")
    if(configure_result EQUAL 0)
      set(ok FALSE)
    endif()
  elseif(expect STREQUAL "build fails")
    if(NOT configure_result EQUAL 0 OR result EQUAL 0)
      set(ok FALSE)
    endif()
  endif()
  # CMake wraps its messages: the match runs over the output with every run of blanks as one space.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
  if(ok AND pattern AND NOT flat MATCHES "${pattern}")
    set(ok FALSE)
    string(APPEND out "\n(output does not match \"${pattern}\")\n")
  endif()
  if(ok)
    message(STATUS "${name}: ${expect}, as expected")
  else()
    message(SEND_ERROR "${name}: expected \"${expect}\", ${stage} gave ${result}:\n${out}")
  endif()
endfunction()

# One case of write_project's project.
function(check_case name expect pattern lower_args upper_args upper_includes)
  set(dir ${WORK_DIR}/${name})
  write_project(${dir} "${lower_args}" "${upper_args}" "${upper_includes}")
  run_case(${name} ${dir} "${expect}" "${pattern}")
endfunction()

set(lower "SOURCES lower.cpp")
check_case(acyclic "builds" "" "${lower}" "LIBS graphLower" "graph/lower/lower.h")
check_case(acyclic_private "builds" "" "${lower}" "PRIVATE_LIBS graphLower" "graph/lower/lower.h")
check_case(acyclic_header_only "builds" "" "HEADERS lower.h" "LIBS graphLower" "graph/lower/lower.h")
check_case(cycle "configure fails" "Components depend on each other in a cycle: graphLower -> graphUpper -> graphLower"
  "${lower} LIBS graphUpper" "LIBS graphLower" "")
check_case(cycle_private "configure fails" "in a cycle: graphLower -> graphUpper -> graphLower"
  "${lower} PRIVATE_LIBS graphUpper" "PRIVATE_LIBS graphLower" "")
check_case(cycle_header_only "configure fails" "in a cycle: graphLower -> graphUpper -> graphLower"
  "LIBS graphUpper" "LIBS graphLower" "")
check_case(undeclared_include "build fails" "graph/lower/lower.h" "${lower}" "" "graph/lower/lower.h")

# A deliverable made of its parts only: its user sees the parts' headers, and no include root of the
# deliverable's folder.
set(deliverable_sources "")
check_case(parts_only "builds" "" "${lower}" "LIBS graphLower" "graph/lower/lower.h")
set(user_header "upper/upper.h")
check_case(parts_only_no_folder_root "build fails" "upper/upper.h" "${lower}" "LIBS graphLower" "graph/lower/lower.h")

# A deliverable of the part lower/ only (no sources, no root of its own) and a static part outside/
# that uses lower/ through PARTS_OF: the user program links outside/ alone and runs lower()'s code from
# the deliverable's library, and outside/'s archive holds its own object only.
function(check_parts_of name expect pattern)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/lower ${dir}/outside ${dir}/app)
  file(WRITE ${dir}/CMakeLists.txt "cmake_minimum_required(VERSION 3.20)
project(componentgraph CXX)
include(${KX_TARGETS})
add_subdirectory(lower)
add_subdirectory(outside)
kx_add_deliverable(graphDeliverable OUTPUT libGraphDeliverable LIBS graphLower)
add_executable(graphUser app/user.cpp)
target_link_libraries(graphUser PRIVATE graphOutside)
")
  file(WRITE ${dir}/lower/lower.h "#pragma once\nint lower();\n")
  file(WRITE ${dir}/lower/lower.cpp "#include \"graph/lower/lower.h\"\nint lower() { return 1; }\n")
  file(WRITE ${dir}/lower/CMakeLists.txt
    "kx_add_component(graphLower INCLUDE_AS graph/lower HEADERS lower.h SOURCES lower.cpp)\n")
  file(WRITE ${dir}/outside/outside.h "#pragma once\nint outside();\n")
  file(WRITE ${dir}/outside/outside.cpp
    "#include \"graph/outside/outside.h\"\n#include \"graph/lower/lower.h\"\nint outside() { return lower() + 1; }\n")
  file(WRITE ${dir}/outside/CMakeLists.txt "kx_add_component(graphOutside STATIC INCLUDE_AS graph/outside
  HEADERS outside.h SOURCES outside.cpp PARTS_OF graphDeliverable graphLower)\n")
  file(WRITE ${dir}/app/user.cpp "#include \"graph/outside/outside.h\"\n#include \"graph/lower/lower.h\"
int main() { return outside() == 2 && lower() == 1 ? 0 : 1; }\n")
  run_case(${name} ${dir} "${expect}" "${pattern}" ARCHIVE outside/libgraphOutside.a MEMBERS outside.cpp.o)
endfunction()

check_parts_of(parts_of "builds" "")
