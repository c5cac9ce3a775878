# The JUCE modules compile once into one static library; everything that uses
# JUCE links it and gets the modules' include paths and definitions from it.
add_library(vocalith_juce STATIC)
target_link_libraries(vocalith_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
    juce::juce_audio_processors juce::juce_audio_utils
  PUBLIC
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

set(_vocalith_juce_modules juce_core juce_events juce_data_structures juce_graphics
    juce_gui_basics juce_gui_extra juce_audio_basics juce_audio_devices
    juce_audio_formats juce_audio_processors juce_audio_utils)
foreach(_module IN LISTS _vocalith_juce_modules)
  target_include_directories(vocalith_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:juce::${_module},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(vocalith_juce INTERFACE
    $<TARGET_PROPERTY:juce::${_module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()

target_compile_definitions(vocalith_juce
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_JACK_CLIENT_NAME="Vocalith"
    JUCE_MODAL_LOOPS_PERMITTED=1
    # Hosting, for the plug-in tests that load our own LV2 and VST3 bundles.
    JUCE_PLUGINHOST_LV2=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JUCE_APPLICATION_NAME_STRING="Vocalith"
    JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")
