# What a target's users may include of a source folder, and nothing more of it: the headers named
# are linked into a folder of the build that stands in for the source folder on the users' include
# path, so that an include of any other file there (platform/os/ above all) fails to compile
# rather than quietly reaching past the edge. The links lead back to the sources: an error names
# the link, which opens the header itself.
#
# tintcheck_expose_headers(<target> <INTERFACE|PUBLIC> <source folder> <header>...)
function(tintcheck_expose_headers target scope folder)
  set(exposed ${CMAKE_CURRENT_BINARY_DIR}/${target}_exposed)
  # Made anew each time, so that a header taken off the list is gone from it too.
  file(REMOVE_RECURSE ${exposed})
  foreach(header IN LISTS ARGN)
    get_filename_component(parent ${exposed}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${folder}/${header} ${exposed}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${exposed}>)
endfunction()
