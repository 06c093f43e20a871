# What `cmake --install` puts under the prefix: the SDK's header and library
# (versioned), its pkg-config file and CMake package, and the plug-in with
# the two libraries it loads from its own folder.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Applications link the SONAME, which carries the major version: a release
# that changes an export's meaning raises it.
set_target_properties(ZROnvif PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

install(FILES ${CMAKE_SOURCE_DIR}/include/ZROnvif.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ZROnvif LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The plug-in finds its P2P client library and the window layers beside it
# ($ORIGIN), so the three stay together in a folder of their own, the one a
# browser is pointed at.
set(ZR_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/npzronvif)
if(TARGET npZROnvif)
  set_target_properties(P2PTandu PROPERTIES INSTALL_RPATH "\$ORIGIN")
  install(TARGETS npZROnvif P2PTandu zrw32lite LIBRARY DESTINATION ${ZR_INSTALL_PLUGINDIR})
endif()

# pkg-config and the CMake package both find the prefix from where they lie,
# so a tree installed with `cmake --install --prefix X` works wherever X is.
configure_file(${CMAKE_SOURCE_DIR}/cmake/install/zronvif.pc.in ${CMAKE_BINARY_DIR}/zronvif.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zronvif.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(ZR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZROnvif)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/install/ZROnvifConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ZROnvifConfig.cmake INSTALL_DESTINATION ${ZR_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZROnvifConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZROnvifConfig.cmake ${CMAKE_BINARY_DIR}/ZROnvifConfigVersion.cmake
  DESTINATION ${ZR_INSTALL_CMAKEDIR})
