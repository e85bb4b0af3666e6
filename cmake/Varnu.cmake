# Shared build rules: warnings, sanitizers, one static library per area, tests registered with CTest.

set(VARNU_WARNINGS -Wall -Wextra)

set(_varnu_sanitizers)
if(VARNU_SANITIZE)
  string(REPLACE "," ";" _varnu_sanitizers "${VARNU_SANITIZE}")
  foreach(_s ${_varnu_sanitizers})
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  if("thread" IN_LIST _varnu_sanitizers AND NOT VARNU_OPTIMIZATION)
    # The race-checking tree compiles its libraries at -O1: about a fifth cheaper than -O2 with the
    # instrumentation, and its suites' time goes to the instrumentation and to FFmpeg, not to our
    # code's optimisation. (The test programs' own sources stay at the tests' level, below.)
    add_compile_options($<$<CONFIG:RelWithDebInfo>:-O1>)
  endif()
endif()

# The suites marked TSAN run in the ThreadSanitizer tree, and in a plain tree too unless
# VARNU_PLAIN_TSAN_SUITES is off: scripts/test.sh runs both trees, and a second, uninstrumented run of
# the same assertions was about a tenth of its CPU time (their programs' compiles and their runs).
# Such a tree leaves their programs out of "all" and their tests out of CTest.
if("thread" IN_LIST _varnu_sanitizers OR VARNU_PLAIN_TSAN_SUITES)
  set(_varnu_tsan_suites_here ON)
else()
  set(_varnu_tsan_suites_here OFF)
endif()

# Optimisation of a whole tree (VARNU_OPTIMIZATION, after CMake's -O2). The tests' trees use -Og: about
# 0.7 of the -O2 compile for our libraries, whose cost at -O2 is mostly the optimiser's, and the
# suites' time goes to FFmpeg, the loopback and their own waits, not to our code's speed. The app and
# the benchmarks keep -O2: a benchmark's figures are those of the program a member runs, so a tree
# built otherwise has none (scripts/bench.sh builds them in a tree of their own).
if(VARNU_OPTIMIZATION)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:${VARNU_OPTIMIZATION}>)
  if(VARNU_BUILD_BENCH AND NOT VARNU_OPTIMIZATION STREQUAL "-O2")
    message(FATAL_ERROR "VARNU_BUILD_BENCH needs the -O2 build the benchmarks' figures are taken from: "
      "configure this tree with -DVARNU_BUILD_BENCH=OFF, or build the benchmarks with scripts/bench.sh")
  endif()
endif()

# Debug information of RelWithDebInfo builds (VARNU_DEBUG_INFO, after CMake's -g): line tables by
# default. A backtrace or a sanitizer report needs functions, files and lines, not variables, and full
# debug information makes our template- and coroutine-heavy sources about a third dearer to compile.
# It changes no generated code, so the benchmarks measure the same program.
if(VARNU_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:${VARNU_DEBUG_INFO}>)
endif()

# The compiler's own memory (VARNU_COMPILER_HEAP_MIB). GCC collects its garbage first when its heap
# reaches 128 MiB and again each time the heap has doubled since, and each collection walks all of
# it: a unity batch of a gigabyte or more pays three or four. From 512 MiB it pays one or two, for up
# to a tenth less CPU time (about 5% on a typical batch) and about a fifth more memory at its peak.
# No generated code changes.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND VARNU_COMPILER_HEAP_MIB)
  math(EXPR _varnu_heap_kib "${VARNU_COMPILER_HEAP_MIB} * 1024")
  add_compile_options(--param=ggc-min-heapsize=${_varnu_heap_kib})
endif()

# Compiles at once (VARNU_COMPILE_MEMORY_MIB, Ninja only): as many as the machine's memory holds at
# that much each (2 GiB, the peak of our largest batches). Ninja's own limit, a job per core and two more, would
# run a machine of many cores and little memory out of it.
if(CMAKE_GENERATOR MATCHES "Ninja" AND VARNU_COMPILE_MEMORY_MIB)
  cmake_host_system_information(RESULT _varnu_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
  math(EXPR _varnu_compiles "${_varnu_memory_mib} / ${VARNU_COMPILE_MEMORY_MIB}")
  if(_varnu_compiles LESS 1)
    set(_varnu_compiles 1)
  endif()
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS varnu_compile=${_varnu_compiles})
  set(CMAKE_JOB_POOL_COMPILE varnu_compile)
endif()

# Precompiled headers (VARNU_PCH). Two donors build them once per tree, and targets reuse them
# (REUSE_FROM):
#   varnu_pch       the standard headers (cmake/pch/StandardLibrary.h), for every area library;
#   varnu_test_pch  the same and GoogleTest/GoogleMock, for every test program.
# The compiler only takes a precompiled header built with the same options, so a target whose
# compile options differ from its donor's (its own or those its libraries pass on, -fopenmp say)
# compiles without one; this is decided at the end of the target's directory, once its libraries
# are known. Definitions do not count (unrelated macros leave the header valid). To opt a target
# out: set its DISABLE_PRECOMPILE_HEADERS property (or SKIP_PRECOMPILE_HEADERS on one source).
function(_varnu_pch_donor donor)
  add_library(${donor} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/Empty.cpp)
  target_include_directories(${donor} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${donor} PRIVATE ${VARNU_WARNINGS})
endfunction()

# The compile options of `target`: its own and those its libraries pass on (transitively).
function(_varnu_compile_options target out)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(NOT options)
    set(options)
  endif()
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue)
  endif()
  set(visited)
  while(queue)
    list(POP_FRONT queue item)
    # "$<LINK_ONLY:...>" items (a static library's private libraries) pass on no options.
    if(item IN_LIST visited OR NOT TARGET "${item}")
      continue()
    endif()
    list(APPEND visited "${item}")
    get_target_property(more ${item} INTERFACE_COMPILE_OPTIONS)
    if(more)
      list(APPEND options ${more})
    endif()
    get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND queue ${next})
    endif()
  endwhile()
  set(${out} ${options} PARENT_SCOPE)
endfunction()

function(_varnu_reuse_pch target donor)
  _varnu_compile_options(${target} options)
  _varnu_compile_options(${donor} donor_options)
  list(REMOVE_ITEM options ${donor_options})
  if(options)
    message(VERBOSE "${target}: no precompiled header (compiles with ${options})")
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()

# Gives `target` the precompiled header of `donor` at the end of the current directory.
function(_varnu_use_pch target donor)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    if(source MATCHES "\\.c$")
      return()  # the donors are C++ only
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY VARNU_PCH_DONOR ${donor})
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _varnu_reuse_pch [[${target}]] [[${donor}]])")
endfunction()

function(_varnu_use_library_pch target)
  if(VARNU_PCH)
    _varnu_use_pch(${target} varnu_pch)
  endif()
endfunction()

# The options of the test programs' own sources in RelWithDebInfo builds: -Og and line tables
# whatever the tree's libraries use (VARNU_TEST_OPTIMIZATION, VARNU_TEST_DEBUG_INFO). Most of a test
# file's compile is GoogleTest's and our coroutines' templates; -Og about halves their code generation
# (-O0 emits every inline function out of line and costs more). The libraries, and the support under
# tests/support that the benchmarks link too, take the tree's options (VARNU_OPTIMIZATION).
set(_varnu_test_options)
foreach(_option ${VARNU_TEST_OPTIMIZATION} ${VARNU_TEST_DEBUG_INFO})
  list(APPEND _varnu_test_options $<$<CONFIG:RelWithDebInfo>:${_option}>)
endforeach()

# The precompiled-header donors, made once in the top directory before any area: a donor made in
# the first area that asks for it would move (and every compile command with it, so a full rebuild
# and no ccache hit) whenever an area earlier in the alphabet is added.
function(varnu_add_pch_donors)
  if(NOT VARNU_PCH)
    return()
  endif()
  _varnu_pch_donor(varnu_pch)
  target_precompile_headers(varnu_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/StandardLibrary.h)
  if(VARNU_BUILD_TESTS)
    _varnu_pch_donor(varnu_test_pch)
    target_compile_options(varnu_test_pch PRIVATE ${_varnu_test_options})
    target_link_libraries(varnu_test_pch PRIVATE GTest::gmock GTest::gtest)
    target_precompile_headers(varnu_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/StandardLibrary.h
      <gtest/gtest.h> <gmock/gmock.h>)
  endif()
endfunction()

# Adds every child directory of DIR (relative to the current source dir) that has a CMakeLists.txt,
# in name order, so areas can be added without touching a shared file.
function(varnu_add_subdirectories dir)
  set(base ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  if(NOT IS_DIRECTORY ${base})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${base} ${base}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${base}/${child} AND EXISTS ${base}/${child}/CMakeLists.txt)
      add_subdirectory(${base}/${child})
    endif()
  endforeach()
endfunction()

# varnu_add_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library of one area. Headers are included from the repository root
# ("Platform/Concurrency/Task.h").
function(varnu_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VARNU_WARNINGS})
  _varnu_use_library_pch(${name})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# varnu_add_test(name SOURCES ... [DEPS ...] [LABELS unit|integration|e2e ...] [TSAN] [TIMEOUT s])
# One CTest test: the GoogleTest tests defined in SOURCES. TSAN marks suites that the ThreadSanitizer
# build runs as well (label "tsan"); a plain tree with VARNU_PLAIN_TSAN_SUITES off leaves them to it.
#
# The tests of one area of tests/ (its first directory: tests/Platform, tests/HalvexEngine, ...) are
# one program, or two: the TSAN suites' (tests_<area>_tsan, which the ThreadSanitizer tree builds
# alone) and the others' (tests_<area>). A program is made at the end of tests/ from every source its
# tests name, in path order (neighbours share headers), and linked with all their DEPS. It compiles
# its sources as unity batches of VARNU_TEST_UNITY_BATCH_SIZE (1 or 0: none): a test file's compile
# is mostly the instantiation of our headers' templates (coroutines, view builders, GoogleTest),
# which a batch pays once, and each compile has a fixed cost of its own, so an area's sources fill
# whole batches where a directory's few would leave small ones. A test whose libraries pass on
# compile options that the tests' precompiled header was not made with (-pthread, say) goes to a
# program of its directory's own (tests_<area>_<subdirectory>[_tsan]), so that the rest of its area
# keeps the header. Each test runs its program with --varnu_test_sources=FILE,... and so only the
# tests of its own files (tests/support/core/TestMain.cpp); the program fails when the files select
# no test, or when one suite name is used by files of two different tests (of any directory of the
# area).
#
# The files of a batch are one translation unit: an anonymous namespace is shared by the whole batch,
# and a helper named like a neighbour's is a redefinition or, worse, a silent overload. The files of
# a program are one link: a class or inline function at namespace scope named like another file's
# (a fixture helper, a test-access friend) is one definition for both, silently. A test file keeps
# its helpers and tests in a namespace named after the file (inside it, an anonymous one) when they
# would meet another file's (scripts/unity-resolve-check.py finds the silent overloads in a tree's
# batches, and with --shift the clashes of the batches that a file added before them would make; run
# it again when files are added, as the batches move); a file that cannot be batched is listed in
# VARNU_UNITY_ALONE.
#
# The name is a target too: building it builds its program, and what a CMakeLists gives it after
# this call (target_compile_definitions, target_link_libraries, add_dependencies: a tool's path, a
# helper to build first) goes to its program. The CTest test itself is added at the end of the
# directory (_varnu_test_directory_end), once the program is chosen.
function(varnu_add_test name)
  cmake_parse_arguments(ARG "TSAN" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  file(RELATIVE_PATH directory ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT directory MATCHES "^tests/[^/]+")
    message(FATAL_ERROR "varnu_add_test(${name}): a test lives in a directory under tests/")
  endif()
  set(sources)
  foreach(source ${ARG_SOURCES})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
    list(APPEND sources ${path})
  endforeach()
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if(ARG_TSAN)
    list(APPEND labels tsan)
  endif()
  set(timeout 300)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/Empty.cpp)
  set_target_properties(${name} PROPERTIES VARNU_TEST_SOURCES "${sources}" VARNU_TEST_TSAN "${ARG_TSAN}"
    VARNU_TEST_LABELS "${labels}" VARNU_TEST_TIMEOUT ${timeout})
  if(ARG_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  endif()

  get_property(names DIRECTORY PROPERTY VARNU_TEST_NAMES)
  if(NOT names)
    cmake_language(DEFER CALL _varnu_test_directory_end)
  endif()
  set_property(DIRECTORY APPEND PROPERTY VARNU_TEST_NAMES ${name})
  get_property(started GLOBAL PROPERTY VARNU_TEST_PROGRAMS_DEFERRED)
  if(NOT started)
    set_property(GLOBAL PROPERTY VARNU_TEST_PROGRAMS_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}/tests CALL _varnu_add_test_programs)
  endif()
endfunction()

# The end of a directory with tests: each test joins its program and is added to CTest. What its
# CMakeLists gave the test's target (its DEPS and later additions) goes to the program through an
# interface library of the directory, so that names resolve here (a package found in this directory
# is not a target in tests/, where the program is made).
function(_varnu_test_directory_end)
  file(RELATIVE_PATH directory ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX MATCH "^tests/([^/]+)/?(.*)" _ "${directory}")
  string(MAKE_C_IDENTIFIER "tests_${CMAKE_MATCH_1}" area)
  string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_2}" below)
  if(NOT below)
    set(below top)  # the area's own directory
  endif()
  set(donor_options)
  if(VARNU_PCH)
    _varnu_compile_options(varnu_test_pch donor_options)
  endif()
  get_property(names DIRECTORY PROPERTY VARNU_TEST_NAMES)
  foreach(name ${names})
    set(program ${area})
    if(VARNU_PCH)
      _varnu_compile_options(${name} options)
      if(donor_options)
        list(REMOVE_ITEM options ${donor_options})
      endif()
      if(options)
        string(APPEND program _${below})
      endif()
    endif()
    get_target_property(tsan ${name} VARNU_TEST_TSAN)
    if(tsan)
      string(APPEND program _tsan)
    endif()
    set(uses ${program}-uses-${below})
    if(NOT TARGET ${uses})
      add_library(${uses} INTERFACE)
      set_property(GLOBAL APPEND PROPERTY VARNU_TEST_USES_${program} ${uses})
    endif()
    # (A target starts with its directory's definitions, options and include directories, which the
    # program, made elsewhere, does not have: only what was given to the target itself.)
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
      get_target_property(values ${name} ${property})
      get_property(inherited DIRECTORY PROPERTY ${property})
      foreach(value ${values})
        if(value AND NOT value IN_LIST inherited)
          set_property(TARGET ${uses} APPEND PROPERTY INTERFACE_${property} ${value})
        endif()
      endforeach()
    endforeach()
    get_target_property(values ${name} LINK_LIBRARIES)
    if(values)
      target_link_libraries(${uses} INTERFACE ${values})
    endif()

    get_property(programs GLOBAL PROPERTY VARNU_TEST_PROGRAMS)
    if(NOT program IN_LIST programs)
      set_property(GLOBAL APPEND PROPERTY VARNU_TEST_PROGRAMS ${program})
      if(tsan)
        set_property(GLOBAL APPEND PROPERTY VARNU_TEST_TSAN_PROGRAMS ${program})
      endif()
    endif()
    set_property(GLOBAL APPEND PROPERTY VARNU_TEST_NAMES_${program} ${name})
    get_target_property(sources ${name} VARNU_TEST_SOURCES)
    set_property(GLOBAL APPEND PROPERTY VARNU_TEST_SOURCES_${program} ${sources})
    set_target_properties(${name} PROPERTIES VARNU_TEST_PROGRAM ${program})

    set(relative)
    foreach(path ${sources})
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
      list(APPEND relative ${path})
    endforeach()
    list(JOIN relative "," relative)
    get_target_property(labels ${name} VARNU_TEST_LABELS)
    get_target_property(timeout ${name} VARNU_TEST_TIMEOUT)
    if(tsan AND NOT _varnu_tsan_suites_here)
      continue()
    endif()
    add_test(NAME ${name} COMMAND ${program} --gtest_brief=1 --varnu_test_sources=${relative})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
      ENVIRONMENT "VARNU_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;VARNU_SOURCE_DIR=${PROJECT_SOURCE_DIR};XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-tmp/caches/${name}")
  endforeach()
endfunction()

# The test programs (deferred to the end of tests/, when every test has been added).
function(_varnu_add_test_programs)
  set(batch ${VARNU_TEST_UNITY_BATCH_SIZE})
  set(alone)
  foreach(source ${VARNU_UNITY_ALONE})
    list(APPEND alone ${PROJECT_SOURCE_DIR}/${source})
  endforeach()
  get_property(programs GLOBAL PROPERTY VARNU_TEST_PROGRAMS)
  get_property(tsan GLOBAL PROPERTY VARNU_TEST_TSAN_PROGRAMS)
  foreach(program ${programs})
    get_property(sources GLOBAL PROPERTY VARNU_TEST_SOURCES_${program})
    get_property(uses GLOBAL PROPERTY VARNU_TEST_USES_${program})
    get_property(names GLOBAL PROPERTY VARNU_TEST_NAMES_${program})
    list(REMOVE_DUPLICATES sources)
    list(SORT sources)
    add_executable(${program} ${sources})
    target_compile_options(${program} PRIVATE ${VARNU_WARNINGS} ${_varnu_test_options})
    target_link_libraries(${program} PRIVATE ${uses} varnu_test_support_core varnu_test_main GTest::gmock GTest::gtest)
    foreach(name ${names})
      get_target_property(values ${name} MANUALLY_ADDED_DEPENDENCIES)
      if(values)
        add_dependencies(${program} ${values})
      endif()
      add_dependencies(${name} ${program})
    endforeach()
    if(program IN_LIST tsan)
      add_dependencies(varnu_tsan_tests ${program})
      if(NOT _varnu_tsan_suites_here)
        set_target_properties(${program} PROPERTIES EXCLUDE_FROM_ALL ON)
      endif()
    endif()
    # Every library is linked now: the precompiled header can be chosen at once (the donor is C++ only).
    set(cxx ${sources})
    list(FILTER cxx EXCLUDE REGEX "\\.c$")
    if(VARNU_PCH AND cxx STREQUAL sources)
      set_property(TARGET ${program} PROPERTY VARNU_PCH_DONOR varnu_test_pch)
      _varnu_reuse_pch(${program} varnu_test_pch)
    endif()
    list(LENGTH sources count)
    if(VARNU_UNITY_BUILD AND batch GREATER 1 AND count GREATER 1)
      set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
      # As for the libraries' batches (varnu_unity_build_libraries): harmless in one translation unit.
      target_compile_options(${program} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
      foreach(source ${sources})
        if(source IN_LIST alone)
          set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

# varnu_add_bench(name SOURCES ... [DEPS ...])
# Every benchmark is a dependency of the target varnu_benchmarks (scripts/bench.sh builds it).
function(varnu_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(varnu_benchmarks ${name})
  target_compile_options(${name} PRIVATE ${VARNU_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# The static libraries of every directory below `dir`, in directory order.
function(_varnu_static_libraries dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    _varnu_static_libraries(${child} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# varnu_add_whole_tree_link_test(name SOURCE file): a test program that links every static library
# of the tree whole (each object, used or not), so a symbol defined in two libraries fails the
# build instead of waiting for the first program that happens to link both. Call it deferred to
# the end of the top directory, when every library exists.
function(varnu_add_whole_tree_link_test name)
  cmake_parse_arguments(ARG "" "SOURCE" "" ${ARGN})
  _varnu_static_libraries(${PROJECT_SOURCE_DIR} libraries)
  add_executable(${name} ${ARG_SOURCE})
  target_compile_options(${name} PRIVATE ${VARNU_WARNINGS})
  # Each archive once inside --whole-archive (an archive given twice there would count its own
  # objects twice); the same libraries after it, as usual, bring their own dependencies along.
  set(whole)
  foreach(library ${libraries})
    list(APPEND whole $<TARGET_FILE:${library}>)
  endforeach()
  target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${whole} -Wl,--no-whole-archive ${libraries} GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 60)
endfunction()

# Unity (jumbo) builds of the libraries (VARNU_UNITY_BUILD, VARNU_UNITY_BATCH_SIZE). Each library
# compiles its sources in batches, one compile per batch, so our headers' templates and coroutine
# frames are parsed and instantiated once per batch instead of once per source: the libraries cost
# a little over half the CPU time (README, "What a cold build costs"). The test programs have batches
# of their own (varnu_add_test); benchmarks stay one compile per source.
#
# A batch is one translation unit: names in anonymous namespaces, file-scope `using namespace` and
# macros of one source reach the sources after it. Sources that clash so are listed here (relative to
# the repository root) and compile alone; a library full of such names is in VARNU_UNITY_OFF. A
# library may set its own batch size in its CMakeLists:
# set_target_properties(lib PROPERTIES VARNU_UNITY_BATCH_SIZE 4) (0: no unity build).
set(VARNU_UNITY_ALONE
  # File-local helpers named as a neighbour's (`log`, `describe`, `num`, ...): a redefinition, or
  # worse, a silent overload; such names are unique within their library instead. Found by the build
  # and by scripts/unity-clashes.py (a scan for file-scope names per library); the overloads by
  # scripts/unity-resolve-check.py on a tree with one batch per library. None today.
)
# Libraries whose sources share file-local names so often that they compile one source at a time.
set(VARNU_UNITY_OFF)

# Called deferred at the end of the top directory, when every library exists.
function(varnu_unity_build_libraries)
  if(NOT VARNU_UNITY_BUILD)
    return()
  endif()
  set(alone)
  foreach(source ${VARNU_UNITY_ALONE})
    list(APPEND alone ${PROJECT_SOURCE_DIR}/${source})
  endforeach()
  _varnu_static_libraries(${PROJECT_SOURCE_DIR} libraries)
  foreach(library ${libraries})
    get_target_property(batch ${library} VARNU_UNITY_BATCH_SIZE)
    if(library IN_LIST VARNU_UNITY_OFF)
      set(batch 0)
    elseif(NOT batch AND NOT batch STREQUAL "0")
      set(batch ${VARNU_UNITY_BATCH_SIZE})
    endif()
    if(batch LESS_EQUAL 1)
      continue()
    endif()
    set_target_properties(${library} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # GCC takes the sources a batch includes for headers and warns of a type with internal linkage
    # (a coroutine's frame of an anonymous-namespace type) used in them; in one translation unit that
    # is harmless. (Added after the precompiled header was chosen: a warning option leaves it valid.)
    target_compile_options(${library} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    get_target_property(directory ${library} SOURCE_DIR)
    get_target_property(sources ${library} SOURCES)
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${directory} NORMALIZE OUTPUT_VARIABLE path)
      if(path IN_LIST alone)
        set_source_files_properties(${path} TARGET_DIRECTORY ${library} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()
