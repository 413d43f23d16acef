# Installation and the find_package(nuv_BkgRemoval) package.
#
# Installs the module and the host stand-ins it runs on, the public header
# with its export header, and a CMake package whose targets are
# nuv_BkgRemoval::nuv_BkgRemoval and nuv_BkgRemoval::hoststandins.  Lua,
# Boost.DateTime and OpenMP are private to the module and do not reach the
# package.
set(NUV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nuv_BkgRemoval)
set(NUV_PACKAGE_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/nuv_BkgRemoval)

# In the package the stand-ins carry the name of their alias in the build.
set_target_properties(nuv_hoststandins PROPERTIES EXPORT_NAME hoststandins)

install(TARGETS nuv_BkgRemoval nuv_hoststandins EXPORT nuv_BkgRemovalTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
    NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

install(FILES
    ${PROJECT_SOURCE_DIR}/engine/include/ImageBkgRemoval.h
    ${PROJECT_SOURCE_DIR}/engine/include/LocalBkgRemoval.h
    ${NUV_GENERATED_INCLUDE_DIR}/nuv_BkgRemoval_export.h
  DESTINATION ${NUV_PACKAGE_INCLUDE_DIR} COMPONENT Development)

# The stand-ins' headers, for hosts that link nuv_BkgRemoval::hoststandins.
install(FILES
    ${PROJECT_SOURCE_DIR}/standins/win32/Win32Kernel.h
    ${PROJECT_SOURCE_DIR}/standins/qvlog/CommonLogger.h
    ${PROJECT_SOURCE_DIR}/standins/BitmapBuffer/BitmapBuffer.h
    ${NUV_GENERATED_INCLUDE_DIR}/nuv_hoststandins_export.h
  DESTINATION ${NUV_PACKAGE_INCLUDE_DIR} COMPONENT Development)

install(EXPORT nuv_BkgRemovalTargets
  NAMESPACE nuv_BkgRemoval::
  FILE nuv_BkgRemovalTargets.cmake
  DESTINATION ${NUV_PACKAGE_DIR} COMPONENT Development)

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/nuv_BkgRemovalConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/nuv_BkgRemovalConfig.cmake
  INSTALL_DESTINATION ${NUV_PACKAGE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/nuv_BkgRemovalConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/package/nuv_BkgRemovalConfig.cmake
    ${PROJECT_BINARY_DIR}/package/nuv_BkgRemovalConfigVersion.cmake
  DESTINATION ${NUV_PACKAGE_DIR} COMPONENT Development)
