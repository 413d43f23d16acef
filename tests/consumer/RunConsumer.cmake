# cmake -DBUILD_DIR=... -DAPP_SOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=...
#       -DCXX_COMPILER=... [-DBUILD_TYPE=...] [-DWARNINGS_MODULE=...] -P RunConsumer.cmake
foreach(var BUILD_DIR APP_SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE RelWithDebInfo)
endif()

set(prefix ${WORK_DIR}/prefix)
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
run("build" ${CMAKE_COMMAND} --build ${app_build})
run("run" ${app_build}/consumer_app)
