# The README's demo as a test: the real staged tree, built-in scene, the sample companion.
if(NOT TARGET OmbrelHostApp OR NOT TARGET PollCompanion OR NOT TARGET Ombrel)
  return()
endif()
if(WIN32)
  set(OMBREL_DEMO_CHILD ${CMAKE_CURRENT_LIST_DIR}/ombrel-host/ChildProcessWin32.cpp)
else()
  set(OMBREL_DEMO_CHILD ${CMAKE_CURRENT_LIST_DIR}/ombrel-host/ChildProcessPosix.cpp)
endif()
ombrel_add_test(DemoRunTest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoRunTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ombrel-host/HostRunFixture.cpp
          ${OMBREL_DEMO_CHILD}
  LIBS PollCompanionCore HostApi OmbrelOs ombrel_third_party)
target_compile_definitions(DemoRunTest PRIVATE OMBREL_DEMO_STAGE="${OMBREL_STAGE_DIR}")
add_dependencies(DemoRunTest stage OmbrelHostTestStage)
