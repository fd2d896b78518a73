# ombrel_test_support: what several test folders share: the per-test folder laid out like the
# host's current directory (RunFolder.h) and a stand-in companion writing frames (FrameWriter.h).
# Included by every test folder that needs it; defined once.
if(NOT TARGET ombrel_test_support)
  add_library(ombrel_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/support/RunFolder.cpp
                                         ${PROJECT_SOURCE_DIR}/tests/support/FrameWriter.cpp)
  target_include_directories(ombrel_test_support PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(ombrel_test_support PUBLIC OmbrelFrameChannel OmbrelOs HostApi GTest::gtest PRIVATE ombrel_options)
  # Both paths are taken from the folder the tests start in (the runtime output directory).
  file(RELATIVE_PATH ombrel_staged_shader ${CMAKE_BINARY_DIR}/bin ${OMBREL_STAGE_DIR}/shaders/ColorKey_RGB.pShader)
  target_compile_definitions(ombrel_test_support PRIVATE OMBREL_RECORD_ARGS="$<TARGET_FILE_NAME:record-args>"
                                                         OMBREL_STAGED_SHADER="${ombrel_staged_shader}")
  add_dependencies(ombrel_test_support record-args)
endif()
