# The Windows build: the executable, one static tembra.exe that needs no DLL
# beyond Windows' own, the layer checks, and, with the tests, one test
# program of the unit tests that need no fake peer (the fakes are POSIX
# programs for now), run under wine through ctest
# (CMAKE_CROSSCOMPILING_EMULATOR, scripts/wine).
add_executable(tembra src/main.cpp)
target_link_libraries(tembra PRIVATE tembra_lib tembra_settings tembra_warnings ${TEMBRA_YAML})
# Sections nothing refers to are left out, and the file is stripped of its
# symbols: a smaller download.
target_link_options(tembra PRIVATE -Wl,--gc-sections -s)

if(NOT TEMBRA_BUILD_TESTS)
  return()
endif()
find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()

set(_windows_tests)
foreach(layer ${TEMBRA_WINDOWS_LAYERS})
  file(GLOB _layer_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${layer}/*_test.cpp)
  list(FILTER _layer_tests EXCLUDE REGEX "${TEMBRA_OTHER_OS_SOURCES}")
  foreach(test ${_layer_tests})
    # The fakes and the test machines (sim/fakes, tests/support) are not
    # built for Windows yet.
    file(STRINGS ${test} _needs_fakes REGEX "#include \"(fakes|support)/")
    if(NOT _needs_fakes)
      list(APPEND _windows_tests ${test})
    endif()
  endforeach()
endforeach()

add_library(tembra_test_settings OBJECT ${PROJECT_SOURCE_DIR}/tests/settings/test_settings.cpp)
target_include_directories(tembra_test_settings PRIVATE ${PROJECT_SOURCE_DIR}/src)
# The test update host (tembra-sim --update-dir) writes its certificate
# authority into this folder, which wine shows on drive Z:. It is reached
# by the name localhost, which its certificate also holds: curl's Schannel
# matches a host against the DNS names of a certificate only, never its IP
# addresses, when it checks with an authority of its own (a CA file).
target_compile_definitions(tembra_test_settings PRIVATE TEMBRA_VERSION="${PROJECT_VERSION}"
  TEMBRA_TEST_UPDATE_HOST="localhost:18443" TEMBRA_TEST_UPDATE_CA_FILE="Z:${CMAKE_BINARY_DIR}/update-ca.pem")
# The programs of the journeys against tembra-sim (scripts/windows-journeys):
# tembra built with the test settings (the platforms on loopback), a named
# pipe carried to the simulator's Docker daemon on TCP, and the Docker
# Compose that `up` looks for.
add_executable(tembra_testbuild src/main.cpp)
target_link_libraries(tembra_testbuild PRIVATE tembra_lib tembra_test_settings tembra_warnings ${TEMBRA_YAML})
add_executable(pipe_bridge tests/windows/pipe_bridge.cpp)
target_link_libraries(pipe_bridge PRIVATE tembra_lib tembra_warnings)
add_executable(docker-compose tests/windows/docker_compose_stub.cpp)

add_executable(test_windows ${_windows_tests})
target_link_libraries(test_windows PRIVATE tembra_lib tembra_test_settings tembra_warnings GTest::gtest GTest::gmock
  GTest::gtest_main ${TEMBRA_YAML})
gtest_discover_tests(test_windows DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300 LABELS windows)
