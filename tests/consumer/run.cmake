# Installs the built library into a scratch prefix, then builds the README's
# use example against it as a caller would (find_package(KxSnap) and
# -std=c++17, nothing else), checks that the program depends on the library
# and runs it. The caller's build folder is kept between runs (configured
# anew each time), so that only what changed is compiled again.
file(REMOVE_RECURSE ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "install failed")
endif()

file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "\n## Use\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md has no \"## Use\" section")
endif()
string(SUBSTRING "${readme}" ${at} -1 readme)
if(NOT readme MATCHES "\n```cpp\n(.*)")
  message(FATAL_ERROR "README.md's use section has no C++ example")
endif()
set(example "${CMAKE_MATCH_1}")
string(FIND "${example}" "\n```" end)
string(SUBSTRING "${example}" 0 ${end} example)
file(CONFIGURE OUTPUT ${WORK_DIR}/example/main.cpp CONTENT "${example}\n" @ONLY)

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/build -G Ninja
  -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_CXX_FLAGS=-std=c++17
  -DEXAMPLE=${WORK_DIR}/example/main.cpp -DSANITIZE=${SANITIZE} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the caller failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the caller failed")
endif()

execute_process(COMMAND readelf -d ${WORK_DIR}/build/consumer OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "readelf failed on the caller")
endif()
if(NOT dynamic MATCHES "NEEDED[^\n]*\\[libKxSnap\\.so\\.")
  message(FATAL_ERROR "the example does not depend on libKxSnap.so after --as-needed:\n${dynamic}")
endif()
execute_process(COMMAND ${WORK_DIR}/build/consumer RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the caller failed: ${rc}")
endif()
