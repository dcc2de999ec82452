-- Real-host test, first process: a new session with the plug-in on a MIDI
-- track behind the note source, a program selected and a parameter set, an
-- export, and the session saved. Settings come from the environment (see
-- scripts/ardour-test.sh). Any failed check ends the script with an error.
local function env(name) local v = os.getenv(name); assert(v, "missing " .. name); return v end
local dir, name, plugdir = env("MPC_SESSION_DIR"), env("MPC_SESSION_NAME"), env("MPC_PLUGIN_DIR")
local plugin_name, program = env("MPC_PLUGIN_NAME"), env("MPC_PROGRAM")
local param, value = tonumber(env("MPC_PARAM")), tonumber(env("MPC_VALUE"))
local rate, seconds = tonumber(env("MPC_RATE")), tonumber(env("MPC_SECONDS"))

AudioEngine:set_backend("None (Dummy)", "", "")
ARDOUR.config():set_plugin_path_lxvst(plugdir)
assert(create_session(dir, name, rate), "cannot create the session")
-- Let the new session's engine and port set-up settle before changing routes
-- (adding a track at once sometimes meets half-registered ports).
ARDOUR.LuaAPI.usleep(1000000)

local info = nil
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.type == ARDOUR.PluginType.LXVST and p.name == plugin_name then info = p end
end
assert(info, plugin_name .. " is not in Ardour's plug-in list (scanner cache not read?)")
print(string.format("ardour: found %s by %s, unique id %s, category %s, instrument %s",
  info.name, info.creator, info.unique_id, info.category, tostring(info:is_instrument())))

-- The track's input is not auto-connected: in ardour7-lua that connection
-- races with the port set-up of the instrument's outputs ("Port already
-- exists", then an abort, in about one run of ten, with Ardour's own synth
-- too). The notes come from the processor below, not from an input.
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, 1, "Organ",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false)
assert(tracks:size() == 1, "no MIDI track")
local track = tracks:front()
local instrument = ARDOUR.LuaAPI.new_plugin(Session, plugin_name, ARDOUR.PluginType.LXVST, "")
assert(not instrument:isnil(), "cannot instantiate " .. plugin_name)
assert(track:add_processor_by_index(instrument, 0, nil, true) == 0, "cannot add the instrument")
local source = ARDOUR.LuaAPI.new_luaproc(Session, "MPC Note Source")
assert(not source:isnil(), "note source script not found")
assert(track:add_processor_by_index(source, 0, nil, true) == 0, "cannot add the note source")
local insert = track:nth_plugin(1):to_insert()
assert(not insert:isnil() and insert:display_name() == plugin_name, "the instrument is not after the note source")
local plug = insert:plugin(0)
print(string.format("ardour: track plug-ins: %s, %s; audio outputs %d", track:nth_plugin(0):display_name(),
  insert:display_name(), insert:output_streams():n_audio()))

local preset = plug:preset_by_label(program)
assert(preset, "no program named " .. program)
assert(plug:load_preset(preset), "cannot select program " .. program)
print("ardour: program " .. preset.uri .. " " .. preset.label)
assert(ARDOUR.LuaAPI.set_processor_param(insert, param, value), "cannot set parameter")
local now = ARDOUR.LuaAPI.get_processor_param(insert, param, true)
print(string.format("ardour: parameter %d set to %.6f", param, now))

-- Let the program glide settle before the export (the engine runs meanwhile).
ARDOUR.LuaAPI.usleep(1500000)
local ex = Session:simple_export()
ex:set_folder(env("MPC_EXPORT_DIR"))
ex:set_name("first")
ex:set_range(0, math.floor(seconds * rate))
assert(ex:set_preset(env("MPC_EXPORT_PRESET")), "export preset not found")
assert(ex:check_outputs(), "nothing to export")
assert(ex:run_export(), "export failed")
print("ardour: exported")
assert(Session:save_state("", false, false, false, false, false) == 0, "cannot save the session")
print("ardour: saved")
close_session()
