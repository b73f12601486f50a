# Helpers shared by every folder of the project.
#
#   kx_set_warnings(<target>)
#   kx_add_platform_library(<name> [SOURCES ...] [LIBS ...])
#       A platform layer: headers in platform/<name>/, sources in platform/<name>/src/
#       (globbed when SOURCES is omitted). Consumers include "<name>/header.h".
#   kx_add_deliverable(<target> OUTPUT <libName> [MODULE] SOURCES ... [LIBS ...])
#       One of the delivered shared libraries (or a run-time loaded module).
#   kx_add_gtest(<target> LABEL <label> [POSTGRES] [SOURCES ...] [LIBS ...])
#       A GoogleTest binary whose tests carry the CTest label <label>
#       (sources default to tests/*.cpp of the calling folder). POSTGRES makes its tests need the
#       throw-away PostgreSQL cluster (CTest fixture "postgres"); they find its libpq connection
#       string in the file named by the environment variable KX_PG_CONNINFO_FILE.
#   kx_require_postgres(<test> ...)
#       The same for tests added with add_test.

set(KX_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(KX_ROOT ${KX_ROOT} ABSOLUTE)

function(kx_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KX_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${KX_SANITIZE} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${KX_SANITIZE})
  endif()
endfunction()

function(kx_add_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    # Header-only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${KX_ROOT}/platform ${KX_ROOT})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${KX_ROOT}/platform ${KX_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  kx_set_warnings(${name})
endfunction()

function(kx_add_deliverable target)
  cmake_parse_arguments(ARG "MODULE" "OUTPUT" "SOURCES;LIBS" ${ARGN})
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
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    CXX_VISIBILITY_PRESET default)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  kx_set_warnings(${target})
endfunction()

function(kx_add_gtest target)
  if(NOT KX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "POSTGRES" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "kx_add_gtest(${target}): LABEL is required")
  endif()
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  kx_set_warnings(${target})
  set(extra)
  if(ARG_POSTGRES)
    kx_postgres_fixture()
    set(extra FIXTURES_REQUIRED postgres ENVIRONMENT KX_PG_CONNINFO_FILE=${KX_PG_STATE_DIR}/conninfo)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${ARG_LABEL} ${extra})
endfunction()

set(KX_PG_STATE_DIR ${CMAKE_BINARY_DIR}/pgcluster)

# Declares the cluster's start and stop tests once.
function(kx_postgres_fixture)
  get_property(done GLOBAL PROPERTY KX_POSTGRES_FIXTURE)
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY KX_POSTGRES_FIXTURE TRUE)
  add_test(NAME postgres_start COMMAND ${KX_ROOT}/scripts/pgcluster start ${KX_PG_STATE_DIR})
  add_test(NAME postgres_stop COMMAND ${KX_ROOT}/scripts/pgcluster stop ${KX_PG_STATE_DIR})
  set_tests_properties(postgres_start PROPERTIES FIXTURES_SETUP postgres LABELS postgres)
  set_tests_properties(postgres_stop PROPERTIES FIXTURES_CLEANUP postgres LABELS postgres)
endfunction()

function(kx_require_postgres)
  kx_postgres_fixture()
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED postgres
    ENVIRONMENT KX_PG_CONNINFO_FILE=${KX_PG_STATE_DIR}/conninfo)
endfunction()
