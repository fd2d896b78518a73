# Tests of the poll companion, mirrored by folder: each subsystem's pieces in process, and the
# built program run as a child process (lifetime, single instance, ownership, kills).
if(NOT TARGET PollCompanionCore)
  return()
endif()
set(PCT ${CMAKE_CURRENT_LIST_DIR}/poll-companion)

add_executable(PollCompanionHostStandIn ${PCT}/support/HostStandIn.cpp)
target_link_libraries(PollCompanionHostStandIn PRIVATE ombrel_options)

# Child processes, scratch folders, an HTTP client: shared by the tests and the benchmarks of the
# whole program.
if(WIN32)
  set(POLL_COMPANION_TEST_PROCESS ${PCT}/support/TestProcess_win32.cpp)
else()
  set(POLL_COMPANION_TEST_PROCESS ${PCT}/support/TestProcess_posix.cpp ${PCT}/support/NgircdServer.cpp ${PCT}/support/IrcViewer.cpp)
endif()
add_library(PollCompanionTestSupport STATIC
  ${PCT}/support/HttpClient.cpp ${PCT}/support/PollTestSupport.cpp ${PCT}/support/TestProcess.cpp
  ${POLL_COMPANION_TEST_PROCESS})
target_include_directories(PollCompanionTestSupport PUBLIC ${PCT}/support PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(PollCompanionTestSupport PUBLIC PollCompanionCore OmbrelCompanion ombrel_boost
                                               PRIVATE ombrel_options)
# The real IRC server is a Linux program: its test runs in the Linux suite.
if(NOT WIN32)
  set(POLL_COMPANION_NGIRCD_TEST ${PCT}/chat/NgircdChatTest.cpp)
endif()

ombrel_add_test(PollCompanionTest
  SOURCES ${PCT}/app/CommandLineTest.cpp
          ${PCT}/app/CompanionTest.cpp
          ${PCT}/app/CompanionProcessTest.cpp
          ${PCT}/app/NamesTest.cpp
          ${PCT}/app/OwnershipProcessTest.cpp
          ${PCT}/app/StepPacerTest.cpp
          ${PCT}/poll/PollLoaderTest.cpp
          ${PCT}/engine/PollEngineTest.cpp
          ${PCT}/engine/PercentagesTest.cpp
          ${PCT}/engine/PollStoreTest.cpp
          ${PCT}/engine/HistoryTest.cpp
          ${PCT}/engine/VoteSimulatorTest.cpp
          ${PCT}/render/PollRendererTest.cpp
          ${PCT}/render/PollLookTest.cpp
          ${PCT}/render/RedrawChangesTest.cpp
          ${PCT}/render/TextPainterTest.cpp
          ${PCT}/publish/FramePublisherTest.cpp
          ${PCT}/platform/InstanceLockTest.cpp
          ${PCT}/platform/DurableFileTest.cpp
          ${PCT}/control/ControlApiTest.cpp
          ${PCT}/control/ControlServerTest.cpp
          ${PCT}/control/StyleApiTest.cpp
          ${PCT}/control/FakePollControl.cpp
          ${PCT}/app/ControlProcessTest.cpp
          ${PCT}/app/ChatProcessTest.cpp
          ${PCT}/chat/IrcLineTest.cpp
          ${PCT}/chat/ChatCommandTest.cpp
          ${PCT}/chat/ChatIntakeTest.cpp
          ${PCT}/chat/ChatClientTest.cpp
          ${PCT}/chat/ScriptedChatServer.cpp
          ${POLL_COMPANION_NGIRCD_TEST}
  LIBS PollCompanionTestSupport PollCompanionCore OmbrelCompanion ombrel_boost)
target_include_directories(PollCompanionTest PRIVATE ${PCT}/control ${PCT}/chat)
target_compile_definitions(PollCompanionTest PRIVATE
  POLL_COMPANION_PROGRAM="$<TARGET_FILE_NAME:PollCompanion>"
  POLL_COMPANION_HOST_STAND_IN="$<TARGET_FILE_NAME:PollCompanionHostStandIn>")
add_dependencies(PollCompanionTest PollCompanion PollCompanionHostStandIn)
# Files as earlier versions wrote them, beside the tests (Wine reads them there too).
configure_file(${PCT}/engine/fixtures/journal-before-weights.log
               ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/fixtures/journal-before-weights.log COPYONLY)

# The control page in a real browser: Linux only (Debian's headless Chromium and chromedriver, with
# Debian's Python and its python3-selenium, whatever other python3 comes first on the PATH).
if(NOT WIN32)
  # In a network namespace of its own with only the loopback up: whatever Chromium would reach for
  # beside the page, it reaches nothing but 127.0.0.1.
  add_test(NAME ControlPageInBrowser
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/own-network.sh /usr/bin/python3 ${PCT}/page/ControlPageBrowserTest.py --companion $<TARGET_FILE:PollCompanion>
            --host $<TARGET_FILE:PollCompanionHostStandIn> --out ${CMAKE_BINARY_DIR}/test-output)
  set_tests_properties(ControlPageInBrowser PROPERTIES TIMEOUT 300)
endif()
