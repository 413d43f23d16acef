# cmake -DMODE=find_package|add_subdirectory -DWORK_DIR=... -DGENERATOR=...
#       -DC_COMPILER=... -DCXX_COMPILER=... -DAPP_SOURCE_DIR=...
#       find_package: -DBUILD_DIR=... [-DBUILD_TYPE=...] [-DWARNINGS_MODULE=...]
#       add_subdirectory: -DNUV_SOURCE_DIR=...
#   -P RunConsumer.cmake
#
# find_package: installs the build's package components into a scratch
# prefix and builds the program in APP_SOURCE_DIR against them.
# add_subdirectory: configures the project in APP_SOURCE_DIR, which adds this
# project's sources as a subdirectory, and builds it.  Either way the
# program then runs.
foreach(var MODE APP_SOURCE_DIR WORK_DIR GENERATOR C_COMPILER CXX_COMPILER)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(app_build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
  if(what STREQUAL "run")
    message(STATUS "${out}")
  endif()
endfunction()

if(MODE STREQUAL "find_package")
  if(NOT BUILD_DIR)
    message(FATAL_ERROR "BUILD_DIR is not set")
  endif()
  if(NOT BUILD_TYPE)
    set(BUILD_TYPE RelWithDebInfo)
  endif()
  set(prefix ${WORK_DIR}/prefix)
  # Only the package's own components: the rest of the build is not needed.
  foreach(component Runtime Development)
    run("install ${component}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
        --config ${BUILD_TYPE} --component ${component})
  endforeach()
  # The module's private dependencies must not be needed by its users.
  run("configure" ${CMAKE_COMMAND} -S ${APP_SOURCE_DIR} -B ${app_build} -G ${GENERATOR}
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      -DCMAKE_PREFIX_PATH=${prefix} -DNUV_WARNINGS_MODULE=${WARNINGS_MODULE}
      -DCMAKE_DISABLE_FIND_PACKAGE_log4cplus=ON -DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON
      -DCMAKE_DISABLE_FIND_PACKAGE_OpenMP=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON)
elseif(MODE STREQUAL "add_subdirectory")
  if(NOT NUV_SOURCE_DIR)
    message(FATAL_ERROR "NUV_SOURCE_DIR is not set")
  endif()
  # No build type and no options, as a parent project that knows nothing of
  # this one's would configure it.
  run("configure" ${CMAKE_COMMAND} -S ${APP_SOURCE_DIR} -B ${app_build} -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      -DNUV_SOURCE_DIR=${NUV_SOURCE_DIR})
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
run("build" ${CMAKE_COMMAND} --build ${app_build})
run("run" ${app_build}/consumer_app)
