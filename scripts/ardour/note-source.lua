ardour {
  ["type"] = "dsp",
  name = "MPC Note Source",
  category = "Utility",
  license = "MIT",
  author = "Brackenvale tests",
  description = [[Plays a fixed phrase of MIDI notes at fixed transport positions while the transport rolls.]]
}

-- A MIDI source for the real-host test: Ardour 7.3's Lua cannot create MIDI
-- regions, so this processor, placed before the instrument on a MIDI track,
-- emits a fixed phrase at fixed transport positions while the transport rolls
-- (during an export too, where the positions are exact).

-- { seconds, status, data1, data2 }
local phrase = {
  {0.10, 0x90, 60, 100}, {0.10, 0x90, 64, 100}, {0.10, 0x90, 67, 100},
  {0.60, 0x90, 72, 110}, {0.90, 0x80, 72, 0},
  {1.20, 0x80, 60, 0}, {1.20, 0x80, 64, 0}, {1.20, 0x80, 67, 0},
  {1.30, 0x90, 65, 100}, {1.80, 0x80, 65, 0},
}

function dsp_ioconfig ()
  return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_run (_, _, n_samples)
  local cnt = 1
  if not Session:transport_rolling () then return end
  local pos = Session:transport_sample ()
  local rate = Session:nominal_sample_rate ()
  for _, ev in ipairs (phrase) do
    local t = math.floor (ev[1] * rate + 0.5)
    if t >= pos and t < pos + n_samples then
      midiout[cnt] = { time = t - pos + 1, data = { ev[2], ev[3], ev[4] } }
      cnt = cnt + 1
    end
  end
end
