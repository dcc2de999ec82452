-- Real-host test, second process: the saved session reopened, the plug-in's
-- restored values checked, an export of the same range, and the session
-- saved again (so that its state chunk can be compared with the first).
local function env(name) local v = os.getenv(name); assert(v, "missing " .. name); return v end
local param, value = tonumber(env("MPC_PARAM")), tonumber(env("MPC_VALUE"))
local rate, seconds = tonumber(env("MPC_RATE")), tonumber(env("MPC_SECONDS"))

AudioEngine:set_backend("None (Dummy)", "", "")
ARDOUR.config():set_plugin_path_lxvst(env("MPC_PLUGIN_DIR"))
assert(load_session(env("MPC_SESSION_DIR"), env("MPC_SESSION_NAME")), "cannot load the session")
ARDOUR.LuaAPI.usleep(1000000)
local track = Session:route_by_name("Organ")
assert(not track:isnil(), "the MIDI track is gone")
local insert = track:nth_plugin(1):to_insert()
assert(not insert:isnil() and insert:display_name() == env("MPC_PLUGIN_NAME"), "the plug-in is gone")
local now = ARDOUR.LuaAPI.get_processor_param(insert, param, true)
print(string.format("ardour: reopened, parameter %d reads %.6f", param, now))
assert(math.abs(now - value) < 1e-6, "the parameter was not restored")
local check = tonumber(os.getenv("MPC_CHECK_PARAM") or "")
if check then
  local v = ARDOUR.LuaAPI.get_processor_param(insert, check, true)
  print(string.format("ardour: parameter %d (from the program) reads %.6f", check, v))
  assert(math.abs(v - tonumber(env("MPC_CHECK_VALUE"))) < 1e-6, "the program's value was not restored")
end

ARDOUR.LuaAPI.usleep(1500000)
local ex = Session:simple_export()
ex:set_folder(env("MPC_EXPORT_DIR"))
ex:set_name("second")
ex:set_range(0, math.floor(seconds * rate))
assert(ex:set_preset(env("MPC_EXPORT_PRESET")), "export preset not found")
assert(ex:run_export(), "export failed")
print("ardour: exported again")
assert(Session:save_state("", false, false, false, false, false) == 0, "cannot save the session")
close_session()
