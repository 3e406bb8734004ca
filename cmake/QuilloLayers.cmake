# quillo_exports_folder(TARGET FOLDER): TARGET's include folder is one of its own in the build
# tree that holds only FOLDER of the sources (a link to it), so that "FOLDER/Name.h" resolves for
# TARGET and for what links it, and no other folder of the sources does.
function(quillo_exports_folder target folder)
  set(dir ${CMAKE_BINARY_DIR}/include/${folder})
  if(NOT IS_SYMLINK ${dir}/${folder})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${dir})
  else()
    target_include_directories(${target} PUBLIC ${dir})
  endif()
endfunction()

# quillo_split_sources(ALL LISTED FOLDER NAME...): moves FOLDER/NAME.cpp and FOLDER/NAME.h of each
# NAME from the list ALL to the list LISTED, so that a new file falls into ALL's library by default.
function(quillo_split_sources all listed folder)
  set(moved)
  foreach(name ${ARGN})
    foreach(ext cpp h)
      if(EXISTS ${folder}/${name}.${ext})
        list(APPEND moved ${folder}/${name}.${ext})
      endif()
    endforeach()
  endforeach()
  set(rest ${${all}})
  list(REMOVE_ITEM rest ${moved})
  set(${all} ${rest} PARENT_SCOPE)
  set(${listed} ${moved} PARENT_SCOPE)
endfunction()
