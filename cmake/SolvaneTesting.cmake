# solvane_add_test(NAME name [E2E] SOURCES ... LIBS ...)
# A GoogleTest program. Unit tests carry the label "unit" and also run in the
# sanitizer build; end-to-end tests (E2E) carry "e2e" and are skipped there.
# Every test runs in a fresh temporary directory (tests/support/test_main.cpp).
find_package(GTest REQUIRED)
include(GoogleTest)

add_library(solvane_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
target_link_libraries(solvane_test_main PUBLIC GTest::gtest GTest::gmock)
target_compile_definitions(solvane_test_main PUBLIC
  SOLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  SOLVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")

function(solvane_add_test)
  cmake_parse_arguments(T "E2E" "NAME" "SOURCES;LIBS" ${ARGN})
  if(T_E2E AND SOLVANE_UNIT_ONLY)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  # The viewer programs' window settings (programs/window_settings.cpp) for
  # every test that runs the engine's start-up sequence or the viewer.
  # (objects, so that the main loop finds them wherever it comes in the link).
  target_sources(${T_NAME} PRIVATE $<TARGET_OBJECTS:viewer_window_settings>)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} viewer_program solvane_test_main)
  if(T_E2E)
    set(label e2e)
  else()
    set(label unit)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${label})
endfunction()
