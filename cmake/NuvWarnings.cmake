# nuv_set_warnings(target): the project's warning set, as errors when
# NUV_WERROR is on.  Applied to every target the project builds.
function(nuv_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(NUV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
