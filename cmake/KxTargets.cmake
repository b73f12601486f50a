# Helpers shared by every folder of the project.
#
#   kx_add_folders(<folder> ...)
#       Adds the given folders (relative to the calling one) in order. A given folder without a
#       CMakeLists.txt is an error, and so is a folder below the calling one that has a CMakeLists.txt
#       and is not given (what lies inside a given folder is that folder's own list; build trees and
#       hidden folders are skipped).
#   kx_set_warnings(<target>)
#       The project's warnings (-Wall -Wextra -Wshadow; errors with KX_WERROR) and the sanitizers of
#       KX_SANITIZE. The target compiles with the standard library's precompiled headers (below,
#       KX_STD_PCH; the target property KX_STD_PCH OFF declines them).
#   kx_stage_headers(<target> PREFIX <spelling> [DIR <folder>] [FILES <header> ...])
#       Gives <target> its own include root in the build tree, build/include/<target>/, holding one link
#       named <spelling> to <folder> (default: the calling folder), or with FILES a folder <spelling>
#       holding one link per header. Consumers include "<spelling>/header.h" and see nothing else.
#   kx_add_platform_library(<name> [INCLUDE_AS <spelling>] [SOURCES ...] [LIBS ...] [PRIVATE_LIBS ...])
#       A platform layer: headers in its folder, sources in src/ (globbed when SOURCES is omitted).
#       Built as the shared library lib<name>.so in build/lib beside the deliverables; header-only
#       layers are INTERFACE targets. Its include root holds the folder under <spelling> (default: the
#       folder name): "kxSystem/kxLog.h". LIBS are what its headers need (public), PRIVATE_LIBS what
#       only its sources need.
#   kx_add_deliverable(<target> OUTPUT <libName> [MODULE] [INCLUDE_AS <spelling>] SOURCES ...
#                      [LIBS ...] [PRIVATE_LIBS ...])
#       One of the delivered shared libraries (or a run-time loaded module), in build/lib. Its include
#       root is its folder ("kxHullUtils.h"), or with INCLUDE_AS the folder under <spelling>. One made
#       of components only (LIBS, neither SOURCES nor INCLUDE_AS) has no include root of its own: its
#       consumers see the headers its parts stage.
#   kx_add_component(<target> [STATIC] [INCLUDE_AS <spelling>] [HEADERS <header> ...] [SOURCES ...]
#                    [LIBS ...] [PRIVATE_LIBS ...] [PARTS_OF <deliverable> <part> ...])
#       A part of a deliverable (an object library the deliverable takes its objects from) with its
#       own include root, so that the parts of one deliverable form a graph without cycles: a part sees
#       the headers of the parts it names in LIBS or PRIVATE_LIBS and no others, and a configure run
#       whose parts name each other in a cycle fails, naming the cycle. Without SOURCES the part is
#       header-only; HEADERS stages only the given headers of the folder (kx_stage_headers FILES).
#       STATIC makes the part a position-independent static library instead, for a run-time loaded
#       module and the test programs that link its parts (a static part brings the parts it links).
#       PARTS_OF names parts of <deliverable> that the part uses without being one of its parts: it
#       and its users see their headers, and their code comes from the deliverable's library, which
#       they link (a static part does not copy their objects).
#   kx_use_headers(<target> <library> ...)
#       Compile-only use of the header-only code of libraries <target> does not link (the foreign data
#       wrapper compiles in what it needs and links only libcurl).
#   kx_add_gtest(<target> LABEL <label> [POSTGRES [FIXTURE <name>]] [OCCT] [GL] [FONTS] [ENV NAME=value]
#                [SOURCES ...] [LIBS ...] [ALONE <source> ...])
#       A GoogleTest binary whose tests carry the CTest label <label> (sources default to tests/*.cpp
#       of the calling folder). Its sources compile KX_TEST_UNITY to a unit (a unity build; 0 turns it
#       off), but those listed under ALONE, which define names at file scope that another of its
#       sources defines too. POSTGRES makes its tests need the throw-away PostgreSQL cluster of the
#       ctest run (CTest fixture "postgres", or the fixture <name> of kx_postgres_fixture_with); they
#       start through KX_TEST_RUN and find its libpq connection string in the file named by the
#       environment variable KX_PG_CONNINFO_FILE. OCCT marks a program that reads CAD files through
#       Open CASCADE: under AddressSanitizer its tests run with the leak suppressions of
#       cmake/lsan.supp; GL marks one that draws through the Mesa GL driver (the same file's
#       driver line), FONTS one that resolves fonts through fontconfig (its line). ENV sets one
#       environment variable of its tests.
#       The target tests_<label> builds every test program of the label and the programs of the
#       fixtures its tests need.
#   kx_postgres_fixture_with(<name> <setup test> ... [PROGRAMS <target> ...])
#       The CTest fixture <name>: the cluster and the given setup tests (an extension installed into
#       the server's folders, for example), for the tests that need them and no others. PROGRAMS are
#       the targets its setup tests run.
#   KX_IN_TEMP_FOLDER
#       The command prefix (cmake/in_temp_folder.sh) that runs a test in a fresh temporary folder of
#       its own (its working folder), removed at the end whatever the outcome: for a test whose
#       command writes files.
#   KX_TEST_RUN
#       The command prefix (scripts/testrun ... exec) that gives a test the folder of its ctest run:
#       KX_PG_CONNINFO_FILE of the run's cluster and KX_REALBUILD_DIR of its real-build fixture. Each
#       run has a cluster of its own (folder and port), so that runs in one build folder can overlap.
#       A test added with add_test that needs the cluster starts with it and requires the fixture.

set(KX_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(KX_ROOT ${KX_ROOT} ABSOLUTE)
set(KX_LIB_DIR ${CMAKE_BINARY_DIR}/lib)
set(KX_STAGE_DIR ${CMAKE_BINARY_DIR}/include)

# The folders below dir that hold a CMakeLists.txt, not looking inside them.
function(kx_folders_with_lists dir result)
  file(GLOB entries LIST_DIRECTORIES true ${dir}/*)
  set(found)
  foreach(entry IN LISTS entries)
    get_filename_component(name ${entry} NAME)
    if(NOT IS_DIRECTORY ${entry} OR IS_SYMLINK ${entry} OR name MATCHES "^[.]" OR EXISTS ${entry}/CMakeFiles)
      continue()
    endif()
    if(EXISTS ${entry}/CMakeLists.txt)
      list(APPEND found ${entry})
    else()
      kx_folders_with_lists(${entry} below)
      list(APPEND found ${below})
    endif()
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

function(kx_add_folders)
  file(RELATIVE_PATH kx_here ${KX_ROOT} ${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt)
  get_filename_component(kx_prefix ${kx_here} DIRECTORY)
  if(kx_prefix)
    string(APPEND kx_prefix /)
  endif()
  set(kx_listed)
  foreach(kx_folder IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${kx_folder}/CMakeLists.txt)
      message(FATAL_ERROR "Folder ${kx_prefix}${kx_folder} is listed in ${kx_here} but has no CMakeLists.txt")
    endif()
    list(APPEND kx_listed ${CMAKE_CURRENT_SOURCE_DIR}/${kx_folder})
  endforeach()
  kx_folders_with_lists(${CMAKE_CURRENT_SOURCE_DIR} kx_present)
  foreach(kx_folder IN LISTS kx_present)
    if(NOT kx_folder IN_LIST kx_listed)
      file(RELATIVE_PATH kx_folder ${KX_ROOT} ${kx_folder})
      message(FATAL_ERROR "Folder ${kx_folder} has a CMakeLists.txt but is not listed in ${kx_here}")
    endif()
  endforeach()
  foreach(kx_folder IN LISTS ARGN)
    add_subdirectory(${kx_folder})
  endforeach()
endfunction()

function(kx_set_warnings target)
  set_property(GLOBAL APPEND PROPERTY KX_OWN_TARGETS ${target})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
  if(KX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(KX_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${KX_SANITIZE} -fno-omit-frame-pointer
                                             -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${KX_SANITIZE})
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # RapidJSON's stack adds offsets to its null pointer before its first allocation, which clang's
      # pointer-overflow check reports in every JSON parse.
      target_compile_options(${target} PRIVATE -fno-sanitize=pointer-overflow)
    endif()
  endif()
endfunction()

function(kx_stage_headers target)
  cmake_parse_arguments(ARG "" "PREFIX;DIR" "FILES" ${ARGN})
  if(NOT ARG_PREFIX)
    message(FATAL_ERROR "kx_stage_headers(${target}): PREFIX is required")
  endif()
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(root ${KX_STAGE_DIR}/${target})
  get_property(staged GLOBAL PROPERTY KX_STAGED_${target})
  if(NOT staged)
    # A new configure run starts from an empty root, so that nothing stale stays visible. Removing
    # never follows the links into the sources.
    file(REMOVE_RECURSE ${root})
    set_property(GLOBAL PROPERTY KX_STAGED_${target} TRUE)
  endif()
  if(ARG_FILES)
    file(MAKE_DIRECTORY ${root}/${ARG_PREFIX})
    foreach(header IN LISTS ARG_FILES)
      get_filename_component(path ${header} ABSOLUTE BASE_DIR ${ARG_DIR})
      if(NOT EXISTS ${path})
        message(FATAL_ERROR "kx_stage_headers(${target}): no header ${path}")
      endif()
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${path} ${root}/${ARG_PREFIX}/${name} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${root}/${ARG_PREFIX} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${ARG_DIR} ${root}/${ARG_PREFIX} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()

# Shared libraries of the project sit in build/lib and find each other through $ORIGIN; every symbol
# they use must come from a library they link.
function(kx_shared_library_properties target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${KX_LIB_DIR}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  get_target_property(type ${target} TYPE)
  # (Not in clang's sanitizer and fuzz trees: clang leaves the sanitizer runtimes to the programs.)
  if(type STREQUAL "SHARED_LIBRARY" AND NOT KX_FUZZ AND NOT (KX_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

function(kx_add_platform_library name)
  cmake_parse_arguments(ARG "" "INCLUDE_AS" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT ARG_INCLUDE_AS)
    get_filename_component(ARG_INCLUDE_AS ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    add_library(${name} INTERFACE)
    kx_stage_headers(${name} PREFIX ${ARG_INCLUDE_AS})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  kx_shared_library_properties(${name})
  kx_stage_headers(${name} PREFIX ${ARG_INCLUDE_AS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  kx_set_warnings(${name})
  install(TARGETS ${name} LIBRARY DESTINATION lib)
endfunction()

function(kx_add_deliverable target)
  cmake_parse_arguments(ARG "MODULE" "OUTPUT;INCLUDE_AS" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_MODULE)
    add_library(${target} MODULE ${ARG_SOURCES})
  else()
    add_library(${target} SHARED ${ARG_SOURCES})
  endif()
  if(ARG_OUTPUT)
    # The Layout's names carry the "lib" prefix already.
    string(REGEX REPLACE "^lib" "" outname ${ARG_OUTPUT})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${outname})
  endif()
  kx_shared_library_properties(${target})
  if(ARG_INCLUDE_AS)
    kx_stage_headers(${target} PREFIX ${ARG_INCLUDE_AS})
  elseif(NOT ARG_MODULE AND ARG_SOURCES)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  kx_set_warnings(${target})
endfunction()

function(kx_add_component target)
  cmake_parse_arguments(ARG "STATIC" "INCLUDE_AS" "HEADERS;SOURCES;LIBS;PRIVATE_LIBS;PARTS_OF" ${ARGN})
  set(parts ${ARG_PARTS_OF})
  if(parts)
    list(POP_FRONT parts delivered_by)
  endif()
  if(NOT ARG_SOURCES)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_LIBS} ${ARG_PRIVATE_LIBS})
  else()
    if(ARG_STATIC)
      add_library(${target} STATIC ${ARG_SOURCES})
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    else()
      add_library(${target} OBJECT ${ARG_SOURCES})
    endif()
    target_link_libraries(${target} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    kx_set_warnings(${target})
    # Object files travel only to a target that links their part directly: through the interface
    # the parts give their headers, the deliverable their code.
    kx_use_headers(${target} ${parts})
  endif()
  if(parts)
    target_link_libraries(${target} INTERFACE ${parts} $<LINK_ONLY:${delivered_by}>)
  endif()
  if(ARG_INCLUDE_AS AND ARG_HEADERS)
    kx_stage_headers(${target} PREFIX ${ARG_INCLUDE_AS} FILES ${ARG_HEADERS})
  elseif(ARG_INCLUDE_AS)
    kx_stage_headers(${target} PREFIX ${ARG_INCLUDE_AS})
  endif()
  set_property(GLOBAL PROPERTY KX_COMPONENT_DEPS_${target} ${ARG_LIBS} ${ARG_PRIVATE_LIBS} ${parts})
  get_property(components GLOBAL PROPERTY KX_COMPONENTS)
  if(NOT components)
    # Checked once every part is declared: a part may name one that a later folder declares.
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kx_check_component_cycles)
  endif()
  set_property(GLOBAL APPEND PROPERTY KX_COMPONENTS ${target})
endfunction()

# Depth-first walk of the parts from component; path is the chain of parts being walked. A part
# reached again on the chain is a cycle: the configure run stops with the chain.
function(kx_walk_component component path)
  get_property(done GLOBAL PROPERTY KX_COMPONENT_DONE_${component})
  if(done)
    return()
  endif()
  if(component IN_LIST path)
    list(FIND path ${component} start)
    list(SUBLIST path ${start} -1 cycle)
    list(APPEND cycle ${component})
    list(JOIN cycle " -> " chain)
    message(FATAL_ERROR "Components depend on each other in a cycle: ${chain}")
  endif()
  list(APPEND path ${component})
  get_property(components GLOBAL PROPERTY KX_COMPONENTS)
  get_property(deps GLOBAL PROPERTY KX_COMPONENT_DEPS_${component})
  foreach(dep IN LISTS deps)
    if(dep IN_LIST components)
      kx_walk_component(${dep} "${path}")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY KX_COMPONENT_DONE_${component} TRUE)
endfunction()

function(kx_check_component_cycles)
  get_property(components GLOBAL PROPERTY KX_COMPONENTS)
  foreach(component IN LISTS components)
    kx_walk_component(${component} "")
  endforeach()
endfunction()

function(kx_use_headers target)
  foreach(lib IN LISTS ARGN)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()

# Test sources are most of the build's compile time. With GCC they are optimised with -Og (the code
# under test keeps its libraries' flags), and the test framework's header, about two seconds of every
# test source (a sixth of clang's -O0 test compiles), is compiled once with the standard library's
# (KX_STD_PCH, below; in an executable of its own, so that its flags are those of every test program)
# and reused.
option(KX_TEST_PCH "Precompile the test framework's header once for all test programs (GCC, clang)" ON)
function(kx_test_program_flags target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${target} PRIVATE -Og)
  endif()
endfunction()

function(kx_reuse_gtest_pch target)
  kx_test_program_flags(${target})
  if(NOT KX_TEST_PCH OR NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    return()
  endif()
  if(NOT TARGET kx_gtest_pch)
    set(source ${CMAKE_BINARY_DIR}/kx_gtest_pch.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "int main() { return 0; }\n")
    endif()
    add_executable(kx_gtest_pch EXCLUDE_FROM_ALL ${source})
    target_link_libraries(kx_gtest_pch PRIVATE GTest::gtest GTest::gmock)
    kx_set_warnings(kx_gtest_pch)
    kx_test_program_flags(kx_gtest_pch)
    set(headers <gtest/gtest.h>)
    if(KX_STD_PCH)
      list(APPEND headers ${KX_STD_PCH_HEADERS})
    endif()
    target_precompile_headers(kx_gtest_pch PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM kx_gtest_pch)
endfunction()

# The standard library's headers are three quarters of every unit's preprocessed lines and a third of
# its compile time (two fifths under clang's -O0 with the sanitizers). They are compiled once per kind
# of target and reused by every target of the project's own code (those of kx_set_warnings) that has
# no header of its own to precompile: one for libraries, one for those with hidden visibility and one
# for programs, since compilers refuse a header precompiled with other code-generation options. A
# target whose compile options differ from its kind's, or that takes options or reserved definitions
# from what it links, is left without (KX_STD_PCH OFF on a target does the same). <cassert> stays out:
# its meaning follows NDEBUG where a source includes it.
option(KX_STD_PCH "Precompile the standard library's headers once per kind of target (GCC, clang)" ON)
set(KX_STD_PCH_HEADERS
  <algorithm> <array> <atomic> <cmath> <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <fstream> <functional> <istream> <limits> <list> <map> <memory> <mutex> <ostream>
  <queue> <set> <sstream> <stack> <stdexcept> <string> <thread> <tuple> <unordered_map> <utility>
  <vector>)

# The carrier of kind (library, hidden or program): a target of one trivial source, never built on
# its own.
function(kx_std_pch_carrier kind result)
  set(carrier kx_std_pch_${kind})
  if(NOT TARGET ${carrier})
    set(source ${CMAKE_BINARY_DIR}/${carrier}.cpp)
    if(kind STREQUAL "program")
      set(code "int main() { return 0; }\n")
    else()
      set(code "int kx_std_pch_${kind}() { return 0; }\n")
    endif()
    file(CONFIGURE OUTPUT ${source} CONTENT "${code}")
    if(kind STREQUAL "program")
      add_executable(${carrier} EXCLUDE_FROM_ALL ${source})
    else()
      add_library(${carrier} OBJECT EXCLUDE_FROM_ALL ${source})
    endif()
    if(kind STREQUAL "hidden")
      set_target_properties(${carrier} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    endif()
    kx_set_warnings(${carrier})
    target_precompile_headers(${carrier} PRIVATE ${KX_STD_PCH_HEADERS})
  endif()
  set(${result} ${carrier} PARENT_SCOPE)
endfunction()

# The kind of a target's code generation, empty when no carrier fits it.
function(kx_std_pch_kind target result)
  set(${result} "" PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
  get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
  get_target_property(inlines ${target} VISIBILITY_INLINES_HIDDEN)
  if(NOT pic)
    return()
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(kind program)
  elseif(type MATCHES "^(SHARED|MODULE|STATIC|OBJECT)_LIBRARY$")
    set(kind library)
  else()
    return()
  endif()
  if(visibility STREQUAL "hidden" AND inlines AND kind STREQUAL "library")
    set(kind hidden)
  elseif(visibility OR inlines)
    return()
  endif()
  set(${result} ${kind} PARENT_SCOPE)
endfunction()

# The C++ sources a target compiles itself (objects of other targets left out).
function(kx_cxx_source_count target result)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "[.](cpp|cxx|cc)$")
  list(FILTER sources EXCLUDE REGEX "^[$]<")
  list(LENGTH sources count)
  set(${result} ${count} PARENT_SCOPE)
endfunction()

# Whether what target takes from the libraries it links, and its own definitions, leave the standard
# headers as its kind's carrier compiled them: no compile option but definitions from a library
# (-pthread, say) and no definition of a reserved name (_FILE_OFFSET_BITS, _GLIBCXX_DEBUG, NDEBUG).
function(kx_std_pch_fits target result)
  set(${result} FALSE PARENT_SCOPE)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_property(folder_definitions DIRECTORY ${source_dir} PROPERTY COMPILE_DEFINITIONS)
  get_property(definitions TARGET ${target} PROPERTY COMPILE_DEFINITIONS)
  get_property(links TARGET ${target} PROPERTY LINK_LIBRARIES)
  set(seen)
  while(links)
    list(POP_FRONT links link)
    string(REGEX REPLACE "^[$]<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(NOT TARGET "${link}" OR link IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${link})
    get_target_property(aliased ${link} ALIASED_TARGET)
    if(aliased)
      list(APPEND links ${aliased})
      continue()
    endif()
    get_property(options TARGET ${link} PROPERTY INTERFACE_COMPILE_OPTIONS)
    foreach(option IN LISTS options)
      if(NOT option MATCHES "^-D")
        return()
      endif()
      list(APPEND definitions ${option})
    endforeach()
    get_property(more TARGET ${link} PROPERTY INTERFACE_COMPILE_DEFINITIONS)
    list(APPEND definitions ${more})
    get_property(more TARGET ${link} PROPERTY INTERFACE_LINK_LIBRARIES)
    list(APPEND links ${more})
  endwhile()
  foreach(definition IN LISTS folder_definitions definitions)
    if(definition MATCHES "^(-D)?(_|NDEBUG)")
      return()
    endif()
  endforeach()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

function(kx_reuse_std_pch)
  if(NOT KX_STD_PCH OR NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    return()
  endif()
  get_property(targets GLOBAL PROPERTY KX_OWN_TARGETS)
  set(kinds)
  foreach(target IN LISTS targets)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_property(declined TARGET ${target} PROPERTY KX_STD_PCH SET)
    get_property(wanted TARGET ${target} PROPERTY KX_STD_PCH)
    if(own OR reused OR (declined AND NOT wanted))
      continue()
    endif()
    kx_std_pch_kind(${target} kind)
    if(kind)
      list(APPEND kinds ${kind})
      list(APPEND users_${kind} ${target})
      kx_cxx_source_count(${target} count)
      if(NOT DEFINED units_${kind})
        set(units_${kind} 0)
      endif()
      math(EXPR units_${kind} "${units_${kind}} + ${count}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES kinds)
  foreach(kind IN LISTS kinds)
    # Precompiling costs what about four units save: a small project does better without.
    if(units_${kind} LESS 8)
      continue()
    endif()
    kx_std_pch_carrier(${kind} carrier)
    foreach(target IN LISTS users_${kind})
      set(same TRUE)
      foreach(property COMPILE_OPTIONS COMPILE_FLAGS CXX_STANDARD CXX_EXTENSIONS)
        get_property(mine TARGET ${target} PROPERTY ${property})
        get_property(theirs TARGET ${carrier} PROPERTY ${property})
        if(NOT "${mine}" STREQUAL "${theirs}")
          set(same FALSE)
        endif()
      endforeach()
      kx_std_pch_fits(${target} fits)
      if(same AND fits)
        target_precompile_headers(${target} REUSE_FROM ${carrier})
      endif()
    endforeach()
  endforeach()
endfunction()
# Once every target is declared, whatever folder declares it.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kx_reuse_std_pch)

set(KX_TEST_UNITY 4 CACHE STRING "Test sources compiled together per unit (0: one unit each)")
function(kx_add_gtest target)
  if(NOT KX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "POSTGRES;OCCT;GL;FONTS" "LABEL;FIXTURE;ENV" "SOURCES;LIBS;ALONE" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "kx_add_gtest(${target}): LABEL is required")
  endif()
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  kx_reuse_gtest_pch(${target})
  if(KX_TEST_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KX_TEST_UNITY})
    if(ARG_ALONE)
      set_source_files_properties(${ARG_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  if(NOT TARGET tests_${ARG_LABEL})
    add_custom_target(tests_${ARG_LABEL})
  endif()
  add_dependencies(tests_${ARG_LABEL} ${target})
  kx_set_warnings(${target})
  set(extra)
  if(ARG_POSTGRES)
    kx_postgres_fixture()
    if(NOT ARG_FIXTURE)
      set(ARG_FIXTURE postgres)
    endif()
    # One fixture name only: the test discovery flattens lists of property values.
    set(extra FIXTURES_REQUIRED ${ARG_FIXTURE})
    # The tests (and their discovery) start through the launcher of the run's folder.
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${KX_TEST_RUN})
    set_property(GLOBAL APPEND PROPERTY KX_FIXTURE_LABELS_${ARG_FIXTURE} ${ARG_LABEL})
    get_property(programs GLOBAL PROPERTY KX_FIXTURE_PROGRAMS_${ARG_FIXTURE})
    if(programs)
      add_dependencies(tests_${ARG_LABEL} ${programs})
    endif()
  endif()
  if(ARG_OCCT AND KX_SANITIZE MATCHES "address")
    # The program reads CAD files through Open CASCADE, whose one-time tables are not leaks.
    list(APPEND extra ENVIRONMENT
      LSAN_OPTIONS=suppressions=${KX_ROOT}/cmake/lsan.supp:fast_unwind_on_malloc=0)
  endif()
  if(ARG_GL AND KX_SANITIZE MATCHES "address")
    # The program draws through Mesa's GL driver, whose own leak is suppressed by module (the slow
    # unwinder stalls in the driver's threads, so the fast one stays).
    list(APPEND extra ENVIRONMENT LSAN_OPTIONS=suppressions=${KX_ROOT}/cmake/lsan.supp)
  endif()
  if(ARG_FONTS AND NOT ARG_GL AND KX_SANITIZE MATCHES "address")
    # The program resolves font families through fontconfig, whose configuration blocks stay.
    list(APPEND extra ENVIRONMENT LSAN_OPTIONS=suppressions=${KX_ROOT}/cmake/lsan.supp)
  endif()
  if(ARG_ENV)
    # One NAME=value only, for the same reason as above.
    list(APPEND extra ENVIRONMENT ${ARG_ENV})
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${ARG_LABEL} ${extra})
endfunction()

set(KX_IN_TEMP_FOLDER ${KX_ROOT}/cmake/in_temp_folder.sh)

# The folders of the ctest runs in this build folder (scripts/testrun).
set(KX_TEST_RUNS_DIR ${CMAKE_BINARY_DIR}/testruns)
set(KX_TEST_RUN ${KX_ROOT}/scripts/testrun ${KX_TEST_RUNS_DIR} exec)

# Declares the cluster's start and stop tests once. They are added at the end of the top level, where
# every fixture made of the cluster (kx_postgres_fixture_with) is known.
function(kx_postgres_fixture)
  get_property(done GLOBAL PROPERTY KX_POSTGRES_FIXTURE)
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY KX_POSTGRES_FIXTURE TRUE)
  set_property(GLOBAL PROPERTY KX_POSTGRES_FIXTURES postgres)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kx_postgres_fixture_tests)
endfunction()

function(kx_postgres_fixture_tests)
  get_property(fixtures GLOBAL PROPERTY KX_POSTGRES_FIXTURES)
  add_test(NAME postgres_start COMMAND ${KX_ROOT}/scripts/testrun ${KX_TEST_RUNS_DIR} start)
  add_test(NAME postgres_stop COMMAND ${KX_ROOT}/scripts/testrun ${KX_TEST_RUNS_DIR} stop)
  set_tests_properties(postgres_start PROPERTIES FIXTURES_SETUP "${fixtures}" LABELS postgres)
  set_tests_properties(postgres_stop PROPERTIES FIXTURES_CLEANUP "${fixtures}" LABELS postgres)
  # Two runs of the database layer's server tests at once in this build folder, beside a cluster a
  # run left behind (about ten seconds).
  add_test(NAME postgres_overlapping_runs
           COMMAND ${KX_ROOT}/cmake/tests/overlapping_runs.sh ${KX_ROOT} ${CMAKE_BINARY_DIR} ${CMAKE_CTEST_COMMAND}
                   "^kxPgDatabase$")
  set_tests_properties(postgres_overlapping_runs PROPERTIES LABELS postgres TIMEOUT 300)
endfunction()

function(kx_postgres_fixture_with name)
  cmake_parse_arguments(ARG "" "" "PROGRAMS" ${ARGN})
  kx_postgres_fixture()
  set_property(GLOBAL APPEND PROPERTY KX_POSTGRES_FIXTURES ${name})
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES FIXTURES_SETUP ${name})
  if(ARG_PROGRAMS)
    # The labels whose tests were declared before the fixture; later ones look the programs up.
    set_property(GLOBAL PROPERTY KX_FIXTURE_PROGRAMS_${name} ${ARG_PROGRAMS})
    get_property(labels GLOBAL PROPERTY KX_FIXTURE_LABELS_${name})
    list(REMOVE_DUPLICATES labels)
    foreach(label IN LISTS labels)
      add_dependencies(tests_${label} ${ARG_PROGRAMS})
    endforeach()
  endif()
endfunction()
