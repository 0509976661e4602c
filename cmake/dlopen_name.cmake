# kelpyard_dlopen_name(OUT FILE): the name to give dlopen for a library that
# find_library or a find module returned. A real library: its path with links
# resolved (the versioned file). A linker stub (.tbd, as macOS SDKs ship their
# system libraries): the install name written in it, which the system loads
# from its shared cache.
function(kelpyard_dlopen_name out found)
  if(found MATCHES "\\.tbd$")
    file(STRINGS "${found}" line REGEX "^install-name:" LIMIT_COUNT 1)
    string(REGEX REPLACE "^install-name:[ \t]*['\"]?([^'\" \t]+).*$" "\\1" name "${line}")
    if(name STREQUAL "" OR name STREQUAL "${line}")
      message(FATAL_ERROR "no install name in ${found}")
    endif()
  else()
    get_filename_component(name "${found}" REALPATH)
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()
