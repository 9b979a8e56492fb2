# Installs the service alone (cmake --install --component service) into a new prefix and fails
# unless its systemd unit starts the program installed there, and the program is there.
#   cmake -DBUILD=<build folder> -DPREFIX=<an empty folder to install into> -P CheckServiceUnit.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --component service --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the install failed:\n${output}")
endif()
set(unit "${PREFIX}/lib/systemd/system/pelorin-service.service")
if(NOT EXISTS "${unit}")
  message(FATAL_ERROR "no unit at ${unit}:\n${output}")
endif()
file(STRINGS "${unit}" exec REGEX "^ExecStart=")
if(NOT exec MATCHES "^ExecStart=${PREFIX}/bin/pelorin-service ")
  message(FATAL_ERROR "the unit installed in ${PREFIX} starts: ${exec}")
endif()
if(NOT EXISTS "${PREFIX}/bin/pelorin-service")
  message(FATAL_ERROR "the unit names ${PREFIX}/bin/pelorin-service, which was not installed")
endif()
message(STATUS "${exec}")
file(REMOVE_RECURSE "${PREFIX}")
