# The one way the programs are linked statically: the agent and the client stay small in memory
# and need nothing beside them, on Linux and on Windows. A sanitized build links its runtime
# dynamically, as the sanitizers require, and so do Debian's packages, whose rules want the
# system's shared libraries (TINTCHECK_STATIC=OFF).
option(TINTCHECK_STATIC "Link the agent and the client statically" ON)

function(tintcheck_link_statically target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  elseif(TINTCHECK_STATIC AND NOT TINTCHECK_SANITIZE)
    target_link_options(${target} PRIVATE -static -Wl,--gc-sections)
  endif()
endfunction()
