# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Adds what JUCE's LV2 wrapper leaves out of the generated dsp.ttl, so that
# hosts show real units instead of bare numbers:
#   cmake -DTTL=<bundle>/dsp.ttl -P AddLv2Units.cmake
# The wrapper writes each parameter's real (not 0..1) range, but neither units
# nor labels. Gain and the noise gate are decibels and the F0 limits hertz, so
# they get units:unit. Pitch and Formant run 0..1 and map to 75..200 % along
# two straight pieces: a percent unit would misstate them, so they get labelled
# scale points and a comment instead. Quality's level is the value's whole part:
# its six names become scale points. The maintainer's e-mail needs its mailto:
# scheme, or hosts resolve it to a file inside the bundle.
# Properties are keyed by the parameters' IDs, which never change (hosts key
# saved sessions on them); a parameter missing from the file stops the build.

if(NOT TTL OR NOT EXISTS "${TTL}")
  message(FATAL_ERROR "AddLv2Units.cmake: TTL must name the generated dsp.ttl")
endif()
file(READ "${TTL}" ttl)

if(ttl MATCHES "units:unit units:db")
  return() # already added (a rebuild that did not rerun the wrapper's helper)
endif()

# Appends `statements` to the description of parameter `id`, whose last
# statement JUCE ends with " .".
function(add_to_parameter id statements)
  string(FIND "${ttl}" "plug:${id}\n\ta lv2:Parameter ;" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "AddLv2Units.cmake: no parameter ${id} in ${TTL}")
  endif()
  string(SUBSTRING "${ttl}" ${start} -1 rest)
  string(FIND "${rest}" " .\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "AddLv2Units.cmake: parameter ${id} does not end in ${TTL}")
  endif()
  math(EXPR cut "${start} + ${end}")
  string(SUBSTRING "${ttl}" 0 ${cut} before)
  string(SUBSTRING "${ttl}" ${cut} -1 after)
  set(ttl "${before} ;\n${statements}${after}" PARENT_SCOPE)
endfunction()

function(scale_points out)
  set(points "")
  set(separator "\tlv2:scalePoint ")
  while(ARGN)
    list(POP_FRONT ARGN value label)
    string(APPEND points "${separator}[\n\t\trdfs:label \"${label}\" ;\n\t\trdf:value ${value} ;\n\t]")
    set(separator ", ")
  endwhile()
  set(${out} "${points}" PARENT_SCOPE)
endfunction()

add_to_parameter(gain "\tunits:unit units:db")
add_to_parameter(noisegate_threshold "\tunits:unit units:db")
add_to_parameter(detection_hz_low "\tunits:unit units:hz")
add_to_parameter(detection_hz_high "\tunits:unit units:hz")

# The labels are the plug-in's own texts for these values.
scale_points(ratio_points 0 "75%" 0.25 "87%" 0.5 "100%" 0.75 "150%" 1 "200%")
set(ratio_comment "0 to 1 maps to 75 % to 200 %: 0 is 75 %, 0.5 is 100 %, 1 is 200 %, linear from each to the next")
add_to_parameter(pitch "\trdfs:comment \"Pitch: ${ratio_comment}\" ;\n${ratio_points}")
add_to_parameter(formant "\trdfs:comment \"Formant: ${ratio_comment}\" ;\n${ratio_points}")

scale_points(quality_points 0 "Very Low" 1 "Low" 2 "Middle" 3 "High" 4 "Very High" 5 "Ultimate")
add_to_parameter(new_quality
                 "\trdfs:comment \"The level is the value's whole part\" ;\n\tlv2:portProperty lv2:integer ;\n${quality_points}")

string(REGEX REPLACE "foaf:mbox <([^:>]+@[^>]+)>" "foaf:mbox <mailto:\\1>" ttl "${ttl}")

file(WRITE "${TTL}" "${ttl}")
