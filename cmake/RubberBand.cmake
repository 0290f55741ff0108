# Rubber Band 4's static library and headers, unpacked from Debian's package by
# cmake/fetch-rubberband.sh into the build tree; they come ahead of any system Rubber Band.
set(TRILLITH_RUBBERBAND_DIR "${CMAKE_BINARY_DIR}/rubberband" CACHE PATH "Folder Rubber Band 4 is unpacked into")

file(GLOB _rb_library "${TRILLITH_RUBBERBAND_DIR}/root/usr/lib/*/librubberband.a")
if(NOT _rb_library)
    execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/fetch-rubberband.sh" "${TRILLITH_RUBBERBAND_DIR}"
                    RESULT_VARIABLE _rb_result)
    if(NOT _rb_result EQUAL 0)
        message(FATAL_ERROR "Rubber Band 4 is missing (see the sentence above).")
    endif()
    file(GLOB _rb_library "${TRILLITH_RUBBERBAND_DIR}/root/usr/lib/*/librubberband.a")
endif()

pkg_check_modules(FFTW3 REQUIRED fftw3)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
# FFTW is linked in, a copy for each module: its state is process-wide, and Rubber Band
# cleans it up when its last transform goes, so with a shared FFTW one module's shifters
# (the VST3's) ending would free the plans of another's (the LV2's, or the host's) still in use.
find_library(TRILLITH_FFTW3_STATIC libfftw3.a REQUIRED HINTS ${FFTW3_LIBRARY_DIRS})
# FFTW's planner is made safe for shifters set up on several threads at once.
find_library(TRILLITH_FFTW3_THREADS_STATIC libfftw3_threads.a REQUIRED HINTS ${FFTW3_LIBRARY_DIRS})

add_library(trillith::rubberband STATIC IMPORTED)
set_target_properties(trillith::rubberband PROPERTIES
    IMPORTED_LOCATION "${_rb_library}"
    INTERFACE_INCLUDE_DIRECTORIES "${TRILLITH_RUBBERBAND_DIR}/root/usr/include"
    INTERFACE_LINK_LIBRARIES "${TRILLITH_FFTW3_THREADS_STATIC};${TRILLITH_FFTW3_STATIC};PkgConfig::SAMPLERATE")
file(STRINGS "${TRILLITH_RUBBERBAND_DIR}/root/usr/include/rubberband/RubberBandLiveShifter.h" _rb_version
     REGEX "#define RUBBERBAND_VERSION ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" TRILLITH_RUBBERBAND_VERSION "${_rb_version}")
message(STATUS "Rubber Band ${TRILLITH_RUBBERBAND_VERSION}: ${_rb_library}")
