# Fails when PROGRAM needs, directly or through its libraries, the web engine or Qt Multimedia
# (either would cost the program memory and start-up time even unused), or what is loaded only when
# first needed: libcanberra at the first sound, Qt's network library (with Kerberos and libproxy)
# through the network information's and the system proxies' modules, SQLite or libpq at the
# embedded core's first database connection, the network client when a state is made with a
# service URL; nor the service's API, which only the service links.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE libraries RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "libQt6(WebEngine|Multimedia|Network)[A-Za-z]*\\.so|libcanberra\\.so|libsqlite3\\.so|libpq\\.so|libvorn_client\\.so|libvorn_service_api\\.so" heavy "${libraries}")
if(heavy)
  list(REMOVE_DUPLICATES heavy)
  message(FATAL_ERROR "${PROGRAM} links ${heavy}")
endif()
string(REGEX MATCH "libQt6Widgets\\.so" widgets "${libraries}")
if(NOT widgets)
  message(FATAL_ERROR "ldd listed nothing sensible for ${PROGRAM}")
endif()
message(STATUS "${PROGRAM} links neither the web engine, Qt Multimedia, libcanberra, Qt's network library, SQLite, libpq, the network client nor the service's API")
