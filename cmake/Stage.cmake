# The staged tree looks like an installed host: a host run with it as its current directory
# finds plugins/, plugins/QueltaOmbrel/ and shaders/ where the plugin expects them.
add_custom_target(stage ALL)

# ombrel_stage(<target> <subfolder> [NAME <file name>]): copies the target's file into the tree.
function(ombrel_stage target subfolder)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  if(ARG_NAME)
    set(dest "${OMBREL_STAGE_DIR}/${subfolder}/${ARG_NAME}")
  else()
    set(dest "${OMBREL_STAGE_DIR}/${subfolder}/$<TARGET_FILE_NAME:${target}>")
  endif()
  set(copy
    COMMAND ${CMAKE_COMMAND} -E make_directory "${OMBREL_STAGE_DIR}/${subfolder}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:${target}>" "${dest}")
  # After each link, so a test that builds only this target finds it staged; and on every build
  # of `stage`, so a staged tree that was deleted comes back without a relink.
  add_custom_command(TARGET ${target} POST_BUILD ${copy})
  add_custom_target(stage-${target} ${copy} VERBATIM)
  add_dependencies(stage-${target} ${target})
  add_dependencies(stage stage-${target})
endfunction()

# ombrel_stage_file(<source file> <subfolder>)
function(ombrel_stage_file file subfolder)
  get_filename_component(name ${file} NAME)
  configure_file(${file} "${OMBREL_STAGE_DIR}/${subfolder}/${name}" COPYONLY)
endfunction()
