# The Debian package, made in a build folder with
#   cpack -G DEB
# One package, nuv-bkgremoval, holds every component: the module and its
# private stand-ins, the programs, and the files to build against it.  Its
# dependencies on other packages are those dpkg-shlibdeps finds for the
# libraries and programs it holds.  Configure with -DCMAKE_INSTALL_PREFIX=/usr
# for Debian's library folder (lib/<multiarch>); the package installs under
# /usr either way.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nuv-bkgremoval)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "The nuv_BkgRemoval module whitens the paper background of scanned pages. The package holds the module with its Lua 5.1 script face, the commands bkgremoval, imageengine and bkgremoval-preview, and the headers and CMake package to build against the module.")
set(NUV_PACKAGE_MAINTAINER "nuv_BkgRemoval maintainers <nuv-bkgremoval@localhost>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${NUV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file, so that other packages built against the module depend on
# this package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)
# The Python package imports numpy; its OCR plug-in and its cluster batch
# run under OCRmyPDF and Dask, which a user of the commands alone needs not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ocrmypdf, python3-distributed")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/prerm.in ${PROJECT_BINARY_DIR}/debian/prerm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/prerm)
include(CPack)
