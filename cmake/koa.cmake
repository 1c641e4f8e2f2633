# koa_add_library(<name> [DEPS <targets>...] [EXCLUDE <regex>...])
# One static library from every .cpp below the calling folder, except those under tests/, fuzz/,
# bench/ and tools/ and those matching an EXCLUDE regex (sources of the folder's other targets).
# Tests in tests/ become <name>_tests, registered with CTest test by test.
function(koa_add_library name)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Only folders below this one count: the checkout itself may sit in a folder called "bench".
  list(TRANSFORM srcs REPLACE "^${CMAKE_CURRENT_SOURCE_DIR}/" "")
  list(FILTER srcs EXCLUDE REGEX "(^|/)(tests|fuzz|bench|tools)/")
  list(TRANSFORM srcs PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  foreach(rx IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  koa_add_tests(${name})
endfunction()

# Tests that run whole programs beside their simulated peers (KOAfw with the simulated machine, head
# controllers, a display or a browser) keep about half a core busy while they run; the rest mostly wait
# for events. CTest runs more tests at once than there are cores (test.sh), and gives each of these two
# of its slots and the label "program" (`ctest -L program` runs only them, `-LE program` the others).
# Under ThreadSanitizer every process of such a run is several times slower, and eight runs at once
# left a program's start-up answers late on the simulated bus: there they take four slots.
set(KOA_PROGRAM_SLOTS 2)
if(KOA_TSAN)
  set(KOA_PROGRAM_SLOTS 4)
endif()
set(KOA_PROGRAM_TESTS
    "^(Models/|Machines/)?(VqkRun|LinkedZRun|UnwinderFeedRun|ModelRuns|ModelCleanings|FreshMachineRun)[.]|^(Model(8|10)|Motion)Run[.]|^(Runs/)?Walkthrough[.]|^(Stops/)?MachineScript[.]|^KOAfw(ProgramTest|Display)[.]|^(WebPagesRun|PrinterWebRun|InkSupplyRun|MechanicsRun|SpeedCalibrationRun|PanelControlsRun)[.]|^TarvoFlashEndToEnd[.]|^(HeadsRun|InfoRun|SettingsRun)[.]"
    CACHE INTERNAL "")

# Test suites whose cases read what the program keeps for its whole run and so need a process each: the
# KTB I/O boards' inhibit times, shared by every board of a class, and the start-up page's safety
# controller check, made once a run (its page lives as long as the program). The layout test draws every
# page of one model a case, and the dead-control sweep presses every control of one model a case: their
# fifteen cases run side by side.
set(KOA_PROCESS_PER_CASE_TESTS
    "^(Ktb224Test|Ktb231Test|StartupPageTest|Models/PageLayoutTest|AllModels/DeadControlsTest)[.]"
    CACHE INTERNAL "")

# koa_add_tests(<library> [EXTRA_LIBS <targets>...])
function(koa_add_tests name)
  if(NOT KOA_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "EXTRA_LIBS" ${ARGN})
  file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  # The folder's test helpers that other folders' tests share come from its test support library.
  if(KOA_TEST_SUPPORT_SOURCES)
    list(REMOVE_ITEM tsrcs ${KOA_TEST_SUPPORT_SOURCES})
  endif()
  if(NOT tsrcs)
    return()
  endif()
  add_executable(${name}_tests ${tsrcs})
  target_link_libraries(${name}_tests PRIVATE ${name} ${KOA_TEST_SUPPORT} ${A_EXTRA_LIBS} GTest::gtest_main
                                              GTest::gmock)
  koa_test_paths(${name}_tests)
  # A test case that runs longer than this has hung. ThreadSanitizer slows the busy tests (page sweeps,
  # test prints) five- to tenfold, so they get twice the time there.
  set(timeout 300)
  if(KOA_TSAN)
    set(timeout 600)
  endif()
  # One CTest test per test suite, its cases run by one process: a process per case cost more than many
  # a case itself under the sanitizers (about 0.3 s of processor time to map and register the large
  # programs' data and to scan it for leaks at the exit; a suite's process takes a half to a third of
  # the time its cases took one by one). The whole-program runs, which mostly wait, stay one test per
  # case so that they wait side by side, and so do the suites above. Listed when CTest starts, from the
  # program as built then.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_suites.cmake)
  set(program ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests)
  set(folder ${CMAKE_CURRENT_BINARY_DIR})
  file(CONFIGURE OUTPUT ${script} CONTENT [=[
execute_process(COMMAND "@program@" --gtest_list_tests WORKING_DIRECTORY "@folder@" TIMEOUT 120
                OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  # Shows as a failed test, with the program's own message.
  add_test(@name@_tests_not_listed "@program@" --gtest_list_tests)
  return()
endif()
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)[.]( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} "")
  elseif(line MATCHES "^  ([^ ]+)" AND suites)
    list(APPEND cases_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()
# The other tests run at a lower priority than the whole-program runs: these answer their simulated
# peers within real-time limits (an SDO answer within 400 ms), and the suites that keep a core busy
# beside them made them late on a loaded machine.
function(koa_suite_test test filter cases whole)
  set(command "@program@" "--gtest_filter=${filter}")
  if(NOT whole)
    list(PREPEND command nice -n 10)
  endif()
  add_test("${test}" ${command})
  # A hung case is still caught within the time of one case and a tenth of one for each further case.
  math(EXPR limit "@timeout@ + @timeout@ * (${cases} - 1) / 10")
  set_tests_properties("${test}" PROPERTIES WORKING_DIRECTORY "@folder@" TIMEOUT ${limit})
  if(whole)
    set_tests_properties("${test}" PROPERTIES PROCESSORS @KOA_PROGRAM_SLOTS@ LABELS program)
  endif()
endfunction()
foreach(suite IN LISTS suites)
  set(whole OFF)
  if("${suite}." MATCHES "@KOA_PROGRAM_TESTS@")
    set(whole ON)
  endif()
  if(whole OR "${suite}." MATCHES "@KOA_PROCESS_PER_CASE_TESTS@")
    foreach(case IN LISTS cases_${suite})
      koa_suite_test("${suite}.${case}" "${suite}.${case}" 1 ${whole})
    endforeach()
  else()
    list(LENGTH cases_${suite} count)
    koa_suite_test("${suite}" "${suite}.*" ${count} OFF)
  endif()
endforeach()
]=] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# koa_add_test_support(<name> SOURCES <files>... [DEPS <targets>...])
# A static library of test helpers from the calling folder's tests/ that the tests of other folders use
# too: they have one home and are built once. The folder's own tests link the library in place of
# compiling these files, so it comes before the folder's koa_add_library. The helpers find the checkout
# and the built programs through the paths of the test program that links them (koa_test_paths).
function(koa_add_test_support name)
  if(NOT KOA_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  list(TRANSFORM A_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  set(KOA_TEST_SUPPORT ${name} PARENT_SCOPE)
  set(KOA_TEST_SUPPORT_SOURCES ${A_SOURCES} PARENT_SCOPE)
endfunction()

# koa_test_paths(<target> [PROGRAMS <targets>...] [FOLDERS <name>=<folder>...])
# The checkout's and build tree's folders for <target>'s sources (oslayer/tests/test_paths.h), and by
# name the files of the programs and libraries it runs or loads (built before it) and folders of the
# build. They go into one generated source of the target, not onto each source's compile line: the
# compiler cache is shared between checkouts, and a folder on the compile line of a source that uses it
# makes that source a miss in every new checkout.
function(koa_test_paths target)
  cmake_parse_arguments(A "" "" "PROGRAMS;FOLDERS" ${ARGN})
  get_target_property(source ${target} KOA_TEST_PATHS_SOURCE)
  if(NOT source)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp)
    set_target_properties(${target} PROPERTIES KOA_TEST_PATHS_SOURCE ${source})
    target_sources(${target} PRIVATE ${source})
    # Written once every folder has named what the target needs (the deferred call's arguments are
    # evaluated when it runs, hence the target's name is put in now).
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL koa_write_test_paths [[${target}]])")
  endif()
  foreach(program IN LISTS A_PROGRAMS)
    add_dependencies(${target} ${program})
    set_property(TARGET ${target} APPEND PROPERTY KOA_TEST_PATHS_BUILT "${program}=$<TARGET_FILE:${program}>")
  endforeach()
  set_property(TARGET ${target} APPEND PROPERTY KOA_TEST_PATHS_BUILT ${A_FOLDERS})
endfunction()

function(koa_write_test_paths target)
  get_target_property(source ${target} KOA_TEST_PATHS_SOURCE)
  get_target_property(built ${target} KOA_TEST_PATHS_BUILT)
  if(NOT built)
    set(built "")
  endif()
  set(rows "")
  foreach(entry IN LISTS built)
    string(FIND "${entry}" "=" at)
    string(SUBSTRING "${entry}" 0 ${at} name)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 file)
    string(APPEND rows "        {\"${name}\", \"${file}\"},\n")
  endforeach()
  file(GENERATE OUTPUT ${source} CONTENT "// Written by the build (koa_test_paths in cmake/koa.cmake).
#include <utility>

#include \"oslayer/tests/test_paths.h\"

const char* koa_test::SourceFolder() {
    return \"${PROJECT_SOURCE_DIR}\";
}

const char* koa_test::BuildFolder() {
    return \"${PROJECT_BINARY_DIR}\";
}

const char* koa_test::BuiltFile(std::string_view name) {
    static constexpr std::pair<std::string_view, const char*> kBuilt[] = {
${rows}        {{}, nullptr}};
    for (const auto& [known, file] : kBuilt)
        if (!known.empty() && known == name) return file;
    return nullptr;
}
")
endfunction()

# koa_add_fuzzer(<name> <source> <libs>...): a libFuzzer target, built only with KOA_FUZZ (clang).
function(koa_add_fuzzer name source)
  if(NOT KOA_FUZZ)
    return()
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
  # "fuzzers" builds them all, and only what they need.
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# koa_add_benchmark(<name> <source> <libs>...): a Google Benchmark program, built only with KOA_BENCH.
function(koa_add_benchmark name source)
  if(NOT KOA_BENCH)
    return()
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# koa_set_file_version(<target> <a.b.c.d>): the program or shared library carries its file version in an
# ELF note, which GetFileVersion (frameworklib/system/versions.h) reads from the file.
function(koa_set_file_version target version)
  set(KOA_FILE_VERSION ${version})
  set(note ${CMAKE_CURRENT_BINARY_DIR}/${target}_file_version.c)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/file_version_note.c.in ${note} @ONLY)
  target_sources(${target} PRIVATE ${note})
endfunction()

# koa_optimize(<sources>...): the pixel loops (drawing, blurring, image decoding, the test-print canvas)
# are built optimised in every build. Unoptimised, the UI and test-print tests spend most of their time
# in per-pixel helper calls. AddressSanitizer still checks these files' every pixel access.
# ThreadSanitizer does not instrument them: it checked each pixel five- to tenfold slower, the page and
# test-print tests' largest cost, for loops that run on the one thread that holds the picture. The
# pictures still pass between threads through instrumented code (the surfaces' owners, locks, the copies'
# memcpy), where a missing handover shows.
function(koa_optimize)
  set(options -O2)
  if(KOA_TSAN)
    list(APPEND options -fno-sanitize=thread -fno-tree-loop-distribute-patterns)
  endif()
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES COMPILE_OPTIONS "${options}")
endfunction()

# koa_stage_data(<name> <folder> [FILES <file>=<path in the folder>...] INSTALL <destination>)
# The static files of <folder> (below the calling source folder) and the FILES from outside the tree,
# staged into the same path below the build folder whenever one of them changed: the build writes
# nothing into the source tree, and what the folder no longer holds leaves the staged copy too. The
# target <name> is built by default; its KOA_STAGED_FOLDER is the staged copy. Its "Http" (the static
# web files the HTTP server serves) is installed into <destination>/Http.
function(koa_stage_data name folder)
  cmake_parse_arguments(A "" "INSTALL" "FILES" ${ARGN})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/${folder})
  file(GLOB_RECURSE depends CONFIGURE_DEPENDS ${source}/*)
  set(extra "")
  foreach(entry IN LISTS A_FILES)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    cmake_path(GET to PARENT_PATH into)
    list(APPEND extra COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}/${into}
                      COMMAND ${CMAKE_COMMAND} -E copy ${from} ${staged}/${to})
    list(APPEND depends ${from})
  endforeach()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.stamp)
  add_custom_command(OUTPUT ${stamp}
                     COMMAND ${CMAKE_COMMAND} -E rm -rf ${staged}
                     COMMAND ${CMAKE_COMMAND} -E copy_directory ${source} ${staged} ${extra}
                     COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${depends}
                     COMMENT "Staging ${folder} of ${CMAKE_CURRENT_SOURCE_DIR}" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${stamp})
  set_target_properties(${name} PROPERTIES KOA_STAGED_FOLDER ${staged})
  install(DIRECTORY ${staged}/Http DESTINATION ${A_INSTALL})
endfunction()
