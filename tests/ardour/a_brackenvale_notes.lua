ardour {
	["type"]    = "dsp",
	name        = "a-Brackenvale Test Notes",
	category    = "Utility",
	license     = "MIT",
	author      = "Brackenvale tests",
	description = [[MIDI source for the Ardour host test: plays a fixed phrase at fixed
transport positions while the transport rolls, and restarts the instrument after
it on the track ("Organ") at the first rolling block that starts at position 0.]]
}

-- Ardour 7.3's Lua cannot create MIDI regions, so this processor, placed
-- first on the MIDI track, is where the notes come from.
--
-- The restart: an organ's tonewheels, drift and scanner run on whenever the
-- engine processes, so its sound depends on how long the engine ran before
-- an export as well as on its saved state, and Ardour does not restart a
-- plug-in before an export (only on a locate, after it). Deactivating and
-- activating the instrument here, in the process thread before the
-- instrument renders this block, reaches it as effMainsChanged(1), which
-- resets the organ: every export starts from the same running state, and two
-- exports of one saved state compare sample for sample. The rotor angles and the random generator of the drift and the
-- key click survive a restart by design: the test keeps those three off.

-- { seconds, status, data1, data2 }: a chord, a note over it, a bend, release.
local phrase = {
	{0.10, 0x90, 60, 100}, {0.10, 0x90, 64, 90}, {0.10, 0x90, 67, 80},
	{0.50, 0x90, 72, 110}, {0.70, 0xE0, 0, 80}, {0.90, 0xE0, 0, 64}, {0.95, 0x80, 72, 0},
	{1.20, 0x80, 60, 0}, {1.20, 0x80, 64, 0}, {1.20, 0x80, 67, 0},
	{1.30, 0x90, 53, 100}, {1.80, 0x80, 53, 0},
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

local function restart_instrument ()
	local route = Session:route_by_name ("Organ")
	if route:isnil () then return end
	local proc = route:nth_plugin (1)
	if proc:isnil () then return end
	local insert = proc:to_insert ()
	if insert:isnil () then return end
	insert:deactivate ()
	insert:activate ()
	print ("a-Brackenvale Test Notes: instrument restarted at position 0")
end

function dsp_run (_, _, n_samples)
	if not Session:transport_rolling () then return end
	local pos = Session:transport_sample ()
	if pos == 0 then restart_instrument () end
	local rate = Session:nominal_sample_rate ()
	local cnt = 1
	for _, ev in ipairs (phrase) do
		local t = math.floor (ev[1] * rate + 0.5)
		if t >= pos and t < pos + n_samples then
			midiout[cnt] = { time = t - pos + 1, data = { ev[2], ev[3], ev[4] } }
			cnt = cnt + 1
		end
	end
end
