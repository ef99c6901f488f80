# scripts/list-skipped.cmake on JUnit reports as ctest writes them: each
# skipped test is listed with its own reason, GoogleTest's "Skipped"
# message (every line of it) or, for a test that skips by its exit code, the last line it
# printed. WORK_DIR is a folder of the test's; SCRIPT the script.
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/unit.xml" [==[<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="3" failures="1" disabled="0" skipped="1" hostname="" time="0">
	<testcase name="A.Skips" classname="A.Skips" time="0.02" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] A.Skips
some output line
/src/tests/a.cpp:3: Skipped
needs root &amp; CAP_SYS_ADMIN
[  SKIPPED ] A.Skips (0 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] A.Skips
</system-out>
	</testcase>
	<testcase name="A.SkipsOnRoads" classname="A.SkipsOnRoads" time="0.02" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] A.SkipsOnRoads
/src/tests/a.cpp:9: Skipped
left out:
  road 0: one &amp; two
  road 2: three

[  SKIPPED ] A.SkipsOnRoads (0 ms)
</system-out>
	</testcase>
	<testcase name="A.Passes" classname="A.Passes" time="0.02" status="run">
		<system-out>[       OK ] A.Passes (0 ms)
</system-out>
	</testcase>
	<testcase name="A.Fails" classname="A.Fails" time="0.02" status="fail">
		<failure message="Failed"/>
		<system-out>[  FAILED  ] A.Fails (0 ms)
</system-out>
	</testcase>
</testsuite>
]==])
file(WRITE "${WORK_DIR}/integration.xml" [==[<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="0" disabled="0" skipped="3" hostname="" time="0">
	<testcase name="build_folders" classname="build_folders" time="0.05" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>needs root and setpriv to make folders of another user's
</system-out>
	</testcase>
	<testcase name="talker" classname="talker" time="0.05" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>looked at the host
  a &lt;host&gt; with no &quot;loop&quot; devices  

</system-out>
	</testcase>
	<testcase name="quiet" classname="quiet" time="0.05" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out></system-out>
	</testcase>
	<testcase name="script_passes" classname="script_passes" time="0.05" status="run">
		<system-out>done
</system-out>
	</testcase>
</testsuite>
]==])
execute_process(COMMAND ${CMAKE_COMMAND} "-DJUNIT=${WORK_DIR}/unit.xml;${WORK_DIR}/integration.xml"
    "-DSTEPS=ThreadSanitizer step passed" "-DSKIPPED_STEPS=;fuzz targets not run: clang is not installed"
    -P "${SCRIPT}"
  OUTPUT_VARIABLE out ERROR_VARIABLE said RESULT_VARIABLE rc)
set(want [==[Skipped tests (6):
  A.Skips: needs root & CAP_SYS_ADMIN
  A.SkipsOnRoads: left out:
      road 0: one & two
      road 2: three
  build_folders: needs root and setpriv to make folders of another user's
  talker: a <host> with no "loop" devices
  quiet: SKIP_RETURN_CODE=77
  fuzz targets not run: clang is not installed

FAILED tests (1; their output is above):
  A.Fails

2 passed, 1 failed, 6 skipped; ThreadSanitizer step passed
]==])
if(rc OR NOT said STREQUAL want)
  message(FATAL_ERROR "list-skipped.cmake (exit ${rc}) said:\n${out}${said}\nwanted:\n${want}")
endif()
