# Installs the built library into a scratch prefix, then builds and runs the
# use example of docs/building.md against it with that document's own
# CMakeLists.txt and commands, and once more in tests/consumer as a strict
# caller would (find_package(KxSnap) and -std=c++17, nothing else, every
# header on its own), checking that the program depends on the library. The
# callers' build folders are kept between runs (configured anew each time),
# so that only what changed is compiled again.
file(REMOVE_RECURSE ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "install failed")
endif()

# The use section of docs/building.md: its CMakeLists.txt, its program and
# the commands that build and run them.
file(READ ${SOURCE_DIR}/docs/building.md doc)
string(FIND "${doc}" "\n## Use\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "docs/building.md has no \"## Use\" section")
endif()
math(EXPR at "${at} + 1")
string(SUBSTRING "${doc}" ${at} -1 doc)
string(FIND "${doc}" "\n## " end)
string(SUBSTRING "${doc}" 0 ${end} doc)
# Sets VAR to the first block of LANGUAGE in the use section.
function(use_block language var)
  if(NOT doc MATCHES "\n```${language}\n(.*)")
    message(FATAL_ERROR "the use section of docs/building.md has no ${language} block")
  endif()
  set(block "${CMAKE_MATCH_1}")
  string(FIND "${block}" "\n```" end)
  string(SUBSTRING "${block}" 0 ${end} block)
  set(${var} "${block}\n" PARENT_SCOPE)
endfunction()
use_block(cmake lists)
use_block(cpp example)
use_block(sh commands)
set(caller ${WORK_DIR}/example)
file(CONFIGURE OUTPUT ${caller}/CMakeLists.txt CONTENT "${lists}" @ONLY)
file(CONFIGURE OUTPUT ${caller}/main.cpp CONTENT "${example}" @ONLY)
file(CONFIGURE OUTPUT ${caller}/commands.sh CONTENT "${commands}" @ONLY)

# The caller as the document builds it, found through CMAKE_PREFIX_PATH in the
# environment. A library built with sanitizers needs their runtime in the
# caller too.
set(env CMAKE_PREFIX_PATH=${WORK_DIR}/prefix --unset=KXSNAP_CONFIG_FILE)
if(SANITIZE)
  list(APPEND env "CXXFLAGS=-fsanitize=address,undefined" "LDFLAGS=-fsanitize=address,undefined")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} sh -e commands.sh WORKING_DIRECTORY ${caller}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the use section's commands failed (${rc}):\n${output}")
endif()
if(NOT output MATCHES "\nKxSnap log file: \\(none\\)\n$")
  message(FATAL_ERROR "the use section's caller did not print its line:\n${output}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/build -G Ninja
  -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_CXX_FLAGS=-std=c++17
  -DEXAMPLE=${caller}/main.cpp -DSANITIZE=${SANITIZE} RESULT_VARIABLE rc)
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
