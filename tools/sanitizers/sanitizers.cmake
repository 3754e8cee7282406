# The rest of the sanitized build (AUTOREFRESH_SANITIZE), included from the
# top-level CMakeLists.txt once every target exists.

# Runtime options for every test ctest runs and every program a test starts.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
             ${CMAKE_CURRENT_LIST_DIR}/environment.cmake)

# Every executable gets startup.cpp exactly once.
add_library(sanitizer_startup OBJECT ${CMAKE_CURRENT_LIST_DIR}/startup.cpp)
function(autorefresh_link_sanitizer_startup dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES
                   sanitizer_startup)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    autorefresh_link_sanitizer_startup(${subdir})
  endforeach()
endfunction()
autorefresh_link_sanitizer_startup(${PROJECT_SOURCE_DIR})
