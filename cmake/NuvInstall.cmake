# Installation and the find_package(nuv_BkgRemoval) package.
#
# Installs the module, the host stand-ins it runs on (in their private
# folder, see NuvInstallDirs.cmake), the public header with its export
# header, the stand-ins' headers for plug-in authors in a folder of their
# own, and a CMake package whose targets are nuv_BkgRemoval::nuv_BkgRemoval
# and nuv_BkgRemoval::hoststandins.  Lua, Boost.DateTime and OpenMP are
# private to the module and do not reach the package.
#
# Components: Runtime (the libraries with their versioned names, and the
# programs) and Development (headers, unversioned links, the package).
set(NUV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nuv_BkgRemoval)

# In the package the stand-ins carry the name of their alias in the build.
set_target_properties(nuv_hoststandins PROPERTIES EXPORT_NAME hoststandins)

install(TARGETS nuv_BkgRemoval EXPORT nuv_BkgRemovalTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
    NAMELINK_COMPONENT Development)
install(TARGETS nuv_hoststandins EXPORT nuv_BkgRemovalTargets
  LIBRARY DESTINATION ${NUV_PRIVATE_LIBDIR} COMPONENT Runtime
    NAMELINK_COMPONENT Development)

install(FILES
    ${PROJECT_SOURCE_DIR}/engine/include/ImageBkgRemoval.h
    ${PROJECT_SOURCE_DIR}/engine/include/LocalBkgRemoval.h
    ${NUV_GENERATED_INCLUDE_DIR}/nuv_BkgRemoval_export.h
  DESTINATION ${NUV_PACKAGE_INCLUDE_DIR} COMPONENT Development)

# The stand-ins' headers, for hosts and plug-ins that link
# nuv_BkgRemoval::hoststandins; only that target puts their folder on the
# include path, so BOOL and TRUE reach nobody else.
install(FILES
    ${PROJECT_SOURCE_DIR}/standins/win32/Win32Kernel.h
    ${PROJECT_SOURCE_DIR}/standins/qvlog/CommonLogger.h
    ${PROJECT_SOURCE_DIR}/standins/BitmapBuffer/BitmapBuffer.h
    ${NUV_GENERATED_INCLUDE_DIR}/nuv_hoststandins_export.h
  DESTINATION ${NUV_HOST_INCLUDE_DIR} COMPONENT Development)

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
