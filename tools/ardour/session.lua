-- Run by ardour7-lua (Ardour's headless Lua session tool) on the Dummy backend.
-- TRL_ACTION=make: makes a session with two mono tracks, "direct" and "trillith" (the
--   Trillith LV2 first in its chain), records a take of silence on both so that each owns
--   a region and a file, routes "direct" to the master's left input and "trillith" to its
--   right one, unpanned, and saves.
-- TRL_ACTION=latency: loads a saved session through Ardour's own restore and prints the
--   latency Ardour holds for the "trillith" track.
-- Settings come from the environment: TRL_DIR, TRL_NAME, TRL_RATE, TRL_SECONDS, TRL_BLOCK.

local action = os.getenv("TRL_ACTION") or "make"
local dir = assert(os.getenv("TRL_DIR"), "TRL_DIR unset")
local name = assert(os.getenv("TRL_NAME"), "TRL_NAME unset")
local rate = tonumber(os.getenv("TRL_RATE") or "48000")
local seconds = tonumber(os.getenv("TRL_SECONDS") or "10")
local block = tonumber(os.getenv("TRL_BLOCK") or "1024")

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_device_name("Silence")
AudioEngine:set_sample_rate(rate)
AudioEngine:set_buffer_size(block)
assert(AudioEngine:start(false) == 0, "the Dummy backend did not start")

local function make()
    assert(create_session(dir, name, rate), "no session made in " .. dir)
    local tracks = Session:new_audio_track(1, 2, nil, 2, "take", ARDOUR.PresentationInfo.max_order,
                                           ARDOUR.TrackMode.Normal, true)
    assert(tracks:size() == 2, "two tracks expected")
    local direct, fx = nil, nil
    for t in tracks:iter() do
        if direct == nil then direct = t else fx = t end
    end
    direct:set_name("direct")
    fx:set_name("trillith")

    local plugin = ARDOUR.LuaAPI.new_plugin(Session, "https://kestrun.com/plugins/trillith", ARDOUR.PluginType.LV2, "")
    assert(not plugin:isnil(), "the Trillith LV2 was not found on LV2_PATH")
    assert(fx:add_processor_by_index(plugin, 0, nil, true) == 0, "the plug-in could not be added")

    -- Each track's first output alone feeds one side of the master, unpanned.
    local master = Session:master_out()
    for i, t in ipairs({ direct, fx }) do
        t:panner_shell():set_bypassed(true)
        t:output():disconnect_all(nil)
        t:output():audio(0):connect(master:input():audio(i - 1):name())
    end

    for t in tracks:iter() do t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup) end
    Session:maybe_enable_record(false)
    Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
    Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    local stopped = false
    for _ = 1, 200 do
        ARDOUR.LuaAPI.usleep(50000)
        if Session:transport_stopped() then stopped = true break end
    end
    assert(stopped, "the transport did not stop")
    Session:disable_record(false, false)
    for t in tracks:iter() do t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup) end
    -- The butler writes the take out after the stop.
    ARDOUR.LuaAPI.usleep(1000000)
    print("trillith latency", fx:signal_latency())
    Session:save_state("", false, false, false, false, false)
end

local function latency()
    assert(load_session(dir, name), "the session did not load")
    local fx = Session:route_by_name("trillith")
    assert(not fx:isnil(), "no trillith track")
    -- The restored quality is rebuilt after the load and its latency reaches Ardour a
    -- little later (over a second at 96 kHz on a loaded machine): read until it stays put
    -- for 3 s, within 30 s.
    local last, steady = -1, 0
    for _ = 1, 300 do
        ARDOUR.LuaAPI.usleep(100000)
        local now = fx:signal_latency()
        if now == last then steady = steady + 1 else steady, last = 0, now end
        if steady >= 30 then break end
    end
    print("trillith latency after load", last)
end

if action == "make" then make() elseif action == "latency" then latency() else error("TRL_ACTION: make or latency") end
close_session()
