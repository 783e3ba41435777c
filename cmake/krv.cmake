# Helpers shared by the folders' CMakeLists.

# krv_library(<target> [DIRS d...] [LIBS l...] [INCLUDES i...] [EXCLUDE files...]
#             [INCLUDE_ROOT dir])
# A static library of every .c/.cpp file in the calling folder (and DIRS, relative to it).
# Its users include its headers by bare name from the calling folder and each of DIRS, or,
# with INCLUDE_ROOT, by their path below that one folder ("control/net_reply.h").
function(krv_library name)
  cmake_parse_arguments(K "" "INCLUDE_ROOT" "DIRS;LIBS;INCLUDES;EXCLUDE" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(d ${K_DIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  foreach(x ${K_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  add_library(${name} STATIC ${srcs})
  if(K_INCLUDE_ROOT)
    target_include_directories(${name} PUBLIC ${K_INCLUDE_ROOT} ${K_INCLUDES})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${K_INCLUDES})
    foreach(d ${K_DIRS})
      target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${d})
    endforeach()
  endif()
  target_link_libraries(${name} PUBLIC ${K_LIBS} Threads::Threads)
endfunction()

# krv_unit_test(<folder-name> [NETNS] LIBS l...)
# One GoogleTest program per tests/unit/<folder>, every .cpp in it; each test becomes a CTest
# entry so ctest runs them in parallel. With NETNS every test runs in a network (and IPC)
# namespace of its own (scripts/netns-run): for programs whose tests bind the camera's fixed
# ports or start the media threads, so nothing they start listens on the host, and what they
# start ends with the test's process.
function(krv_unit_test name)
  cmake_parse_arguments(K "NETNS" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(exe unit_${name})
  add_executable(${exe} ${srcs})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(K_NETNS)
    set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/netns-run)
  endif()
  target_link_libraries(${exe} PRIVATE ${K_LIBS} krv_testsupport GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60)
endfunction()

# krv_integration_test(<name> <script.py> [NETNS one|two|none] [TIMEOUT s])
# A Python integration test started in its own network namespace by scripts/netns-run.
function(krv_integration_test name script)
  cmake_parse_arguments(K "" "NETNS;TIMEOUT" "" ${ARGN})
  if(NOT K_NETNS)
    set(K_NETNS one)
  endif()
  if(NOT K_TIMEOUT)
    set(K_TIMEOUT 300)
  endif()
  set(py /usr/bin/python3)
  set(script_path ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  if(K_NETNS STREQUAL "none")
    add_test(NAME integration.${name} COMMAND ${py} ${script_path})
  elseif(K_NETNS STREQUAL "two")
    add_test(NAME integration.${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-run --two ${py} ${script_path})
  else()
    add_test(NAME integration.${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-run ${py} ${script_path})
  endif()
  # 77: the test's peer is missing (krvtest.main), reported as skipped.
  set_tests_properties(integration.${name} PROPERTIES
    TIMEOUT ${K_TIMEOUT}
    SKIP_RETURN_CODE 77
    ENVIRONMENT "KRV_BUILD=${CMAKE_BINARY_DIR};KRV_SOURCE=${PROJECT_SOURCE_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/integration;PYTHONDONTWRITEBYTECODE=1")
endfunction()
