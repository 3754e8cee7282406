# cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DOUT=dir -P build_package.cmake
# Packs into an emptied folder, so the tests find this build's package only.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" --config "${CONFIG}" -B "${OUT}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${result}")
endif()
file(GLOB debs "${OUT}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package in ${OUT}, found: ${debs}")
endif()
file(SIZE "${debs}" size)
message(STATUS "${debs}: ${size} bytes")
