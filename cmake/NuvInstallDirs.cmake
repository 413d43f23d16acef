# Where the installed pieces go and how they find each other.
#
# The module goes into the library folder.  The host stand-ins export
# Win32-style names (Sleep, CloseHandle, GlobalAlloc, ...) that nothing else
# on a system should pick up by accident, so they go into a private folder
# beneath it, which only the module and this project's programs search
# (through their RUNPATH).  The programs find the module itself at run time
# in the library folder, named relative to their own folder so that a
# relocated prefix (cmake --install --prefix, DESTDIR) still works.
include(GNUInstallDirs)

set(NUV_PRIVATE_LIBDIR_NAME nuv_BkgRemoval)
set(NUV_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${NUV_PRIVATE_LIBDIR_NAME})

# The public header; the stand-ins' headers for plug-in authors apart in
# host/, since they define Win32 types and macros.
set(NUV_PACKAGE_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/nuv_BkgRemoval)
set(NUV_HOST_INCLUDE_DIR ${NUV_PACKAGE_INCLUDE_DIR}/host)

# The library folder as seen from the programs' folder, e.g.
# ../lib/x86_64-linux-gnu.
file(RELATIVE_PATH NUV_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
if(NUV_LIBDIR_FROM_BINDIR STREQUAL "")
  set(NUV_LIBDIR_FROM_BINDIR .)
endif()

# nuv_install_program(target): installs a program of the Runtime component
# with a RUNPATH that reaches the module and the private stand-ins.
function(nuv_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH
    "$ORIGIN/${NUV_LIBDIR_FROM_BINDIR};$ORIGIN/${NUV_LIBDIR_FROM_BINDIR}/${NUV_PRIVATE_LIBDIR_NAME}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endfunction()
