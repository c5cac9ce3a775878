# The JUCE modules compile once into a static library, vocalith_juce; every
# library that uses JUCE links it. vocalith_juce_api carries the modules'
# include paths and definitions, for vocalith_juce and for the one module the
# plug-in host checks compile again with hosting on (tests/CMakeLists.txt):
# the library that ships cannot host plug-ins and permits no modal loops.
set(_vocalith_juce_modules juce_core juce_events juce_data_structures juce_graphics
    juce_gui_basics juce_gui_extra juce_audio_basics juce_audio_devices
    juce_audio_formats juce_audio_processors juce_audio_utils)

add_library(vocalith_juce_api INTERFACE)
foreach(_module IN LISTS _vocalith_juce_modules)
  target_include_directories(vocalith_juce_api SYSTEM INTERFACE
    $<TARGET_PROPERTY:juce::${_module},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(vocalith_juce_api INTERFACE
    $<TARGET_PROPERTY:juce::${_module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
target_compile_definitions(vocalith_juce_api
  INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_JACK_CLIENT_NAME="Vocalith"
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JUCE_APPLICATION_NAME_STRING="Vocalith"
    JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")

# Debian's JUCE leaves out its own copies of the FLAC and Ogg Vorbis codecs
# and includes the system's headers instead: the libraries come from Debian.
# MP3 needs no library (JUCE's reader is its own, and decode-only).
pkg_check_modules(JUCE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)

function(vocalith_add_juce_library target)
  add_library(${target} STATIC)
  target_link_libraries(${target}
    PRIVATE
      juce::juce_core juce::juce_events juce::juce_data_structures
      juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
      juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
      juce::juce_audio_processors juce::juce_audio_utils
    PUBLIC
      vocalith_juce_api juce::pkgconfig_JUCE_IMG_LINUX_DEPS PkgConfig::JUCE_CODECS)
  # JUCE's FLAC reader widens negative samples by a left shift, which UBSan
  # reports and cannot suppress once it aborts: Debian's code, not ours.
  if(VOCALITH_ASAN)
    target_compile_options(${target} PRIVATE -fno-sanitize=shift-base)
  endif()
endfunction()

vocalith_add_juce_library(vocalith_juce)
