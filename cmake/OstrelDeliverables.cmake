# ostrel_add_deliverables_target(): the target "deliverables" builds the
# programs and shared libraries that ship, i.e. everything an install needs,
# and no test, benchmark or fuzz target. Run after every subsystem is added,
# so that new programs join by themselves.

function(ostrel_collect_deliverables directory result)
  set(found)
  get_filename_component(leaf ${directory} NAME)
  if(leaf STREQUAL "tests" OR directory STREQUAL "${PROJECT_SOURCE_DIR}/bench"
     OR directory STREQUAL "${PROJECT_SOURCE_DIR}/fuzz")
    set(${result} "" PARENT_SCOPE)
    return()
  endif()
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    ostrel_collect_deliverables(${child} below)
    list(APPEND found ${below})
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

function(ostrel_add_deliverables_target)
  ostrel_collect_deliverables(${PROJECT_SOURCE_DIR} deliverables)
  add_custom_target(deliverables)
  if(deliverables)
    add_dependencies(deliverables ${deliverables})
  endif()
endfunction()
