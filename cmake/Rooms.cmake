# Each room (a folder of sources) is reachable as "room/header.h" only by the targets that link
# a target of that room: its folder is linked into an include root of its own, and no target
# adds the project's top folder. A header of a higher room is thus not found from a lower one.

# The include root of `folder`'s room, in `variable`.
function(vitralis_room_root folder variable)
  string(REPLACE "/" "_" key "${folder}")
  set(root "${CMAKE_BINARY_DIR}/rooms/${key}")
  if(NOT EXISTS "${root}/${folder}")
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  set(${variable} "${root}" PARENT_SCOPE)
endfunction()

# `target` is of the room `folder`: it and whatever links it reach the room's headers.
function(vitralis_room target folder)
  vitralis_room_root(${folder} root)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" OR type STREQUAL "MODULE_LIBRARY")
    target_include_directories(${target} PRIVATE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
