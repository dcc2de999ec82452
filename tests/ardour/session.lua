-- The Ardour host test's session side, run by ardour7-lua (backend "None
-- (Dummy)": no sound card, no display). BV_MODE=create makes a session with
-- the plug-in on a MIDI track behind the note source, selects a program, sets
-- a parameter, exports and saves; BV_MODE=reopen loads that session in a new
-- process, checks what the plug-in restored, exports the same range and
-- saves again. Settings come from the environment (see run-ardour-test.sh).
-- Every failed check raises an error, which ends ardour7-lua with a non-zero
-- exit; lines starting "ardour:" report progress.
local function env (name)
	local v = os.getenv (name)
	assert (v and v ~= "", "missing environment variable " .. name)
	return v
end
local mode = env ("BV_MODE")
local plugin_name = env ("BV_PLUGIN_NAME")
-- "INDEX=VALUE ..." lists of normalized parameter values: set through the
-- host (BV_SET), and expected from the program (BV_EXPECT).
local function pairs_of (text)
	local list = {}
	for i, v in string.gmatch (text, "(%d+)=([%d.]+)") do list[#list + 1] = { tonumber (i), tonumber (v) } end
	assert (#list > 0, "no INDEX=VALUE pairs in " .. text)
	return list
end
local to_set, expected = pairs_of (env ("BV_SET")), pairs_of (env ("BV_EXPECT"))
local rate, seconds = tonumber (env ("BV_RATE")), tonumber (env ("BV_SECONDS"))

local function report (fmt, ...) print ("ardour: " .. string.format (fmt, ...)) end
local function near (a, b) return math.abs (a - b) < 1e-6 end

AudioEngine:set_backend ("None (Dummy)", "", "")
ARDOUR.config ():set_plugin_path_lxvst (env ("BV_PLUGIN_DIR"))

local insert
if mode == "create" then
	assert (create_session (env ("BV_SESSION_DIR"), env ("BV_SESSION_NAME"), rate), "cannot create the session")
	-- The engine knows the plug-in only from the scanner's cache.
	local info = nil
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == ARDOUR.PluginType.LXVST and p.name == plugin_name then info = p end
	end
	assert (info, plugin_name .. " is not in Ardour's plug-in list (scanner cache not read?)")
	report ("listed: %s by %s, unique id %s, category %s, instrument %s", info.name, info.creator,
		info.unique_id, info.category, tostring (info:is_instrument ()))
	assert (info.creator == env ("BV_VENDOR") and info.unique_id == env ("BV_UNIQUE_ID") and info:is_instrument (),
		"the plug-in list shows the wrong identity")

	-- Two audio outputs, without strict I/O: with strict I/O on as well,
	-- Ardour 7.3 registers "Organ/audio_out 1" twice in some runs (about one
	-- in ten, whatever the instrument, Ardour's own synth too) and
	-- luasession aborts.
	local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), false, info, nil, nil, 1, "Organ",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	assert (tracks:size () == 1, "no MIDI track")
	local track = tracks:front ()
	assert (track:n_outputs ():n_audio () == 2, "the track does not have 2 audio outputs")
	local source = ARDOUR.LuaAPI.new_luaproc (Session, "a-Brackenvale Test Notes")
	assert (not source:isnil (), "the note source script is not installed")
	assert (track:add_processor_by_index (source, 0, nil, true) == 0, "cannot add the note source")
	insert = track:nth_plugin (1):to_insert ()
	assert (not insert:isnil () and insert:display_name () == plugin_name, "the instrument is not after the note source")
	assert (insert:output_streams ():n_audio () == 2, "the instrument does not have 2 audio outputs")

	local plug = insert:plugin (0)
	local program = env ("BV_PROGRAM")
	local preset = plug:preset_by_label (program)
	assert (preset, "no program named " .. program)
	assert (plug:load_preset (preset), "cannot select the program " .. program)
	report ("program %s selected (%s)", program, preset.uri)
	for _, pv in ipairs (to_set) do
		assert (ARDOUR.LuaAPI.set_processor_param (insert, pv[1], pv[2]), "cannot set parameter " .. pv[1])
	end
else
	assert (mode == "reopen", "BV_MODE must be create or reopen")
	assert (load_session (env ("BV_SESSION_DIR"), env ("BV_SESSION_NAME")), "cannot load the session")
	local track = Session:route_by_name ("Organ")
	assert (not track:isnil (), "the MIDI track is gone")
	assert (track:nth_plugin (0):display_name () == "a-Brackenvale Test Notes", "the note source is gone")
	insert = track:nth_plugin (1):to_insert ()
	assert (not insert:isnil () and insert:display_name () == plugin_name, "the plug-in is gone")
end

local function expect (list, what)
	for _, pv in ipairs (list) do
		local now = ARDOUR.LuaAPI.get_processor_param (insert, pv[1], true)
		report ("parameter %d (%s) reads %.6f", pv[1], what, now)
		assert (near (now, pv[2]), string.format ("parameter %d should read %.6f", pv[1], pv[2]))
	end
end
expect (to_set, "set")
expect (expected, "from the program")

-- A program glides for one second from the sound before it; the engine runs
-- meanwhile, so the export starts after the glide in both sessions.
ARDOUR.LuaAPI.usleep (1500000)
local ex = Session:simple_export ()
ex:set_folder (env ("BV_EXPORT_DIR"))
ex:set_name (mode)
ex:set_range (0, math.floor (seconds * rate))
assert (ex:set_preset (env ("BV_EXPORT_PRESET")), "the export preset is not installed")
assert (ex:check_outputs (), "nothing to export")
assert (ex:run_export (), "the export failed")
report ("exported")
assert (Session:save_state ("", false, false, false, false, false) == 0, "cannot save the session")
report ("saved")
close_session ()
