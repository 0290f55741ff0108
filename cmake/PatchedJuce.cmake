# Loads Debian's JUCE CMake package with the module sources taken from a copy in the build
# tree that carries our patches (cmake/juce-*.patch). The copy is made and patched once, and
# again only when the installed JUCE or a patch changes, so configuring stays fast.

find_file(TRILLITH_JUCE_CONFIG JUCEConfig.cmake
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake /usr/lib/cmake /usr/local/lib/cmake
    PATH_SUFFIXES JUCE-7.0.5
    NO_DEFAULT_PATH)
if(NOT TRILLITH_JUCE_CONFIG)
    message(FATAL_ERROR "Debian's JUCE 7.0.5 CMake package (juce-modules-source) was not found")
endif()
get_filename_component(_juce_config_dir "${TRILLITH_JUCE_CONFIG}" DIRECTORY)

# The package adds every module from one folder; that folder is what gets copied.
file(READ "${TRILLITH_JUCE_CONFIG}" _juce_config)
string(REGEX MATCH "juce_add_module\\(\"([^\"]*)/\\\${_juce_module}\"" _ "${_juce_config}")
set(_juce_modules_source "${CMAKE_MATCH_1}")
if(NOT IS_DIRECTORY "${_juce_modules_source}/juce_core")
    message(FATAL_ERROR "JUCE's module sources were not found through ${TRILLITH_JUCE_CONFIG}")
endif()

file(GLOB _juce_patches CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/juce-*.patch")
list(SORT _juce_patches)
set(_juce_stamp_text "${_juce_modules_source}")
foreach(_patch IN LISTS _juce_patches)
    file(SHA256 "${_patch}" _patch_hash)
    string(APPEND _juce_stamp_text "\n${_patch_hash}")
endforeach()
file(SHA256 "${_juce_modules_source}/juce_core/juce_core.h" _juce_core_hash)
string(APPEND _juce_stamp_text "\n${_juce_core_hash}")

set(_juce_copy "${CMAKE_BINARY_DIR}/juce-patched")
set(_juce_stamp "${_juce_copy}/stamp")
set(_juce_stamp_old "")
if(EXISTS "${_juce_stamp}")
    file(READ "${_juce_stamp}" _juce_stamp_old)
endif()

if(NOT _juce_stamp_old STREQUAL _juce_stamp_text)
    message(STATUS "Copying JUCE's modules into the build tree and applying our patches")
    file(REMOVE_RECURSE "${_juce_copy}")
    file(MAKE_DIRECTORY "${_juce_copy}/cmake")
    file(COPY "${_juce_modules_source}/" DESTINATION "${_juce_copy}/modules")
    find_program(TRILLITH_PATCH patch REQUIRED)
    foreach(_patch IN LISTS _juce_patches)
        execute_process(COMMAND "${TRILLITH_PATCH}" -p1 --forward --batch --quiet -i "${_patch}"
                        WORKING_DIRECTORY "${_juce_copy}/modules"
                        RESULT_VARIABLE _patch_result)
        if(NOT _patch_result EQUAL 0)
            message(FATAL_ERROR "Could not apply ${_patch} to JUCE's modules")
        endif()
    endforeach()

    # The package itself, pointed at the copy; its helper files come along.
    file(GLOB _juce_package_files "${_juce_config_dir}/*.cmake" "${_juce_config_dir}/*.in")
    file(COPY ${_juce_package_files} DESTINATION "${_juce_copy}/cmake")
    string(REPLACE "${_juce_modules_source}" "${_juce_copy}/modules" _juce_config "${_juce_config}")
    string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}/LV2_HELPER.cmake" "${_juce_config_dir}/LV2_HELPER.cmake" _juce_config "${_juce_config}")
    file(WRITE "${_juce_copy}/cmake/JUCEConfig.cmake" "${_juce_config}")
    file(WRITE "${_juce_stamp}" "${_juce_stamp_text}")
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_juce_patches})
# A build tree configured before the copy existed still caches the installed package.
set(JUCE_DIR "${_juce_copy}/cmake" CACHE PATH "JUCE's package, from the patched copy" FORCE)
find_package(JUCE CONFIG REQUIRED PATHS "${_juce_copy}/cmake" NO_DEFAULT_PATH)
