-- Vocalith - real-time voice changer
-- SPDX-License-Identifier: GPL-3.0-or-later
--
-- Drives Ardour's headless Lua session tool (ardour7-lua) for
-- tools/test-plugins.sh, one step per run:
--   record DIR SECONDS            a new session DIR/vocalith with a mono track
--                                 "Voice" and one take of SECONDS, recorded
--                                 from the dummy back end (the caller then
--                                 puts the speech into the take's file)
--   automate DIR URI PRESET OUT SECONDS
--                                 inserts the LV2 plug-in URI, sets Pitch to
--                                 x1.5 through its property, exports OUT-a;
--                                 then steps Pitch to x2 at SECONDS by
--                                 automation, exports OUT-b and OUT-c; saves
--   reload DIR PRESET OUT         loads the saved session, prints the plug-in
--                                 properties as Ardour shows them, exports OUT
-- Every export is the session range through the export preset PRESET (an id),
-- into a folder of its own. Prints "latency N" (the plug-in's, in samples),
-- "export FOLDER" and "property NAME VALUE" as Ardour shows each control.

local mode, dir = arg[1], arg[2]
local rate = 48000
local pitch_uri_suffix = ":pitch"

local function fail(message)
  print("error: " .. message)
  close_session()
  quit()
  os.exit(1)
end

local function start_engine(device)
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  if not backend then fail("no dummy back end") end
  backend:set_device_name(device)
  backend:set_sample_rate(rate)
  backend:set_buffer_size(512)
end

local function voice_track()
  local route = Session:route_by_name("Voice")
  if route:isnil() then fail("no track Voice") end
  return route:to_track()
end

local function vocalith_insert(track)
  for i = 0, 16 do
    local proc = track:nth_plugin(i)
    if proc:isnil() then break end
    if proc:to_plugininsert():plugin(0):name() == "Vocalith" then return proc end
  end
  fail("no Vocalith insert")
end

-- The property controls Ardour made of the plug-in's LV2 parameters, by the
-- end of their URI ("...:pitch").
local function property_control(proc, suffix)
  local automatable = proc:to_automatable()
  for p in automatable:all_automatable_params():iter() do
    local control = automatable:automation_control(p, false)
    local name = control:name()
    if name:sub(-#suffix) == suffix then return control end
  end
  fail("no property control " .. suffix)
end

local function print_properties(proc)
  local automatable = proc:to_automatable()
  for p in automatable:all_automatable_params():iter() do
    local control = automatable:automation_control(p, false)
    local name = control:name():match(":([%w_]+)$")
    if name then print(string.format("property %s %.4f", name, control:get_value())) end
  end
end

-- Each export goes to a folder of its own: the preset names the file.
local function export(preset, folder)
  local e = Session:simple_export()
  e:set_folder(folder)
  e:set_name("vocalith")
  local range = Session:locations():session_range_location()
  if not range then fail("no session range") end
  e:set_range(range:start():samples(), range:_end():samples())
  if not e:set_preset(preset) then fail("no export preset " .. preset) end
  if not e:run_export() then fail("export to " .. folder .. " failed") end
  print("export " .. folder)
end

if mode == "record" then
  local seconds = tonumber(arg[3])
  start_engine("Sine Wave")
  if not create_session(dir, "vocalith", rate) then fail("cannot create a session in " .. dir) end
  local tracks = Session:new_audio_track(1, 2, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  local track = tracks:front()
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  Session:maybe_enable_record(false)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  sleep(seconds)
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  for _ = 1, 50 do
    if Session:transport_stopped() then break end
    sleep(0.1)
  end
  track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  if track:playlist():n_regions() ~= 1 then fail("the take was not recorded") end
  Session:save_state("", false, false, false, false, false)
elseif mode == "automate" then
  local uri, preset, out, at = arg[3], arg[4], arg[5], tonumber(arg[6])
  start_engine("Silence")
  if not load_session(dir, "vocalith") then fail("cannot load " .. dir) end
  local track = voice_track()
  local proc = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
  if proc:isnil() then fail("Ardour cannot load " .. uri) end
  if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("cannot insert the plug-in") end
  print("latency " .. proc:signal_latency())
  local pitch = property_control(proc, pitch_uri_suffix)
  pitch:set_value(0.75, PBD.GroupControlDisposition.NoGroup) -- x1.5
  ARDOUR.LuaAPI.usleep(200000)
  export(preset, out .. "-a")

  local list = pitch:alist()
  local step = Temporal.timepos_t(math.floor(at * rate))
  -- A step, not a ramp between the points.
  list:set_interpolation(Evoral.InterpolationStyle.Discrete)
  list:add(Temporal.timepos_t(0), 0.75, false, false)
  list:add(step, 1.0, false, false) -- x2
  pitch:set_automation_state(ARDOUR.AutoState.Play)
  export(preset, out .. "-b")
  export(preset, out .. "-c")
  print_properties(proc)
  Session:save_state("", false, false, false, false, false)
elseif mode == "reload" then
  local preset, out = arg[3], arg[4]
  start_engine("Silence")
  if not load_session(dir, "vocalith") then fail("cannot load " .. dir) end
  local proc = vocalith_insert(voice_track())
  ARDOUR.LuaAPI.usleep(500000)
  print_properties(proc)
  export(preset, out)
else
  fail("usage: record|automate|reload DIR ...")
end
close_session()
quit()
