-- Vocalith - real-time voice changer
-- SPDX-License-Identifier: GPL-3.0-or-later
--
-- Drives Ardour's headless Lua session tool (ardour7-lua) for
-- tools/test-plugins.sh, one step per run:
--   record DIR SECONDS            a new session DIR/vocalith with a mono track
--                                 "Voice" and one take of SECONDS, recorded
--                                 from the dummy back end (the caller then
--                                 puts the speech into the take's file)
--   automate DIR URI PRESET OUT SECONDS...
--                                 inserts the LV2 plug-in URI, sets Pitch to
--                                 x1.5 through its property, exports OUT-a;
--                                 then steps Pitch by automation to x2 at the
--                                 first SECONDS, back to x1.5 at the next and
--                                 so on, exports OUT-b and OUT-c; saves
--   reload DIR PRESET OUT         loads the saved session, prints the plug-in
--                                 properties as Ardour shows them, exports OUT
--   twin DIR URI PRESET OUT SECONDS...
--                                 loads the saved session and plays it for a
--                                 second, then adds a track "Voice 2" with the
--                                 same take and a second plug-in set and
--                                 automated as the first; exports OUT-1 with
--                                 Voice 2 muted and OUT-2 with Voice muted
--                                 (both plug-ins run in both); does not save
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

-- Pitch at x1.5 through its property, then stepped by automation to x2 at
-- the first of the times (seconds), back to x1.5 at the next, and so on.
local function automate_pitch(proc, times)
  local pitch = property_control(proc, pitch_uri_suffix)
  pitch:set_value(0.75, PBD.GroupControlDisposition.NoGroup) -- x1.5
  local list = pitch:alist()
  -- Steps, not ramps between the points.
  list:set_interpolation(Evoral.InterpolationStyle.Discrete)
  list:add(Temporal.timepos_t(0), 0.75, false, false)
  for i, at in ipairs(times) do
    list:add(Temporal.timepos_t(math.floor(at * rate)), i % 2 == 1 and 1.0 or 0.75, false, false)
  end
  pitch:set_automation_state(ARDOUR.AutoState.Play)
end

-- The times from the arguments on from index first.
local function times_from(first)
  local times = {}
  for i = first, #arg do table.insert(times, tonumber(arg[i])) end
  if #times == 0 then fail("no automation times") end
  return times
end

local function insert_vocalith(track, uri)
  local proc = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
  if proc:isnil() then fail("Ardour cannot load " .. uri) end
  if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("cannot insert the plug-in") end
  return proc
end

local function set_mute(track, on)
  track:mute_control():set_value(on and 1 or 0, PBD.GroupControlDisposition.NoGroup)
  -- The change may wait for the next process cycle.
  for _ = 1, 50 do
    if track:mute_control():muted() == on then return end
    sleep(0.1)
  end
  fail("cannot " .. (on and "mute " or "unmute ") .. track:name())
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
  local uri, preset, out, times = arg[3], arg[4], arg[5], times_from(6)
  start_engine("Silence")
  if not load_session(dir, "vocalith") then fail("cannot load " .. dir) end
  local proc = insert_vocalith(voice_track(), uri)
  print("latency " .. proc:signal_latency())
  property_control(proc, pitch_uri_suffix):set_value(0.75, PBD.GroupControlDisposition.NoGroup) -- x1.5
  ARDOUR.LuaAPI.usleep(200000)
  export(preset, out .. "-a")

  automate_pitch(proc, times)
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
elseif mode == "twin" then
  local uri, preset, out, times = arg[3], arg[4], arg[5], times_from(6)
  start_engine("Silence")
  if not load_session(dir, "vocalith") then fail("cannot load " .. dir) end
  local first = voice_track()
  -- The first plug-in has played in real time before the export; the second has not.
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  sleep(1)
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  for _ = 1, 50 do
    if Session:transport_stopped() then break end
    sleep(0.1)
  end
  local tracks = Session:new_audio_track(1, 2, nil, 1, "Voice 2", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  local second = tracks:front()
  local take
  for region in first:playlist():region_list():iter() do take = region end
  if not take then fail("no take on Voice") end
  second:playlist():add_region(ARDOUR.RegionFactory.clone_region(take, true, false), take:position(), 1, false, 0,
                               0, false)
  if second:playlist():n_regions() ~= 1 then fail("Voice 2 holds no take") end
  local proc = insert_vocalith(second, uri)
  automate_pitch(proc, times)
  ARDOUR.LuaAPI.usleep(200000)
  print("latency " .. vocalith_insert(first):signal_latency() .. " " .. proc:signal_latency())
  set_mute(second, true)
  export(preset, out .. "-1")
  set_mute(second, false)
  set_mute(first, true)
  export(preset, out .. "-2")
else
  fail("usage: record|automate|reload|twin DIR ...")
end
close_session()
quit()
