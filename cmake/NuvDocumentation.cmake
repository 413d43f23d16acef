# Man pages and bash completion of the programs, installed with them
# (component Runtime).
#
# The man pages are made at build time from each program's --help and
# --version by help2man, so that they always list the options the program
# takes.  Without help2man, or in a sanitizer build (never installed), there
# are none.  The completion reads the options from --help when they are
# asked for (cmake/completion/nuv_BkgRemoval.bash) and is installed under
# each program's name, where bash-completion looks for it.
set(NUV_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  CACHE STRING "Where the bash completion of the programs is installed")

set(nuv_programs bkgremoval imageengine bkgremoval-preview)
set(nuv_summary_bkgremoval "whiten the paper background of scanned pages")
set(nuv_summary_imageengine "run Lua 5.1 scripts with the background-removal module")
set(nuv_summary_bkgremoval-preview "look at and tune the whitening of a page in a browser")

foreach(program ${nuv_programs})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/completion/nuv_BkgRemoval.bash
    DESTINATION ${NUV_BASH_COMPLETION_DIR} RENAME ${program} COMPONENT Runtime)
endforeach()

find_program(NUV_HELP2MAN help2man)
if(NUV_SANITIZE)
  return()
endif()
if(NOT NUV_HELP2MAN)
  message(WARNING "help2man not found: the programs get no man pages")
  return()
endif()

set(nuv_man_dir ${PROJECT_BINARY_DIR}/man)
set(nuv_man_pages)
foreach(program ${nuv_programs})
  set(page ${nuv_man_dir}/${program}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${nuv_man_dir}
    COMMAND ${NUV_HELP2MAN} --no-info --section=1 "--name=${nuv_summary_${program}}"
            --output=${page} $<TARGET_FILE:${program}>
    DEPENDS ${program}
    COMMENT "Man page of ${program}"
    VERBATIM)
  list(APPEND nuv_man_pages ${page})
endforeach()
add_custom_target(nuv_man_pages ALL DEPENDS ${nuv_man_pages})
install(FILES ${nuv_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
