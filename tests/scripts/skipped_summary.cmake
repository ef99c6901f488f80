# The last line of scripts/test, from JUnit reports as ctest writes them:
# the skips for another user's mount namespace are counted apart, and a run
# without any keeps the plain form. LIST_SKIPPED is the script, WORK_DIR a
# folder of the test's own.
cmake_policy(VERSION 3.25)

set(passing "<testcase name=\"A.Passes\" classname=\"A.Passes\" time=\"0.1\" status=\"run\">\n</testcase>\n")
set(needsRoot "<testcase name=\"A.NeedsRoot\" classname=\"A.NeedsRoot\" time=\"0.1\" status=\"notrun\">
<skipped message=\"Disabled\"/>
<system-out>a_test.cpp:10: Skipped
needs root
</system-out>
</testcase>
")
# name: the test's name
function(foreign name out)
  set(${out} "<testcase name=\"${name}\" classname=\"${name}\" time=\"12\" status=\"notrun\">
<skipped message=\"Disabled\"/>
<system-out>a_test.cpp:77: Skipped
another user&apos;s mount namespace mnt:[4026532175] (uid 65534, no process in it) could not be read whole and refuses every revert on the host; to find what keeps it see docs/administration.md, &quot;A revert refused for another mount namespace&quot;
</system-out>
</testcase>
" PARENT_SCOPE)
endfunction()
foreign(B.Reverts first)
foreign(C.Reverts second)

# cases: a name, the test cases, the last line wanted
set(names plain one two)
set(plain_cases "${passing}${needsRoot}")
set(plain_wanted "1 passed, 0 failed, 1 skipped; steps")
set(one_cases "${passing}${needsRoot}${first}")
set(one_wanted "1 passed, 0 failed, 2 skipped (1 for another user's mount namespace); steps")
set(two_cases "${passing}${first}${needsRoot}${second}")
set(two_wanted "1 passed, 0 failed, 3 skipped (2 for another user's mount namespace); steps")

file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
foreach(name IN LISTS names)
  set(report "${WORK_DIR}/${name}.xml")
  file(WRITE "${report}" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"Linux\" tests=\"3\">\n${${name}_cases}</testsuite>\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DJUNIT=${report} -DSTEPS=steps -P ${LIST_SKIPPED}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
  string(STRIP "${out}" out)
  string(REGEX REPLACE ".*\n" "" last "${out}")
  if(NOT result EQUAL 0 OR NOT last STREQUAL "${${name}_wanted}")
    string(APPEND failures "${name}: got \"${last}\" (exit ${result}), wanted \"${${name}_wanted}\"\n${out}\n")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
