# The one way the programs are linked statically: the agent and the client stay small in memory
# and need nothing beside them, on Linux and on Windows. A sanitized build links its runtime
# dynamically, as the sanitizers require.
function(tintcheck_link_statically target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  elseif(NOT TINTCHECK_SANITIZE)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
