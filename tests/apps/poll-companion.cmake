# Tests of the poll companion: its pieces in process, and the built program run as a child
# process (lifetime, single instance, command line).
if(NOT TARGET PollCompanionCore)
  return()
endif()
set(POLL_COMPANION_TESTS ${CMAKE_CURRENT_LIST_DIR}/poll-companion)

add_executable(PollCompanionHostStandIn ${POLL_COMPANION_TESTS}/HostStandIn.cpp)
target_link_libraries(PollCompanionHostStandIn PRIVATE ombrel_options)

if(WIN32)
  set(POLL_COMPANION_TEST_PROCESS ${POLL_COMPANION_TESTS}/TestProcess_win32.cpp)
else()
  set(POLL_COMPANION_TEST_PROCESS ${POLL_COMPANION_TESTS}/TestProcess_posix.cpp)
endif()

ombrel_add_test(PollCompanionTest
  SOURCES ${POLL_COMPANION_TESTS}/CommandLineTest.cpp
          ${POLL_COMPANION_TESTS}/PollLoaderTest.cpp
          ${POLL_COMPANION_TESTS}/PollRendererTest.cpp
          ${POLL_COMPANION_TESTS}/FramePublisherTest.cpp
          ${POLL_COMPANION_TESTS}/CompanionTest.cpp
          ${POLL_COMPANION_TESTS}/VoteSimulatorTest.cpp
          ${POLL_COMPANION_TESTS}/NamesTest.cpp
          ${POLL_COMPANION_TESTS}/CompanionProcessTest.cpp
          ${POLL_COMPANION_TESTS}/InstanceLockTest.cpp
          ${POLL_COMPANION_TESTS}/FontSetTest.cpp
          ${POLL_COMPANION_TESTS}/PollTestSupport.cpp
          ${POLL_COMPANION_TESTS}/TestProcess.cpp
          ${POLL_COMPANION_TEST_PROCESS}
  LIBS PollCompanionCore OmbrelCompanion)
target_include_directories(PollCompanionTest PRIVATE ${POLL_COMPANION_TESTS})
target_compile_definitions(PollCompanionTest PRIVATE
  POLL_COMPANION_PROGRAM="$<TARGET_FILE_NAME:PollCompanion>"
  POLL_COMPANION_HOST_STAND_IN="$<TARGET_FILE_NAME:PollCompanionHostStandIn>")
add_dependencies(PollCompanionTest PollCompanion PollCompanionHostStandIn)
