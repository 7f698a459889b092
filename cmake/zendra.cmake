# zen_family_sources(<file>...): add a family's sources to the library.
function(zen_family_sources)
  target_sources(zendra_obj PRIVATE ${ARGN})
endfunction()

# zen_unit_test(<name> <source>...): one GoogleTest binary, registered with CTest.
function(zen_unit_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE zendra_static zen_test_support GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ZEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
