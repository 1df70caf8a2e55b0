# The optional parts of the build as AUTO/ON/OFF options:
#   AUTO  built when what it needs is found (the default)
#   ON    built, and configuration fails when what it needs is missing
#   OFF   not built
# A part that is not built turns its tests into skips that say why
# (glimmerflight_feature_skips), never into a configuration error.
include(FeatureSummary)

# glimmerflight_feature(NAME DESCRIPTION FOUND REASON)
#   FOUND is a variable holding whether what the part needs is there, REASON
#   says what is missing when it is not. Sets GLIMMERFLIGHT_HAVE_<NAME> and
#   GLIMMERFLIGHT_<NAME>_MISSING in the caller's scope.
macro(glimmerflight_feature name description found reason)
  set(GLIMMERFLIGHT_WITH_${name} AUTO CACHE STRING "${description}: AUTO, ON or OFF")
  set_property(CACHE GLIMMERFLIGHT_WITH_${name} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${GLIMMERFLIGHT_WITH_${name}}" _gf_with)
  if(NOT _gf_with MATCHES "^(AUTO|ON|OFF|TRUE|FALSE|YES|NO|1|0)$")
    message(FATAL_ERROR "GLIMMERFLIGHT_WITH_${name}=${GLIMMERFLIGHT_WITH_${name}}: say AUTO, ON or OFF")
  endif()
  if(_gf_with STREQUAL "OFF" OR _gf_with STREQUAL "FALSE" OR _gf_with STREQUAL "NO" OR _gf_with STREQUAL "0")
    set(GLIMMERFLIGHT_HAVE_${name} FALSE)
    set(GLIMMERFLIGHT_${name}_MISSING "turned off (GLIMMERFLIGHT_WITH_${name}=OFF)")
  elseif(${found})
    set(GLIMMERFLIGHT_HAVE_${name} TRUE)
    set(GLIMMERFLIGHT_${name}_MISSING "")
  elseif(_gf_with STREQUAL "AUTO")
    set(GLIMMERFLIGHT_HAVE_${name} FALSE)
    set(GLIMMERFLIGHT_${name}_MISSING "${reason}")
  else()
    message(FATAL_ERROR "GLIMMERFLIGHT_WITH_${name}=${GLIMMERFLIGHT_WITH_${name}} but ${reason}")
  endif()
  if(GLIMMERFLIGHT_HAVE_${name})
    add_feature_info(${name} GLIMMERFLIGHT_HAVE_${name} "${description}")
  else()
    add_feature_info(${name} GLIMMERFLIGHT_HAVE_${name} "${description} (${GLIMMERFLIGHT_${name}_MISSING})")
  endif()
endmacro()

# One skipped test per part that is not built, saying why (the frei0r module
# has its own in tests/frei0r).
function(glimmerflight_feature_skips)
  foreach(name ${ARGN})
    if(NOT GLIMMERFLIGHT_HAVE_${name})
      string(TOLOWER "${name}" lower)
      add_test(NAME ${lower}_not_built
        COMMAND ${CMAKE_COMMAND} -E echo "${name} is not built: ${GLIMMERFLIGHT_${name}_MISSING}; its tests are skipped")
      # echo exits 0: the skip comes from the regular expression on its output.
      set_tests_properties(${lower}_not_built PROPERTIES LABELS "${lower};system"
        SKIP_REGULAR_EXPRESSION "is not built")
    endif()
  endforeach()
endfunction()
