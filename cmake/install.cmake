# cmake --install: the shared object, the C headers, the probe, a CMake
# package (find_package(zendra) gives zendra::zendra) and zendra.pc.
include(CMakePackageConfigHelpers)

install(TARGETS zendra EXPORT zendraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/zendra DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
if(TARGET zendra-probe)
  install(TARGETS zendra-probe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(zen_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zendra)
install(EXPORT zendraTargets NAMESPACE zendra:: DESTINATION ${zen_cmake_dir})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zendraConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zendraConfig.cmake INSTALL_DESTINATION ${zen_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zendraConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zendraConfig.cmake ${CMAKE_BINARY_DIR}/zendraConfigVersion.cmake
  DESTINATION ${zen_cmake_dir})

# pkg-config paths relative to the installed .pc file, so the tree can move.
file(RELATIVE_PATH zen_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zendra.pc.in ${CMAKE_BINARY_DIR}/zendra.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zendra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET zendra-probe)
  set_target_properties(zendra-probe PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
