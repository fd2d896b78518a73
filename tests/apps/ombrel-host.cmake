# Tests of ombrel-host: its pieces in process, and the staged program run as a child process.
if(NOT TARGET OmbrelHostApp)
  return()
endif()
set(OMBREL_HOST_TESTS ${CMAKE_CURRENT_LIST_DIR}/ombrel-host)

ombrel_add_test(OmbrelHostPiecesTest
  SOURCES ${OMBREL_HOST_TESTS}/HostOptionsTest.cpp
          ${OMBREL_HOST_TESTS}/SceneCollectionTest.cpp
          ${OMBREL_HOST_TESTS}/SourceSetTest.cpp
          ${OMBREL_HOST_TESTS}/FrameLoopTest.cpp
          ${OMBREL_HOST_TESTS}/ProgressMeterTest.cpp
          ${OMBREL_HOST_TESTS}/FakeSources.cpp
  LIBS OmbrelHostApp HostApi)

# Stand-in plugins for the loading paths the real one never takes.
foreach(fake Logging Refusing NoEntry LateLog)
  add_library(FakePlugin${fake} SHARED ${OMBREL_HOST_TESTS}/FakePlugin${fake}.cpp)
  target_link_libraries(FakePlugin${fake} PRIVATE HostApi ombrel_options)
  set_target_properties(FakePlugin${fake} PROPERTIES PREFIX "")
endforeach()

# A staged tree of the test's own: the program, HostApi, the plugin and the shader, but no
# companion, so nothing but the test writes the shared block the plugin reads.
if(TARGET Ombrel)
  set(OMBREL_HOST_TEST_STAGE ${CMAKE_BINARY_DIR}/test-stage/ombrel-host)
  add_custom_command(OUTPUT ${OMBREL_HOST_TEST_STAGE}/stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${OMBREL_HOST_TEST_STAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OMBREL_HOST_TEST_STAGE}/plugins ${OMBREL_HOST_TEST_STAGE}/shaders
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ombrel-host> $<TARGET_FILE:HostApi> ${OMBREL_HOST_TEST_STAGE}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Ombrel> ${OMBREL_HOST_TEST_STAGE}/plugins
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/shaders/ColorKey_RGB.pShader ${OMBREL_HOST_TEST_STAGE}/shaders
    COMMAND ${CMAKE_COMMAND} -E touch ${OMBREL_HOST_TEST_STAGE}/stamp
    DEPENDS ombrel-host HostApi Ombrel ${PROJECT_SOURCE_DIR}/shaders/ColorKey_RGB.pShader
    VERBATIM)
  add_custom_target(OmbrelHostTestStage DEPENDS ${OMBREL_HOST_TEST_STAGE}/stamp)

  if(WIN32)
    set(OMBREL_CHILD_PROCESS ${OMBREL_HOST_TESTS}/ChildProcessWin32.cpp)
  else()
    set(OMBREL_CHILD_PROCESS ${OMBREL_HOST_TESTS}/ChildProcessPosix.cpp)
  endif()
  ombrel_add_test(OmbrelHostProcessTest
    SOURCES ${OMBREL_HOST_TESTS}/HostProcessTest.cpp ${OMBREL_HOST_TESTS}/HostEndToEndTest.cpp
            ${OMBREL_HOST_TESTS}/DemoScriptTest.cpp ${OMBREL_HOST_TESTS}/HostRunFixture.cpp ${OMBREL_CHILD_PROCESS}
    LIBS HostApi OmbrelOs ombrel_third_party)
  target_compile_definitions(OmbrelHostProcessTest PRIVATE OMBREL_DEMO_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/demo.sh")
  add_dependencies(OmbrelHostProcessTest OmbrelHostTestStage FakePluginLogging FakePluginRefusing FakePluginNoEntry
                   FakePluginLateLog)
endif()

# A headless run of the real staged tree (with whatever companion is staged), as a user starts it.
# The scene's fixed GUID keeps repeated runs on one shared block: on Linux a block's name outlives
# the processes, and the built-in scene would make a new one every run.
if(TARGET Ombrel)
  add_test(NAME OmbrelHostSmokeRun
           COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${OMBREL_STAGE_DIR}/ombrel-host${CMAKE_EXECUTABLE_SUFFIX}
                   --scene ${OMBREL_HOST_TESTS}/SmokeScene.json --no-save --frames 20 --no-pace
                   --out ${CMAKE_CURRENT_BINARY_DIR}/ombrel-host-smoke.png)
  set_tests_properties(OmbrelHostSmokeRun PROPERTIES TIMEOUT 120)
endif()
